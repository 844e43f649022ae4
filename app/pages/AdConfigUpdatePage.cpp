/*
 * Factory that returns a new ad configuration page owned by parent.
 */
#include "app/pages/AdConfigPageView.h"
#include "app/pages/PageView.h"

namespace corvane {

PageView* createAdConfigUpdatePage(const PageContext& context, QWidget* parent)
{
    return new AdConfigPageView(context, parent);
}

} // namespace corvane
