#include "app/pages/PageView.h"
#include "app/pages/PlaceholderPage.h"

namespace corvane {

PageView* createCocosEncryptionPage(const PageContext& context, QWidget* parent)
{
    return new PlaceholderPage(ToolMode::cocosEncryption, context, parent);
}

} // namespace corvane
