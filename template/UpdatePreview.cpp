#include "UpdatePreview.h"

#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"
#include "project/CocosDetection.h"
#include "project/ProjectIdentity.h"
#include "project/ProjectStructureCheck.h"
#include "project/SDKTemplateUpdateError.h"
#include "template/AndroidTemplateUpdater.h"
#include "template/SyncPlan.h"
#include "template/TemplateUpdater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>

namespace corvane {

namespace {

const QString kPreview = QStringLiteral("PREVIEW");
const QString kConfig = QStringLiteral("CONFIG");
const QString kSdk = QStringLiteral("SDK");

QString actionKey(const BuildAction& action)
{
    return buildPhaseTypeRawValue(action.phase) + QStringLiteral("::") + action.path;
}

// The actions of `from` whose phase and path `other` does not have.
QList<BuildAction> missingFrom(const QList<BuildAction>& from, const QList<BuildAction>& other)
{
    QSet<QString> keys;
    for (const BuildAction& action : other)
        keys.insert(actionKey(action));
    QList<BuildAction> missing;
    for (const BuildAction& action : from)
        if (!keys.contains(actionKey(action)))
            missing << action;
    return missing;
}

QJsonArray actionsJson(const QList<BuildAction>& actions)
{
    QJsonArray array;
    for (const BuildAction& action : actions) {
        QJsonObject object;
        object.insert(QStringLiteral("embed"), action.embed);
        object.insert(QStringLiteral("path"), action.path);
        object.insert(QStringLiteral("phase"), buildPhaseTypeRawValue(action.phase));
        array.append(object);
    }
    return array;
}

QJsonObject groupedJson(const QStringList& paths)
{
    QJsonObject object;
    const QMap<QString, QStringList> groups = UpdatePreview::byFolder(paths);
    for (auto it = groups.begin(); it != groups.end(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return object;
}

void appendGroups(QStringList& lines, const QString& heading, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    lines << QString() << heading + QStringLiteral("（") + QString::number(paths.size()) + QStringLiteral("）");
    const QMap<QString, QStringList> groups = UpdatePreview::byFolder(paths);
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        lines << QStringLiteral("📂 ") + it.key();
        for (const QString& name : it.value())
            lines << QStringLiteral("    ") + name;
    }
}

void appendActions(QStringList& lines, const QString& heading, const QList<BuildAction>& actions)
{
    if (actions.isEmpty())
        return;
    lines << QString() << heading + QStringLiteral("（") + QString::number(actions.size()) + QStringLiteral("）");
    for (const BuildAction& action : actions)
        lines << QStringLiteral("    ") + UpdatePreview::actionText(action);
}

} // namespace

QMap<QString, QStringList> UpdatePreview::byFolder(const QStringList& paths)
{
    QMap<QString, QStringList> groups;
    for (const QString& path : paths) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash);
        groups[folder] << path.mid(slash + 1);
    }
    for (QStringList& names : groups)
        names.sort();
    return groups;
}

QString UpdatePreview::actionText(const BuildAction& action)
{
    return buildPhaseTypeRawValue(action.phase) + QStringLiteral("  ") + action.path
        + (action.embed ? QStringLiteral("（嵌入）") : QString());
}

QStringList UpdatePreview::countLines() const
{
    QStringList lines;
    lines << QStringLiteral("新增文件：") + QString::number(added.size()) + QStringLiteral(" 个")
          << QStringLiteral("替换文件：") + QString::number(replaced.size()) + QStringLiteral(" 个（内容不同）")
          << QStringLiteral("删除文件：") + QString::number(removed.size()) + QStringLiteral(" 个");
    if (projectKind.startsWith(QStringLiteral("iOS"))) {
        lines << QStringLiteral("Xcode 工程引用：新增 ") + QString::number(referencesAdded.size()) + QStringLiteral(" 项，移除 ")
                + QString::number(referencesRemoved.size()) + QStringLiteral(" 项（构建操作共 ") + QString::number(buildActions.size())
                + QStringLiteral(" 项）");
    }
    return lines;
}

QStringList UpdatePreview::noteLines() const
{
    QStringList lines;
    if (engineVersionMismatch)
        lines << *engineVersionMismatch;
    if (cocosDecryptionRestore)
        lines << *cocosDecryptionRestore;
    return lines;
}

QString UpdatePreview::detailText() const
{
    QStringList lines;
    appendGroups(lines, QStringLiteral("将新增的文件"), added);
    appendGroups(lines, QStringLiteral("将替换的文件"), replaced);
    appendGroups(lines, QStringLiteral("将删除的文件"), removed);
    appendActions(lines, QStringLiteral("Xcode 工程将新增的引用"), referencesAdded);
    appendActions(lines, QStringLiteral("Xcode 工程将移除的引用"), referencesRemoved);
    if (lines.isEmpty())
        return QStringLiteral("本次更新不会改动工程文件");
    lines.removeFirst();  // the blank line before the first heading
    return lines.join(QLatin1Char('\n'));
}

QString UpdatePreview::text() const
{
    QStringList lines;
    lines << QStringLiteral("SDK 模板更新预览：") + projectRoot << QStringLiteral("工程类型：") + projectKind;
    lines << countLines() << noteLines();
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + detailText() + QLatin1Char('\n');
}

QJsonObject UpdatePreview::toJson() const
{
    QJsonObject counts;
    counts.insert(QStringLiteral("added"), int(added.size()));
    counts.insert(QStringLiteral("replaced"), int(replaced.size()));
    counts.insert(QStringLiteral("removed"), int(removed.size()));
    counts.insert(QStringLiteral("referencesAdded"), int(referencesAdded.size()));
    counts.insert(QStringLiteral("referencesRemoved"), int(referencesRemoved.size()));

    QJsonObject files;
    files.insert(QStringLiteral("added"), groupedJson(added));
    files.insert(QStringLiteral("replaced"), groupedJson(replaced));
    files.insert(QStringLiteral("removed"), groupedJson(removed));

    QJsonObject references;
    references.insert(QStringLiteral("added"), actionsJson(referencesAdded));
    references.insert(QStringLiteral("removed"), actionsJson(referencesRemoved));

    QJsonObject object;
    object.insert(QStringLiteral("project"), projectRoot);
    object.insert(QStringLiteral("projectType"), projectKind);
    object.insert(QStringLiteral("templateURL"), templateUrl);
    object.insert(QStringLiteral("templateEngineVersion"),
                  templateEngineVersion ? QJsonValue(*templateEngineVersion) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("engineVersionMismatch"),
                  engineVersionMismatch ? QJsonValue(*engineVersionMismatch) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("cocosDecryptionRestore"),
                  cocosDecryptionRestore ? QJsonValue(*cocosDecryptionRestore) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("counts"), counts);
    object.insert(QStringLiteral("files"), files);
    object.insert(QStringLiteral("xcodeReferences"), references);
    object.insert(QStringLiteral("buildActions"), actionsJson(buildActions));
    return object;
}

UpdatePreview UpdatePreviewJob::run(const QString& projectPath, Logger& logger, const SdkUpdateServices& services)
{
    const QString projectRoot = QDir::cleanPath(QFileInfo(projectPath).absoluteFilePath());
    logger.log(QStringLiteral("开始预览 SDK 模板更新（不会修改工程）"), LogLevel::info, kPreview);

    const auto platform = ProjectStructureCheck::detectPlatform(projectRoot);
    if (!platform)
        throw SDKTemplateUpdateError::unknownProjectType(projectRoot);
    UpdatePreview preview;
    preview.projectRoot = projectRoot;
    preview.projectKind = platform->isIOS()
        ? QStringLiteral("iOS - ") + rawValue(platform->engine().value_or(ProjectEngine::cocos))
        : QStringLiteral("Android");
    logger.log(QStringLiteral("已识别工程类型：") + preview.projectKind, LogLevel::info, kConfig);

    const ProjectIdentity identity = ProjectIdentityReader::readIdentity(projectRoot, *platform);
    logger.log(QStringLiteral("读取工程配置信息"), LogLevel::info, kConfig);
    const TemplateDownloadInfo latest = services.fetchLatestTemplate(identity.zeqId, identity.dlBuildId);
    logger.log(QStringLiteral("查询最新模板工程下载地址"), LogLevel::info, kConfig);
    preview.templateUrl = latest.downloadURL.toString();
    preview.templateEngineVersion = latest.engineVersion;
    if (latest.engineVersion)
        logger.log(QStringLiteral("下发模板引擎版本：") + *latest.engineVersion, LogLevel::info, kConfig);
    else
        logger.log(QStringLiteral("模板接口未下发引擎版本"), LogLevel::warn, kConfig);

    if (const auto mismatch = SdkUpdateJob::compareEngineVersion(projectRoot, latest.engineVersion, logger)) {
        preview.engineVersionMismatch = QStringLiteral("⚠️ 引擎版本不一致：当前工程 ") + mismatch->engineName + QLatin1Char(' ')
            + mismatch->localVersion + QStringLiteral("，下发模板 ") + mismatch->templateVersion
            + QStringLiteral("（执行更新时会询问是否继续）");
    }

    // The template goes to a private folder of the system's, never beside the project.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/Corvane-Preview-XXXXXX"));
    if (!work.isValid())
        throw SystemError(QStringLiteral("无法创建临时目录：") + work.errorString());
    const QString workFolder = work.path() + QStringLiteral("/template");

    logger.log(QStringLiteral("⬇️ 开始下载模板工程..."), LogLevel::info, kSdk);
    Logger* progressLog = &logger;
    const Downloader::ProgressFn onProgress = [progressLog](qint64 written, qint64 expected) {
        if (expected > 0)
            progressLog->replaceLastMessage(TempSDKManager::downloadProgressMessage(written, expected));
    };

    std::optional<SyncPlan> plan;
    if (platform->isIOS()) {
        const TemplateProjectPolicy policy = TemplateUpdater::checkProject(projectRoot, &logger);
        const QString sdkRoot = TempSDKManager(*services.downloader).prepareSDKIn(workFolder, latest.downloadURL, onProgress,
                                                                                  services.cancel);
        logger.log(QStringLiteral("✅ 模板工程下载完成，开始计算变更"), LogLevel::info, kSdk);
        plan.emplace(TemplateUpdater::planSynchronization(sdkRoot, projectRoot, policy));
        const QList<BuildAction> before = ImpactAnalyzer::buildActions(ImpactAnalyzer::analyze(projectRoot, policy));
        preview.buildActions = ImpactAnalyzer::buildActions(ImpactAnalyzer::analyze(plan->tree(), policy));
        preview.referencesAdded = missingFrom(preview.buildActions, before);
        preview.referencesRemoved = missingFrom(before, preview.buildActions);

        // game_resources belongs to the game, so the update leaves it where it is now.
        if (QFileInfo::exists(locateGameResources(projectRoot))) {
            preview.cocosDecryptionRestore = QStringLiteral("更新后将执行 Cocos 解密恢复（")
                + rawValue(detectCocosEngineVersion(projectRoot)) + QStringLiteral("）");
        }
    } else {
        if (!QFileInfo(projectRoot).isDir())
            throw DomainError(QStringLiteral("AndroidTemplateUpdater"), -1, QStringLiteral("工程目录不存在"));
        const QString manifest = projectRoot + QStringLiteral("/AndroidManifest.xml");
        if (!FileOps::exists(manifest))
            throw DomainError(QStringLiteral("AndroidTemplateUpdater"), -2, QStringLiteral("未找到 AndroidManifest.xml：") + manifest);
        const auto packs = AndroidTemplateUpdater::readAssetPacks(projectRoot);
        const QString templateRoot =
            AndroidTemplateUpdater(*services.downloader).downloadAndUnpack(workFolder, latest.downloadURL, logger, services.cancel);
        logger.log(QStringLiteral("✅ 模板工程下载完成，开始计算变更"), LogLevel::info, kSdk);
        plan.emplace(AndroidTemplateUpdater::planSynchronisation(templateRoot, projectRoot, packs));
    }

    const PlannedTree::FileChanges changes = plan->tree().fileChanges();
    preview.added = changes.added;
    preview.replaced = changes.replaced;
    preview.removed = changes.removed;
    logger.log(QStringLiteral("预览完成：新增 ") + QString::number(preview.added.size()) + QStringLiteral(" 个文件，替换 ")
                   + QString::number(preview.replaced.size()) + QStringLiteral(" 个，删除 ") + QString::number(preview.removed.size())
                   + QStringLiteral(" 个；工程未做任何修改"),
               LogLevel::info, kPreview);
    return preview;
}

} // namespace corvane
