/*
 * Factory that returns a new Cocos encryption page owned by parent.
 */
#include "app/pages/CocosEncryptionPageView.h"
#include "app/pages/PageView.h"

namespace corvane {

PageView* createCocosEncryptionPage(const PageContext& context, QWidget* parent)
{
    return new CocosEncryptionPageView(context, parent);
}

} // namespace corvane
