/*
 * Runs the ad configuration refresh in two settings. The standalone update job reads the project's
 * platform and identity, fetches the package through the injected download function and hands it
 * to the platform's updater, letting any failure propagate to its caller. The pre-export step does
 * the same before an IPA or Android build, but catches every failure and turns it into a warning.
 * applyPackage is the shared last step for both.
 */
#include "AdConfigFlow.h"

#include "AdConfigUpdaters.h"
#include "core/Error.h"
#include "core/Logger.h"
#include "project/Project.h"

namespace corvane {

namespace {

const QString kConfig = QStringLiteral("CONFIG");
const QString kAdz = QStringLiteral("ADZ");

void applyPackage(const TemplateProjectPlatform& platform, const QString& projectPath, const QByteArray& package, Logger& logger)
{
    // Any platform that is not iOS goes to the Android updater.
    if (platform.isIOS())
        IOSAdConfigUpdater::update(projectPath, package, logger);
    else
        AndroidAdConfigUpdater::update(projectPath, package, logger);
}

} // namespace

void AdConfigUpdateJob::run(const Project& project, Logger& logger, const AdConfigPackageDownload& download)
{
    logger.log(QStringLiteral("开始执行广告配置更新"), LogLevel::info, QStringLiteral("START"));
    const TemplateProjectPlatform& platform = project.requirePlatform();
    logger.log(QStringLiteral("已识别工程类型：") + project.kindText(), LogLevel::info, kConfig);

    const ProjectIdentity identity = project.identity();
    logger.log(QStringLiteral("读取工程配置信息"), LogLevel::info, kConfig);

    // A download failure throws here, before any updater touches the project.
    const QByteArray package = download(identity.zeqId, identity.dlBuildId);
    logger.log(QStringLiteral("广告配置下载完成"), LogLevel::info, kConfig);

    applyPackage(platform, project.root, package, logger);
}

void PreExportAdConfigStep::run(Export kind, const Project& project, Logger& logger, const AdConfigPackageDownload& download)
{
    // Android is the default, so an Android export uses the Android updater whatever platform the
    // project was recognised as.
    TemplateProjectPlatform platform = TemplateProjectPlatform::android();
    if (kind == Export::ipa) {
        // An IPA export of an unrecognised or non-iOS project returns before logging anything.
        if (!project.platform || !project.platform->isIOS())
            return;  // only iOS projects carry an ad configuration for the IPA export
        platform = *project.platform;
        logger.log(QStringLiteral("开始执行导出前广告配置更新"), LogLevel::info, kAdz);
    } else {
        logger.log(QStringLiteral("开始更新广告配置"), LogLevel::info, kAdz);
    }

    // The catch below takes every exception, not only Error, so nothing thrown by the download or
    // the updater can stop the export.
    try {
        // The Android export builds any Gradle project, recognised as a template or not, so it
        // takes the identity from the manifest whatever was recognised.
        const ProjectIdentity identity = kind == Export::ipa ? project.identity() : project.androidIdentity();
        const QByteArray package = download(identity.zeqId, identity.dlBuildId);
        applyPackage(platform, project.root, package, logger);
        // Only the IPA export logs a closing line of its own; the Android export ends on the
        // updater's closing line.
        if (kind == Export::ipa)
            logger.log(QStringLiteral("导出前广告配置更新完成"), LogLevel::info, kAdz);
    } catch (...) {
        const QString description = describeException(std::current_exception());
        if (kind == Export::ipa)
            logger.log(QStringLiteral("广告配置更新失败，本次继续导出：") + description, LogLevel::warn, kAdz);
        else
            logger.log(QStringLiteral("⚠️ 广告配置更新失败：") + description + QStringLiteral("，继续导出"), LogLevel::warn, kAdz);
    }
}

} // namespace corvane
