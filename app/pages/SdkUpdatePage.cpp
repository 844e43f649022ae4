#include "app/pages/PageView.h"
#include "app/pages/PlaceholderPage.h"

namespace corvane {

PageView* createSdkUpdatePage(const PageContext& context, QWidget* parent)
{
    return new PlaceholderPage(ToolMode::sdkUpdate, context, parent);
}

} // namespace corvane
