#include "app/pages/PageView.h"
#include "app/pages/PlaceholderPage.h"

namespace corvane {

PageView* createAdConfigUpdatePage(const PageContext& context, QWidget* parent)
{
    return new PlaceholderPage(ToolMode::adConfigUpdate, context, parent);
}

} // namespace corvane
