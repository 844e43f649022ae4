/*
 * Runs one SDK template update: it fetches the newest template through the injected services,
 * checks the engine version against the project, then hands the work to the platform's updater.
 * Android ends with AndroidTemplateUpdater. Every other platform goes through TemplateUpdater,
 * writes the build actions and policy files that XcodeProjAutoUpdater then applies, and runs the
 * Cocos encryption step again when game_resources is present. compareEngineVersion only logs and
 * judges; checkEngineVersion turns a mismatch into a question for the user and throws a
 * cancellation when the user refuses.
 */
#include "SdkUpdateJob.h"

#include "cocos/CocosEncryptionExecutor.h"
#include "core/Logger.h"
#include "project/SDKTemplateUpdateError.h"
#include "template/AndroidTemplateUpdater.h"
#include "template/EngineVersion.h"
#include "template/TemplateUpdater.h"
#include "template/XcodeProjAutoUpdater.h"


namespace corvane {

namespace {

const QString kConfig = QStringLiteral("CONFIG");
const QString kJobDoneStage = QStringLiteral("DONE");

} // namespace

std::optional<SdkUpdateJob::EngineVersionMismatch>
SdkUpdateJob::compareEngineVersion(const Project& project, const std::optional<QString>& templateVersion, Logger& logger)
{
    const std::optional<TemplateProjectPlatform>& platform = project.platform;
    // The comparison applies only to iOS projects; Android projects and projects without a
    // platform skip it silently.
    if (!platform || !platform->isIOS())
        return std::nullopt;
    if (!templateVersion) {
        logger.log(QStringLiteral("模板接口未下发引擎版本，跳过版本对比"), LogLevel::warn, kConfig);
        return std::nullopt;
    }
    // A platform that names no engine is treated as Cocos.
    const ProjectEngine engine = platform->engine().value_or(ProjectEngine::cocos);
    const QString engineName = rawValue(engine);

    QString local;
    std::optional<QString> normalized;
    if (engine == ProjectEngine::unity) {
        if (!project.engineVersion) {
            logger.log(QStringLiteral("本地未检测到 Unity 引擎版本，跳过版本对比"), LogLevel::warn, kConfig);
            return std::nullopt;
        }
        local = project.engineVersion->version;
        // For Unity the template version is normalised against the local one, so the local version
        // helps decide which form is compared.
        normalized = EngineVersion::normalizeUnityTemplateVersion(*templateVersion, local);
    } else {
        // A Cocos project always has one: the version found, or the generation's placeholder.
        local = project.engineVersion ? project.engineVersion->version : rawValue(project.cocos.generation);
        normalized = EngineVersion::normalizeCocosTemplateVersion(*templateVersion);
    }

    QString line = engineName + QStringLiteral(" 引擎版本对比：本地 ") + local + QStringLiteral("，模板 ") + *templateVersion;
    if (normalized)
        line += QStringLiteral("（") + *normalized + QStringLiteral("）");
    logger.log(line, LogLevel::info, kConfig);

    // When normalisation gives nothing, the raw template version is compared; the mismatch still
    // reports the raw value as the backend sent it.
    if (EngineVersion::matches(local, normalized.value_or(*templateVersion)))
        return std::nullopt;
    return EngineVersionMismatch{engineName, local, *templateVersion};
}

void SdkUpdateJob::checkEngineVersion(const Project& project, const std::optional<QString>& templateVersion,
                                      Logger& logger, const SdkUpdateServices& services)
{
    const std::optional<EngineVersionMismatch> mismatch = compareEngineVersion(project, templateVersion, logger);
    if (!mismatch)
        return;
    logger.log(mismatch->engineName + QStringLiteral(" 引擎版本不一致，等待用户确认"), LogLevel::warn, kConfig);
    // A missing callback counts as a refusal, so a caller without one gets
    // engineVersionUpdateCancelled on any mismatch.
    const bool proceed = services.confirmEngineVersionMismatch
        && services.confirmEngineVersionMismatch(mismatch->engineName, mismatch->localVersion, mismatch->templateVersion);
    if (!proceed)
        throw SDKTemplateUpdateError::engineVersionUpdateCancelled(mismatch->localVersion, mismatch->templateVersion);
    logger.log(QStringLiteral("用户确认继续执行引擎版本变更"), LogLevel::warn, kConfig);
}

QString SdkUpdateJob::run(const Project& project, Logger& logger, const SdkUpdateServices& services)
{
    logger.log(QStringLiteral("开始执行 SDK 模板更新"), LogLevel::info, QStringLiteral("START"));

    const TemplateProjectPlatform& platform = project.requirePlatform();
    logger.log(QStringLiteral("已识别工程类型：") + project.kindText(), LogLevel::info, kConfig);

    const ProjectIdentity identity = project.identity();
    logger.log(QStringLiteral("读取工程配置信息"), LogLevel::info, kConfig);

    // alreadyLatestVersion and other fetch failures leave run here, before any step below has
    // changed a file.
    const TemplateDownloadInfo latest = services.fetchLatestTemplate(identity.zeqId, identity.dlBuildId);
    logger.log(QStringLiteral("查询最新模板工程下载地址"), LogLevel::info, kConfig);
    if (latest.engineVersion)
        logger.log(QStringLiteral("下发模板引擎版本：") + *latest.engineVersion, LogLevel::info, kConfig);
    else
        logger.log(QStringLiteral("模板接口未下发引擎版本"), LogLevel::warn, kConfig);

    checkEngineVersion(project, latest.engineVersion, logger, services);

    const QString& projectPath = project.root;
    // The Android updater's return value is the job's result; the Xcode and Cocos steps below
    // never run for Android.
    if (platform.isAndroid()) {
        return AndroidTemplateUpdater(*services.downloader).run(projectPath, latest.downloadURL, logger, services.cancel);
    }

    const UpdateContext context = TemplateUpdater(&logger, *services.downloader, services.cancel).run(project, latest.downloadURL);
    // The build actions and policy are written to files first because XcodeProjAutoUpdater takes
    // their paths.
    const XcodeProjAutoUpdater::InputFiles files =
        XcodeProjAutoUpdater::writeInputFiles(projectPath, context.buildActions, context.policy);
    XcodeProjAutoUpdater(&logger, services.cancel).run(projectPath, files.buildActionsPath, files.policyPath, context.sdkRoot);

    // An update replaces the files the Cocos import edited; run the import again so that the
    // encrypted resources keep working. The synchronisation has just rewritten the project
    // (engine entry files among them), so where game_resources lies and which generation the
    // engine is are read from the folder as it is now, not taken from the reading at the start.
    const CocosDecryptionTarget target = ProjectReader::readCocosDecryptionTarget(projectPath);
    // Without game_resources the decryption step is skipped and the update still ends as done.
    if (target.gameResourcesExists) {
        logger.log(QStringLiteral("已检测到 game_resources，开始执行 Cocos 解密恢复（") + rawValue(target.generation)
                       + QStringLiteral("）"),
                   LogLevel::info, kJobDoneStage);
        CocosEncryptionExecutor(projectPath, target.gameResources, target.generation, logger, nullptr, services.cancel).run();
    }
    logger.log(QStringLiteral("🎉🎉🎉 SDK 模板更新完成 🎉🎉🎉"), LogLevel::info, kJobDoneStage);
    // The backup folder comes from TemplateUpdater's context.
    return context.backupRoot;
}

} // namespace corvane
