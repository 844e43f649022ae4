/*
 * Builds the pre-flight lines of an Android export from the project's recorded Gradle facts and
 * from three tool-status probes, and decides whether the export may start. When no export type is
 * chosen it returns at once with one line and an invalid result. Otherwise a missing gradlew or a
 * missing build file makes the result invalid, while a gradlew without its execute bit only warns.
 * The three tool lines are appended as they are and never change the verdict.
 */
#include "android/AndroidExportCheck.h"

#include "android/AndroidBuildEnvironment.h"
#include "project/Project.h"

namespace corvane {

AndroidExportStructureCheckResult checkAndroidExportStructure(const Project& project, bool exportAAB, bool exportAPK,
                                                              const AndroidEnvironmentProvisioner* probes)
{
    AndroidExportStructureCheckResult result;
    if (!exportAAB && !exportAPK) {
        result.messages << QStringLiteral("❌ 请至少选择一种导出类型（APK / AAB）");
        return result;
    }
    result.isValid = true;

    const GradleProjectFacts& gradle = project.gradle;
    if (gradle.gradlew == GradleProjectFacts::Wrapper::ready) {
        result.messages << QStringLiteral("✅ 已识别 Gradle 工程");
    } else if (gradle.gradlew == GradleProjectFacts::Wrapper::notExecutable) {
        result.messages << QStringLiteral("⚠️ gradlew 存在但不可执行，将尝试自动修复");
    } else {
        result.messages << QStringLiteral("❌ 工程目录中未找到 gradlew");
        result.isValid = false;
    }

    if (gradle.rootBuildFile) {
        result.messages << QStringLiteral("✅ 已识别 build.gradle（根目录）");
    } else if (gradle.appBuildFile) {
        result.messages << QStringLiteral("✅ 已识别 build.gradle（app 模块）");
    } else {
        result.messages << QStringLiteral("❌ 未找到 build.gradle");
        result.isValid = false;
    }

    // Without injected probes, a provisioner built from the default settings and environment lives
    // in this optional only until the function returns, so `probes` must not be kept beyond it.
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
