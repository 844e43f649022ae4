#include "app/pages/PageView.h"
#include "app/pages/PlaceholderPage.h"

namespace corvane {

PageView* createIpaExportPage(const PageContext& context, QWidget* parent)
{
    return new PlaceholderPage(ToolMode::ipaExport, context, parent);
}

} // namespace corvane
