#include "android/AndroidExportCheck.h"

#include "android/AndroidBuildEnvironment.h"

#include <QFileInfo>

namespace corvane {

namespace {

bool exists(const QString& path)
{
    return QFileInfo::exists(path);
}

} // namespace

AndroidExportStructureCheckResult checkAndroidExportStructure(const QString& projectDir, bool exportAAB, bool exportAPK,
                                                              const AndroidEnvironmentProvisioner* probes)
{
    AndroidExportStructureCheckResult result;
    if (!exportAAB && !exportAPK) {
        result.messages << QStringLiteral("❌ 请至少选择一种导出类型（APK / AAB）");
        return result;
    }
    result.isValid = true;

    const QFileInfo gradlew(projectDir + QStringLiteral("/gradlew"));
    if (gradlew.exists() && gradlew.isFile() && gradlew.isExecutable()) {
        result.messages << QStringLiteral("✅ 已识别 Gradle 工程");
    } else if (gradlew.exists()) {
        result.messages << QStringLiteral("⚠️ gradlew 存在但不可执行，将尝试自动修复");
    } else {
        result.messages << QStringLiteral("❌ 工程目录中未找到 gradlew");
        result.isValid = false;
    }

    if (exists(projectDir + QStringLiteral("/build.gradle")) || exists(projectDir + QStringLiteral("/build.gradle.kts"))) {
        result.messages << QStringLiteral("✅ 已识别 build.gradle（根目录）");
    } else if (exists(projectDir + QStringLiteral("/app/build.gradle")) || exists(projectDir + QStringLiteral("/app/build.gradle.kts"))) {
        result.messages << QStringLiteral("✅ 已识别 build.gradle（app 模块）");
    } else {
        result.messages << QStringLiteral("❌ 未找到 build.gradle");
        result.isValid = false;
    }

    std::optional<AndroidEnvironmentProvisioner> own;
    if (!probes)
        probes = &own.emplace();
    result.messages << probes->jdkStatusLine() << probes->gradleStatusLine() << probes->sdkStatusLine();

    QStringList types;
    if (exportAPK)
        types << QStringLiteral("APK");
    if (exportAAB)
        types << QStringLiteral("AAB");
    result.messages << QStringLiteral("📦 导出类型：") + types.join(QStringLiteral(" + "));
    result.messages << (result.isValid ? QStringLiteral("🎯 满足导出条件，可执行") : QStringLiteral("⛔ 不满足导出条件，请修复以上问题"));
    return result;
}

} // namespace corvane
