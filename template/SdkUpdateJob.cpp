#include "SdkUpdateJob.h"

#include "cocos/CocosEncryptionExecutor.h"
#include "core/Logger.h"
#include "project/CocosDetection.h"
#include "project/ProjectIdentity.h"
#include "project/ProjectStructureCheck.h"
#include "project/SDKTemplateUpdateError.h"
#include "project/UnityVersionScanner.h"
#include "template/AndroidTemplateUpdater.h"
#include "template/EngineVersion.h"
#include "template/TemplateUpdater.h"
#include "template/XcodeProjAutoUpdater.h"

#include <QFileInfo>

namespace corvane {

namespace {

const QString kConfig = QStringLiteral("CONFIG");
const QString kJobDoneStage = QStringLiteral("DONE");

// The local Unity version, read in the same order as the structure check: the two data files,
// then the headers under Native.
std::optional<QString> localUnityVersion(const QString& root)
{
    for (const char* relative : {"Data/globalgamemanagers", "Data/globalgamemanagers.assets"})
        if (const auto version = unityVersionInFile(root + QLatin1Char('/') + QLatin1String(relative)))
            return version;
    return ProjectStructureCheck::detectUnityVersion(root);
}

} // namespace

std::optional<SdkUpdateJob::EngineVersionMismatch>
SdkUpdateJob::compareEngineVersion(const QString& projectPath, const std::optional<QString>& templateVersion, Logger& logger)
{
    const auto platform = ProjectStructureCheck::detectPlatform(projectPath);
    if (!platform || !platform->isIOS())
        return std::nullopt;
    if (!templateVersion) {
        logger.log(QStringLiteral("模板接口未下发引擎版本，跳过版本对比"), LogLevel::warn, kConfig);
        return std::nullopt;
    }
    const ProjectEngine engine = platform->engine().value_or(ProjectEngine::cocos);
    const QString engineName = rawValue(engine);

    QString local;
    std::optional<QString> normalized;
    if (engine == ProjectEngine::unity) {
        const auto found = localUnityVersion(projectPath);
        if (!found) {
            logger.log(QStringLiteral("本地未检测到 Unity 引擎版本，跳过版本对比"), LogLevel::warn, kConfig);
            return std::nullopt;
        }
        local = *found;
        normalized = EngineVersion::normalizeUnityTemplateVersion(*templateVersion, local);
    } else {
        local = ProjectStructureCheck::detectCocosVersion(projectPath)
                    .value_or(rawValue(detectCocosEngineVersion(projectPath)));
        normalized = EngineVersion::normalizeCocosTemplateVersion(*templateVersion);
    }

    QString line = engineName + QStringLiteral(" 引擎版本对比：本地 ") + local + QStringLiteral("，模板 ") + *templateVersion;
    if (normalized)
        line += QStringLiteral("（") + *normalized + QStringLiteral("）");
    logger.log(line, LogLevel::info, kConfig);

    if (EngineVersion::matches(local, normalized.value_or(*templateVersion)))
        return std::nullopt;
    return EngineVersionMismatch{engineName, local, *templateVersion};
}

void SdkUpdateJob::checkEngineVersion(const QString& projectPath, const std::optional<QString>& templateVersion,
                                      Logger& logger, const SdkUpdateServices& services)
{
    const std::optional<EngineVersionMismatch> mismatch = compareEngineVersion(projectPath, templateVersion, logger);
    if (!mismatch)
        return;
    logger.log(mismatch->engineName + QStringLiteral(" 引擎版本不一致，等待用户确认"), LogLevel::warn, kConfig);
    const bool proceed = services.confirmEngineVersionMismatch
        && services.confirmEngineVersionMismatch(mismatch->engineName, mismatch->localVersion, mismatch->templateVersion);
    if (!proceed)
        throw SDKTemplateUpdateError::engineVersionUpdateCancelled(mismatch->localVersion, mismatch->templateVersion);
    logger.log(QStringLiteral("用户确认继续执行引擎版本变更"), LogLevel::warn, kConfig);
}

QString SdkUpdateJob::run(const QString& projectPath, Logger& logger, const SdkUpdateServices& services)
{
    logger.log(QStringLiteral("开始执行 SDK 模板更新"), LogLevel::info, QStringLiteral("START"));

    const auto platform = ProjectStructureCheck::detectPlatform(projectPath);
    if (!platform)
        throw SDKTemplateUpdateError::unknownProjectType(projectPath);
    const QString kind = platform->isIOS()
        ? QStringLiteral("iOS - ") + rawValue(platform->engine().value_or(ProjectEngine::cocos))
        : QStringLiteral("Android");
    logger.log(QStringLiteral("已识别工程类型：") + kind, LogLevel::info, kConfig);

    const ProjectIdentity identity = ProjectIdentityReader::readIdentity(projectPath, *platform);
    logger.log(QStringLiteral("读取工程配置信息"), LogLevel::info, kConfig);

    const TemplateDownloadInfo latest = services.fetchLatestTemplate(identity.zeqId, identity.dlBuildId);
    logger.log(QStringLiteral("查询最新模板工程下载地址"), LogLevel::info, kConfig);
    if (latest.engineVersion)
        logger.log(QStringLiteral("下发模板引擎版本：") + *latest.engineVersion, LogLevel::info, kConfig);
    else
        logger.log(QStringLiteral("模板接口未下发引擎版本"), LogLevel::warn, kConfig);

    checkEngineVersion(projectPath, latest.engineVersion, logger, services);

    if (platform->isAndroid()) {
        return AndroidTemplateUpdater(*services.downloader).run(projectPath, latest.downloadURL, logger, services.cancel);
    }

    const UpdateContext context = TemplateUpdater(&logger, *services.downloader, services.cancel).run(projectPath, latest.downloadURL);
    const XcodeProjAutoUpdater::InputFiles files =
        XcodeProjAutoUpdater::writeInputFiles(projectPath, context.buildActions, context.policy);
    XcodeProjAutoUpdater(&logger, services.cancel).run(projectPath, files.buildActionsPath, files.policyPath, context.sdkRoot);

    // An update replaces the files the Cocos import edited; run the import again so that the
    // encrypted resources keep working.
    const QString gameResources = locateGameResources(projectPath);
    if (QFileInfo(gameResources).exists()) {
        const CocosEngineVersion generation = detectCocosEngineVersion(projectPath);
        logger.log(QStringLiteral("已检测到 game_resources，开始执行 Cocos 解密恢复（") + rawValue(generation) + QStringLiteral("）"),
                   LogLevel::info, kJobDoneStage);
        CocosEncryptionExecutor(projectPath, gameResources, generation, logger, nullptr, services.cancel).run();
    }
    logger.log(QStringLiteral("🎉🎉🎉 SDK 模板更新完成 🎉🎉🎉"), LogLevel::info, kJobDoneStage);
    return context.backupRoot;
}

} // namespace corvane
