#include "android/AndroidExportCheck.h"

#include "android/AndroidBuildEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace corvane {

namespace {

bool pathExists(const QString& path)
{
    return QFileInfo::exists(path);
}

// The text between the first and the second double quote of a matched attribute.
std::optional<QString> quotedValue(const QString& matched)
{
    const qsizetype first = matched.indexOf(QLatin1Char('"'));
    if (first < 0)
        return std::nullopt;
    const qsizetype second = matched.indexOf(QLatin1Char('"'), first + 1);
    if (second < 0)
        return std::nullopt;
    return matched.mid(first + 1, second - first - 1);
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

    if (pathExists(projectDir + QStringLiteral("/build.gradle")) || pathExists(projectDir + QStringLiteral("/build.gradle.kts"))) {
        result.messages << QStringLiteral("✅ 已识别 build.gradle（根目录）");
    } else if (pathExists(projectDir + QStringLiteral("/app/build.gradle")) || pathExists(projectDir + QStringLiteral("/app/build.gradle.kts"))) {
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

std::optional<QString> findAndroidManifest(const QString& projectDir)
{
    for (const char* relative : {"AndroidManifest.xml", "app/src/main/AndroidManifest.xml", "src/main/AndroidManifest.xml"}) {
        const QString path = projectDir + QLatin1Char('/') + QLatin1String(relative);
        if (pathExists(path))
            return path;
    }
    return std::nullopt;
}

std::optional<std::pair<QString, QString>> readManifestVersions(const QString& manifestPath)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    static const QRegularExpression code(QStringLiteral("android:versionCode\\s*=\\s*\"([^\"]+)\""));
    static const QRegularExpression name(QStringLiteral("android:versionName\\s*=\\s*\"([^\"]+)\""));
    const QRegularExpressionMatch codeMatch = code.match(text);
    const QRegularExpressionMatch nameMatch = name.match(text);
    if (!codeMatch.hasMatch() || !nameMatch.hasMatch())
        return std::nullopt;
    const auto codeValue = quotedValue(codeMatch.captured(0));
    const auto nameValue = quotedValue(nameMatch.captured(0));
    if (!codeValue || !nameValue)
        return std::nullopt;
    return std::make_pair(*codeValue, *nameValue);
}

} // namespace corvane
