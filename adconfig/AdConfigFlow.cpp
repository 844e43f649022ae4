#include "AdConfigFlow.h"

#include "AdConfigUpdaters.h"
#include "core/Error.h"
#include "core/Logger.h"
#include "project/ProjectIdentity.h"
#include "project/ProjectStructureCheck.h"
#include "project/SDKTemplateUpdateError.h"

namespace corvane {

namespace {

const QString kConfig = QStringLiteral("CONFIG");
const QString kAdz = QStringLiteral("ADZ");

void applyPackage(const TemplateProjectPlatform& platform, const QString& projectPath, const QByteArray& package, Logger& logger)
{
    if (platform.isIOS())
        IOSAdConfigUpdater::update(projectPath, package, logger);
    else
        AndroidAdConfigUpdater::update(projectPath, package, logger);
}

} // namespace

void AdConfigUpdateJob::run(const QString& projectPath, Logger& logger, const AdConfigPackageDownload& download)
{
    logger.log(QStringLiteral("开始执行广告配置更新"), LogLevel::info, QStringLiteral("START"));
    const std::optional<TemplateProjectPlatform> platform = ProjectStructureCheck::detectPlatform(projectPath);
    if (!platform)
        throw SDKTemplateUpdateError::unknownProjectType(projectPath);

    QString kind = QStringLiteral("Android");
    if (platform->isIOS())
        kind = platform->engine() == ProjectEngine::unity ? QStringLiteral("iOS - Unity") : QStringLiteral("iOS - Cocos");
    logger.log(QStringLiteral("已识别工程类型：") + kind, LogLevel::info, kConfig);

    const ProjectIdentity identity = ProjectIdentityReader::readIdentity(projectPath, *platform);
    logger.log(QStringLiteral("读取工程配置信息"), LogLevel::info, kConfig);

    const QByteArray package = download(identity.zeqId, identity.dlBuildId);
    logger.log(QStringLiteral("广告配置下载完成"), LogLevel::info, kConfig);

    applyPackage(*platform, projectPath, package, logger);
}

void PreExportAdConfigStep::run(Export kind, const QString& projectPath, Logger& logger, const AdConfigPackageDownload& download)
{
    std::optional<TemplateProjectPlatform> platform;
    if (kind == Export::ipa) {
        platform = ProjectStructureCheck::detectPlatform(projectPath);
        if (!platform || !platform->isIOS())
            return;  // only iOS projects carry an ad configuration for the IPA export
        logger.log(QStringLiteral("开始执行导出前广告配置更新"), LogLevel::info, kAdz);
    } else {
        platform = TemplateProjectPlatform::android();
        logger.log(QStringLiteral("开始更新广告配置"), LogLevel::info, kAdz);
    }

    try {
        const ProjectIdentity identity = ProjectIdentityReader::readIdentity(projectPath, *platform);
        const QByteArray package = download(identity.zeqId, identity.dlBuildId);
        applyPackage(*platform, projectPath, package, logger);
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
