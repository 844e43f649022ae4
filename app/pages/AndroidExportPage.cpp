#include "app/pages/PageView.h"
#include "app/pages/PlaceholderPage.h"

namespace corvane {

PageView* createAndroidExportPage(const PageContext& context, QWidget* parent)
{
    return new PlaceholderPage(ToolMode::androidExport, context, parent);
}

} // namespace corvane
