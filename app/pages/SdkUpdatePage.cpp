#include "app/pages/PageView.h"
#include "app/pages/SdkUpdatePageView.h"

namespace corvane {

PageView* createSdkUpdatePage(const PageContext& context, QWidget* parent)
{
    return new SdkUpdatePageView(context, parent);
}

} // namespace corvane
