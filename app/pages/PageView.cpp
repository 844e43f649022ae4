#include "PageView.h"

namespace corvane {

PageView* createPage(ToolMode mode, const PageContext& context, QWidget* parent)
{
    switch (mode) {
    case ToolMode::sdkUpdate: return createSdkUpdatePage(context, parent);
    case ToolMode::adConfigUpdate: return createAdConfigUpdatePage(context, parent);
    case ToolMode::cocosEncryption: return createCocosEncryptionPage(context, parent);
    case ToolMode::ipaExport: return createIpaExportPage(context, parent);
    case ToolMode::androidExport: return createAndroidExportPage(context, parent);
    }
    return nullptr;
}

} // namespace corvane
