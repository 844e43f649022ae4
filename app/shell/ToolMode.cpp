/*
 * Maps each ToolMode to its title, side-bar symbol and analytics page name, one switch per
 * function, and lists the modes in side-bar order.
 */
#include "ToolMode.h"

namespace corvane {

const QList<ToolMode>& allToolModes()
{
    // Built once on first call and returned by reference; the order here matches the enum's order.
    static const QList<ToolMode> modes{ToolMode::sdkUpdate, ToolMode::adConfigUpdate, ToolMode::cocosEncryption,
                                       ToolMode::ipaExport, ToolMode::androidExport};
    return modes;
}

QString toolModeTitle(ToolMode mode)
{
    switch (mode) {
    // Titles keep spaces between Latin and Chinese text, while the page names below drop them, so
    // the two lists are not interchangeable.
    case ToolMode::sdkUpdate: return QStringLiteral("SDK 模板工程更新");
    case ToolMode::adConfigUpdate: return QStringLiteral("广告配置更新");
    case ToolMode::cocosEncryption: return QStringLiteral("Cocos 解密");
    case ToolMode::ipaExport: return QStringLiteral("IPA 导出");
    case ToolMode::androidExport: return QStringLiteral("APK / AAB 导出");
    }
    // Reached only for a value outside the enumerators, which yields an empty string; the two
    // functions below behave the same way.
    return QString();
}

QString toolModeSymbol(ToolMode mode)
{
    switch (mode) {
    case ToolMode::sdkUpdate: return QStringLiteral("shippingbox");
    case ToolMode::adConfigUpdate: return QStringLiteral("megaphone");
    case ToolMode::cocosEncryption: return QStringLiteral("lock.shield");
    case ToolMode::ipaExport: return QStringLiteral("archivebox.fill");
    case ToolMode::androidExport: return QStringLiteral("hammer.fill");
    }
    return QString();
}

QString toolModePageName(ToolMode mode)
{
    switch (mode) {
    case ToolMode::sdkUpdate: return QStringLiteral("SDK模板工程更新");
    case ToolMode::adConfigUpdate: return QStringLiteral("广告配置更新");
    case ToolMode::cocosEncryption: return QStringLiteral("Cocos解密");
    case ToolMode::ipaExport: return QStringLiteral("IPA导出");
    case ToolMode::androidExport: return QStringLiteral("APK/AAB导出");
    }
    return QString();
}

} // namespace corvane
