#include "GuideTexts.h"

#include <QStringList>
#include <initializer_list>

namespace corvane {

namespace {
QString lines(std::initializer_list<QString> items)
{
    return QStringList(items).join(QLatin1Char('\n'));
}
} // namespace

QString guideText(ToolMode mode)
{
    switch (mode) {
    case ToolMode::sdkUpdate:
        return lines({
            QStringLiteral("【功能说明】"),
            QStringLiteral("自动将最新的 SDK 模板工程同步到本地工程，包括文件替换和 Xcode 工程引用更新。"),
            QString(),
            QStringLiteral("【使用步骤】"),
            QStringLiteral("1. 点击「选择工程目录」，选中 iOS / Android 模板工程的根目录"),
            QStringLiteral("2. 等待工程结构检测通过（会显示检测结果）"),
            QStringLiteral("3. 点击「开始执行」，工具会自动："),
            QStringLiteral("   • 下载最新模板"),
            QStringLiteral("   • 同步文件到工程目录"),
            QStringLiteral("   • 更新 Xcode 工程引用（iOS）"),
            QStringLiteral("4. 执行完成后，请在 Xcode 中验证工程能否正常编译"),
            QString(),
            QStringLiteral("【注意事项】"),
            QStringLiteral("• 执行前会在工程同级目录下做一次完整工程备份（方便回退）"),
            QStringLiteral("• 如果提示「已经是最新版本」，说明无需更新"),
        });
    case ToolMode::adConfigUpdate:
        return lines({
            QStringLiteral("【功能说明】"),
            QStringLiteral("下载最新广告配置文件，自动同步到工程中，并更新 Xcode 资源引用。"),
            QString(),
            QStringLiteral("【使用步骤】"),
            QStringLiteral("1. 点击「选择工程目录」，选中 iOS / Android 模板工程的根目录"),
            QStringLiteral("2. 等待工程结构检测通过（会显示检测结果）"),
            QStringLiteral("3. 点击「开始执行」，工具会自动："),
            QStringLiteral("   • 下载最新广告配置文件"),
            QStringLiteral("   • 清理旧配置文件"),
            QStringLiteral("   • 写入新配置文件"),
            QStringLiteral("   • 同步 Xcode 资源引用（iOS）"),
            QStringLiteral("4. 完成后验证工程是否正常运行"),
            QString(),
            QStringLiteral("【注意事项】"),
            QStringLiteral("• 支持 iOS 和 Android 工程，工具会自动识别"),
        });
    case ToolMode::cocosEncryption:
        return lines({
            QStringLiteral("【功能说明】"),
            QStringLiteral("将 Cocos 加密资源导入到 iOS 工程中，包括配置 game_resources、注入解密源码和接入解密库。"),
            QString(),
            QStringLiteral("【使用步骤】"),
            QStringLiteral("1. 将 game_resources 文件夹放到工程模板根目录"),
            QStringLiteral("2. 点击「选择工程目录」，选中工程根目录"),
            QStringLiteral("3. 等待工程结构检测通过（会显示检测结果）"),
            QStringLiteral("4. 点击「开始执行」，工具会自动完成三个步骤："),
            QStringLiteral("   • Step 1：配置 game_resources 蓝色文件夹"),
            QStringLiteral("   • Step 2：注入解密源码"),
            QStringLiteral("   • Step 3：下载并接入解密库"),
            QString(),
            QStringLiteral("【注意事项】"),
            QStringLiteral("• game_resources 必须放在工程根目录下"),
            QStringLiteral("• 2.x 和 3.x 不同引擎版本将自动识别处理，无须关注"),
        });
    case ToolMode::ipaExport:
        return lines({
            QStringLiteral("【功能说明】"),
            QStringLiteral("自动配置签名信息并导出 IPA 包，支持 AdHoc 和 AppStore 两种导出方式。"),
            QString(),
            QStringLiteral("【使用步骤】"),
            QStringLiteral("1. 点击「选择工程目录」，选中 iOS 工程根目录"),
            QStringLiteral("2. 等待自动下载和校验签名材料，查看校验结果及描述文件到期时间；失败后可在弹框中选择重试或手动选择证书"),
            QStringLiteral("3. 勾选需要导出的包类型（AdHoc / AppStore）"),
            QStringLiteral("4. 确认应用信息：版本号、构建号和 App 名称（支持修改，需要和业务确认是否需要修改）"),
            QStringLiteral("5. 点击「开始导出」"),
            QString(),
            QStringLiteral("【注意事项】"),
            QStringLiteral("• .p12 签名证书可以手动安装；如果未安装，将自动安装"),
            QStringLiteral("• 默认隐藏「更多」和自动签名材料目录；失败弹框中选择「手动选择证书」后，才显示「更多」供后续更换证书"),
            QStringLiteral("• 首次请求会同时准备可用的两类签名材料，切换导出类型只重新校验，不重复下载"),
            QStringLiteral("• 过期或缺少到期时间的描述文件不能用于导出；材料通过后仍需确认本机签名证书可用"),
            QStringLiteral("• 手动描述文件与工程包名不一致时，需确认「更新包名并继续」；取消则不修改工程、不继续导出"),
            QStringLiteral("• 两类描述文件包名不一致，或与加密资源包名冲突时，必须先修复才能继续"),
            QStringLiteral("• 手动证书目录中需包含一个 .p12、一个密码 .txt 和对应的 .mobileprovision 文件"),
            QStringLiteral("• 如果修改【版本号】、【构建号】和 【App 名称】，需要和对接同学确认具体内容"),
            QStringLiteral("• 导出的 IPA 文件会保存在工程同级目录下，导出完成会自动打开所在文件夹"),
            QStringLiteral("• 导出 AppStore 版本的 IPA 会自动导出符号表"),
        });
    case ToolMode::androidExport:
        return lines({
            QStringLiteral("【功能说明】"),
            QStringLiteral("自动构建 Android 工程并导出 APK 和 AAB 包，使用 debug 签名或无签名。"),
            QString(),
            QStringLiteral("【使用步骤】"),
            QStringLiteral("1. 点击「选择工程目录」，选中 Android 工程根目录（包含 gradlew 的目录）"),
            QStringLiteral("2. 确认版本信息（自动从 AndroidManifest.xml 读取，支持修改）"),
            QStringLiteral("3. 勾选需要导出的类型（APK / AAB / 全部）"),
            QStringLiteral("4. 点击「开始导出」"),
            QString(),
            QStringLiteral("【注意事项】"),
            QStringLiteral("• 工程目录需要包含 gradlew 文件"),
            QStringLiteral("• 需要本机已安装 JDK（会自动检测 Android Studio 内置 JDK）"),
            QStringLiteral("• 默认导出 release 构建类型"),
            QStringLiteral("• 导出文件命名格式：AppName_版本号_构建号_类型_时间戳"),
            QStringLiteral("• 导出文件保存在工程同级目录的 AndroidExport 文件夹下"),
        });    }
    return QString();
}

} // namespace corvane
