/*
 * Runs the export's pre-flight stages in a fixed order: export types, the .xcodeproj, the signing
 * folder, its .mobileprovision files, each chosen method's profile, the bundle identifier, and the
 * keychain identities. The first stage that blocks returns at once with the lines gathered so far.
 * isValid is set only after the last stage. hasInvalidSigningMaterials marks failures of the
 * folder or its profiles, not of the keychain.
 */
#include "ipa/IPAExportStructureCheck.h"

#include "ipa/CodeSignIdentity.h"
#include "ipa/ManualSigningPreparation.h"
#include "ipa/ProvisionProfile.h"
#include "project/Project.h"
#include "project/XcodeProjectParser.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMap>

namespace corvane {

namespace {

// One of these verdict lines ends every result from the profile stage onward. The earlier returns
// (no types, no .xcodeproj, no folder, no profiles) carry neither line.
const QString kNotSatisfied = QStringLiteral("⛔ 不满足导出 ipa 条件，请修复以上问题");
const QString kSatisfied = QStringLiteral("🎯 满足导出 ipa 条件，可执行");

// Turns the exception caught in a stage into text for that stage's status line.
QString describe(const std::exception_ptr& error)
{
    return describeException(error);
}

} // namespace

IPAExportStructureCheckResult checkIPAExportStructure(const Project& project,
                                                      const std::optional<QString>& signingFolder,
                                                      const QList<ExportMethod>& methods,
                                                      bool downloadedAutomatically,
                                                      const std::optional<QString>& scheme)
{
    IPAExportStructureCheckResult result;
    // With no export types, isValid and hasInvalidSigningMaterials both stay false, so the signing
    // folder is not blamed.
    if (methods.isEmpty()) {
        result.messages << QStringLiteral("❌ 请至少选择一种导出类型");
        return result;
    }
    const QString& projectRoot = project.root;
    if (!project.markers.hasXcodeProject()) {
        result.messages << QStringLiteral("❌ 工程目录选择错误：请将包含 .xcodeproj 的目录作为工程目录")
                        << QStringLiteral("❌ 工程目录中未找到 .xcodeproj");
        return result;
    }
    result.messages << QStringLiteral("✅ 已识别工程：") + project.markers.xcodeprojNames.first();

    // A missing signing folder is a waiting state, not bad materials, so
    // hasInvalidSigningMaterials stays false.
    if (!signingFolder) {
        result.messages << QStringLiteral("⌛ 等待准备签名文件");
        return result;
    }

    const QStringList files = ProvisionProfileReader::listFiles(*signingFolder, QStringLiteral("mobileprovision"));
    if (files.isEmpty()) {
        result.messages << QStringLiteral("❌ 证书目录选择错误：请将包含 .mobileprovision 的目录作为证书目录");
        result.hasInvalidSigningMaterials = true;
        return result;
    }
    result.messages << (downloadedAutomatically ? QStringLiteral("✅ 已准备自动签名文件")
                                                : QStringLiteral("✅ 已识别证书目录：") + QFileInfo(*signingFolder).fileName());

    // A single UTC instant is used for every profile, so all of them are judged against the same
    // moment.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QPair<ExportMethod, ProvisionProfile>> passed;
    bool anyFailed = false;
    // Each method is checked on its own, and the loop continues after a failure. For example, a
    // missing Ad Hoc profile and an expired App Store profile give two ❌ lines in one pass.
    for (ExportMethod method : methods) {
        const QString methodLabel = label(method);
        const std::optional<QString> file = ProvisionProfileReader::findProfileURL(files, method);
        if (!file) {
            result.messages << QStringLiteral("❌ 缺少 ") + methodLabel + QStringLiteral(" provisioning profile");
            anyFailed = true;
            continue;
        }
        ProvisionProfile profile;
        // Both a load error and an expiry error end here. The method is counted as failed and left
        // out of `passed`.
        try {
            profile = ProvisionProfileReader::loadProfile(*file);
            profile.validateExpiration(now);
        } catch (...) {
            result.messages << QStringLiteral("❌ ") + methodLabel + QStringLiteral(" 描述文件校验失败：")
                                   + describe(std::current_exception());
            anyFailed = true;
            continue;
        }
        const QString summary = QStringLiteral("✅ ") + profile.validationSummary();
        // The summary goes to both lists, so profileValidationMessages holds lines only for
        // profiles that passed.
        result.profileValidationMessages << summary;
        result.messages << summary;
        passed << qMakePair(method, profile);
        result.messages << QStringLiteral("✅ ") + methodLabel + QStringLiteral(" 描述文件：") + QFileInfo(*file).fileName()
                        << QStringLiteral("✅ ") + methodLabel + QStringLiteral(" TeamID：") + profile.teamID
                        << QStringLiteral("✅ ") + methodLabel + QStringLiteral(" BundleID：") + profile.bundleID;
    }
    // The bundle identifier is resolved only when every chosen method has a valid profile.
    if (anyFailed) {
        result.messages << kNotSatisfied;
        result.hasInvalidSigningMaterials = true;
        return result;
    }

    QString resolved;
    try {
        QStringList bundleIDs;
        for (const auto& entry : passed)
            bundleIDs << entry.second.bundleID;
        // Gets one bundle identifier from the passed profiles and the project root. If it throws,
        // the catch below reports the error.
        resolved = ManualSigningPreparation::resolveSigningBundleID(bundleIDs, projectRoot);
        // Without a scheme, the project's own bundle identifier is not compared.
        if (scheme) {
            const QString projectBundleID = XcodeProjectParser::readBundleIdentifier(projectRoot, *scheme);
            if (projectBundleID != resolved) {
                result.messages << QStringLiteral("❌ 工程包名 ") + projectBundleID + QStringLiteral(" 与描述文件包名 ")
                                       + resolved + QStringLiteral(" 不一致，请重新选择证书并确认更新")
                                << kNotSatisfied;
                result.hasInvalidSigningMaterials = true;
                return result;
            }
        }
    } catch (...) {
        result.messages << QStringLiteral("❌ ") + describe(std::current_exception()) << kNotSatisfied;
        result.hasInvalidSigningMaterials = true;
        return result;
    }

    bool certificatesOk = true;
    // Each method's identities are checked with its own profile's team ID. One failing or throwing
    // check does not stop the others, so every method's lines are reported.
    for (const auto& [method, profile] : passed) {
        try {
            const SigningIdentityCheck check = checkSigningIdentities(profile.teamID, {method});
            result.messages << check.messages;
            certificatesOk = certificatesOk && check.ok;
        } catch (...) {
            result.messages << QStringLiteral("❌ ") + label(method) + QStringLiteral(" 签名证书检查失败：")
                                   + describe(std::current_exception());
            certificatesOk = false;
        }
    }
    result.messages << (certificatesOk ? kSatisfied : kNotSatisfied);
    // Only a keychain failure reaches here with isValid false, and it leaves
    // hasInvalidSigningMaterials false.
    result.isValid = certificatesOk;
    return result;
}

} // namespace corvane
