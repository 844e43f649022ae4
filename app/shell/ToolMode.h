#pragma once

#include <QList>
#include <QString>

namespace corvane {

// The tool pages, in side-bar order.
enum class ToolMode { sdkUpdate, adConfigUpdate, cocosEncryption, ipaExport, androidExport };

const QList<ToolMode>& allToolModes();

// The page's title, e.g. "SDK 模板工程更新".
QString toolModeTitle(ToolMode mode);
// The symbol the side bar draws for the page, e.g. "shippingbox" (see ui/SymbolIcons).
QString toolModeSymbol(ToolMode mode);
// The page's name in analytics events, e.g. "SDK模板工程更新".
QString toolModePageName(ToolMode mode);

} // namespace corvane
