/*
 * Builds a read-only preview of an SDK template update. UpdatePreviewJob::run looks up the latest
 * template, downloads it into a private temporary folder of the system and plans the file
 * synchronisation against the project as it is: iOS through TemplateUpdater, Android through
 * AndroidTemplateUpdater. For iOS it also runs the Xcode project scripts on a copy of the
 * .xcodeproj and records how the object graph would change. UpdatePreview holds the results and
 * renders them as text lines or JSON, both grouped by folder through byFolder. The temporary
 * folder goes away when run returns, since QTemporaryDir removes it on destruction by default.
 */
#include "UpdatePreview.h"

#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"
#include "project/SDKTemplateUpdateError.h"
#include "template/AndroidTemplateUpdater.h"
#include "template/SyncPlan.h"
#include "template/TemplateUpdater.h"
#include "template/XcodeProjAutoUpdater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>

namespace corvane {

namespace {

// Stage tags passed to the logger: PREVIEW marks whole-preview steps, CONFIG the project reading
// and template lookup, SDK the download and change computation.
const QString kPreview = QStringLiteral("PREVIEW");
const QString kPreviewConfigStage = QStringLiteral("CONFIG");
const QString kPreviewSdkStage = QStringLiteral("SDK");

// One object per action, with embed, path and the phase's raw value, in the list's order.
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

// Each parent folder from byFolder becomes a key holding its sorted names; e.g. {"a/b.txt",
// "c.txt"} gives {"a": ["b.txt"], ".": ["c.txt"]}.
QJsonObject groupedJson(const QStringList& paths)
{
    QJsonObject object;
    const QMap<QString, QStringList> groups = UpdatePreview::byFolder(paths);
    for (auto it = groups.begin(); it != groups.end(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return object;
}

// An empty list adds nothing. Otherwise it adds a blank line, then the heading with the count,
// then each folder with its names indented four spaces, showing "." as the root-folder label.
// detailText depends on that leading blank line.
void appendGroups(QStringList& lines, const QString& heading, const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    lines << QString() << heading + QStringLiteral("（") + QString::number(paths.size()) + QStringLiteral("）");
    const QMap<QString, QStringList> groups = UpdatePreview::byFolder(paths);
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        lines << QStringLiteral("📂 ") + (it.key() == QLatin1String(".") ? QStringLiteral("（工程根目录）") : it.key());
        for (const QString& name : it.value())
            lines << QStringLiteral("    ") + name;
    }
}

// The .xcodeproj the scripts pick in a folder: the first folder entry ending in ".xcodeproj" in
// byte order of the names.
QString firstXcodeproj(const QString& folder)
{
    // Hidden folders are listed too, so a .xcodeproj whose name starts with a dot is still found.
    QStringList names = QDir(folder).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    // Comparing UTF-8 bytes rather than QString's UTF-16 order gives plain byte order; e.g.
    // "Z.xcodeproj" sorts before "a.xcodeproj".
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    for (const QString& name : names)
        if (name.endsWith(QLatin1String(".xcodeproj")))
            return name;
    return QString();
}

// Accepts only relative paths without empty, "." or ".." segments, so nothing is placed outside
// the scratch root. "Frameworks/x.framework" passes; "a//b", "./x", "../x", "/abs" and anything
// starting with "<" or "variant:" fail.
bool isPlainRelative(const QString& path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('<')) || path.startsWith(QLatin1String("variant:")))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    return std::none_of(parts.begin(), parts.end(), [](const QString& part) {
        return part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..");
    });
}

// An empty stand-in at `relativePath` below `scratchRoot` for what the plan leaves there: the
// scripts only ask whether a path exists and whether it is a folder.
void placeStandIn(const PlannedTree& tree, const QString& scratchRoot, const QString& relativePath)
{
    // A path the plan does not keep gets nothing, so the copy sees it as missing, as the project
    // would after the update.
    const auto kind = tree.kind(relativePath);
    if (!kind)
        return;
    const QString target = scratchRoot + QLatin1Char('/') + relativePath;
    try {
        // Folders are created with all their parents. A file first needs its parent folder made.
        if (*kind == dirlisting::EntryKind::directory) {
            FileOps::makePath(target);
            return;
        }
        FileOps::makePath(QFileInfo(target).absolutePath());
    } catch (const SystemError&) {
        return;  // a stand-in file already sits where this path needs a folder: the plan has none there either
    }
    // An entry that is already there is kept. An earlier, shorter path may already have created
    // it.
    if (FileOps::exists(target))
        return;
    // An empty file is enough. A failure to create it is a SystemError naming the target.
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw SystemError(file.errorString() + QStringLiteral("：") + target);
}

} // namespace

// Runs the Xcode project update on a copy under workFolder and returns the difference between the
// graphs read before and after; the project's own .xcodeproj is never written. Throws the
// updater's -2 when the root has no .xcodeproj. Errors of the copy, the reads and the scripts
// propagate, including cancellation.
XcodeProjectChanges rehearseXcodeProjectUpdate(const SyncPlan& plan, const QString& sdkRoot, const QList<BuildAction>& actions,
                                               const TemplateProjectPolicy& policy, const QString& workFolder,
                                               const CancelToken& cancel)
{
    const QString projectRoot = plan.projectRoot();
    // Uses the same pick as the scripts, so the graph compared is the one they edit.
    const QString xcodeprojName = firstXcodeproj(projectRoot);
    if (xcodeprojName.isEmpty())
        throw DomainError(TemplateUpdater::kErrorDomain, -2,
                          QStringLiteral("所选目录中未找到 Xcode 工程（.xcodeproj），请确认选择的是模板工程根目录"));

    // The scripts resolve every reference against the folder holding the .xcodeproj, so the copy
    // gets a folder of its own named like the project, and the input files go beside it, as the
    // update writes them beside the project.
    const QString scratchRoot = workFolder + QStringLiteral("/xcode/") + QFileInfo(projectRoot).fileName();
    FileOps::makePath(scratchRoot);
    const QString scratchXcodeproj = scratchRoot + QLatin1Char('/') + xcodeprojName;
    // canonicalFilePath resolves a linked .xcodeproj, so the copy gets the real contents rather
    // than the link.
    FileOps::copyTree(QFileInfo(projectRoot + QLatin1Char('/') + xcodeprojName).canonicalFilePath(), scratchXcodeproj);

    // Read from the copy before the scripts run, so both graphs come from the same files.
    const XcodeObjectGraph before = XcodeObjectGraph::read(scratchXcodeproj);

    // What the scripts look at on disk: each action's path, each reference's path (to drop or
    // repair references to what is gone) and game_resources. Nothing else of the project is needed.
    QStringList wanted{QStringLiteral("game_resources")};
    for (const BuildAction& action : actions)
        wanted << action.path;
    for (const XcodeObjectGraph::Reference& reference : before.references)
        wanted << reference.path;
    // Sorting gives a fixed order and puts each folder ahead of the paths inside it, e.g. "a"
    // before "a/b".
    wanted.removeDuplicates();
    wanted.sort();
    // Paths that are absolute, special or escaping are skipped rather than placed.
    for (const QString& path : wanted)
        if (isPlainRelative(path))
            placeStandIn(plan.tree(), scratchRoot, path);

    // The build-action and policy files are written beside the copied .xcodeproj, as the real
    // update writes them beside the project.
    const XcodeProjAutoUpdater::InputFiles inputs = XcodeProjAutoUpdater::writeInputFiles(scratchRoot, actions, policy);
    // With a null logger the scripts log nothing. The cancel token still lets the user stop the
    // rehearsal.
    XcodeProjAutoUpdater(nullptr, cancel).run(scratchRoot, inputs.buildActionsPath, inputs.policyPath, sdkRoot);

    return XcodeProjectChanges::between(before, XcodeObjectGraph::read(scratchXcodeproj));
}

// Splits each path at its last slash, and paths without one go under "."; e.g. "a/b/c.txt" becomes
// "a/b" → "c.txt". With no slash, mid(0) keeps the whole name. Names are sorted per folder, and
// QMap keeps the folders in key order.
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

// E.g. the phase's raw value, two spaces, then the path, with the embed marker appended only for
// embedded actions.
QString UpdatePreview::actionText(const BuildAction& action)
{
    return buildPhaseTypeRawValue(action.phase) + QStringLiteral("  ") + action.path
        + (action.embed ? QStringLiteral("（嵌入）") : QString());
}

// Always three file-count lines. Projects whose kind text starts with "iOS" get a fourth: either
// the Xcode change count or the rehearsal-failure text, followed by the number of build actions.
QStringList UpdatePreview::countLines() const
{
    QStringList lines;
    lines << QStringLiteral("新增文件：") + QString::number(added.size()) + QStringLiteral(" 个")
          << QStringLiteral("替换文件：") + QString::number(replaced.size()) + QStringLiteral(" 个（内容不同）")
          << QStringLiteral("删除文件：") + QString::number(removed.size()) + QStringLiteral(" 个");
    if (projectKind.startsWith(QStringLiteral("iOS")))
        lines << (xcodeRehearsalFailure ? QStringLiteral("Xcode 工程：试运行失败，变更未知") : xcodeChanges.countLine())
                + QStringLiteral("（构建操作共 ") + QString::number(buildActions.size()) + QStringLiteral(" 项）");
    return lines;
}

// Only the notes that are set, always in the order version mismatch, Cocos restore, rehearsal
// failure.
QStringList UpdatePreview::noteLines() const
{
    QStringList lines;
    if (engineVersionMismatch)
        lines << *engineVersionMismatch;
    if (cocosDecryptionRestore)
        lines << *cocosDecryptionRestore;
    if (xcodeRehearsalFailure)
        lines << *xcodeRehearsalFailure;
    return lines;
}

// Lists are shown in the order added, replaced, removed, then the Xcode details. With none of them
// it returns a fixed sentence instead.
QString UpdatePreview::detailText() const
{
    QStringList lines;
    appendGroups(lines, QStringLiteral("将新增的文件"), added);
    appendGroups(lines, QStringLiteral("将替换的文件"), replaced);
    appendGroups(lines, QStringLiteral("将删除的文件"), removed);
    const QStringList xcodeLines = xcodeChanges.detailLines();
    if (!xcodeLines.isEmpty())
        lines << QString() << xcodeLines;
    if (lines.isEmpty())
        return QStringLiteral("本次更新不会改动工程文件和 Xcode 工程");
    // Every group, including the Xcode block, starts with a blank line, so the first line is
    // always blank whenever lines is not empty.
    lines.removeFirst();  // the blank line before the first heading
    return lines.join(QLatin1Char('\n'));
}

// Header, counts and notes, then a blank line, the details and a final newline.
QString UpdatePreview::text() const
{
    QStringList lines;
    lines << QStringLiteral("SDK 模板更新预览：") + projectRoot << QStringLiteral("工程类型：") + projectKind;
    lines << countLines() << noteLines();
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + detailText() + QLatin1Char('\n');
}

// Unset optional notes and the engine version become JSON null rather than being left out. The
// Xcode changes are split into separate references and buildFiles entries.
QJsonObject UpdatePreview::toJson() const
{
    QJsonObject counts;
    counts.insert(QStringLiteral("added"), int(added.size()));
    counts.insert(QStringLiteral("replaced"), int(replaced.size()));
    counts.insert(QStringLiteral("removed"), int(removed.size()));
    counts.insert(QStringLiteral("referencesAdded"), int(xcodeChanges.referencesAdded.size()));
    counts.insert(QStringLiteral("referencesRemoved"), int(xcodeChanges.referencesRemoved.size()));
    counts.insert(QStringLiteral("referencesMoved"), int(xcodeChanges.referencesMoved.size()));
    counts.insert(QStringLiteral("buildFilesAdded"), int(xcodeChanges.buildFilesAdded.size()));
    counts.insert(QStringLiteral("buildFilesRemoved"), int(xcodeChanges.buildFilesRemoved.size()));
    counts.insert(QStringLiteral("buildFilesMoved"), int(xcodeChanges.buildFilesMoved.size()));
    counts.insert(QStringLiteral("buildFilesRepointed"), int(xcodeChanges.buildFilesRepointed.size()));

    QJsonObject files;
    files.insert(QStringLiteral("added"), groupedJson(added));
    files.insert(QStringLiteral("replaced"), groupedJson(replaced));
    files.insert(QStringLiteral("removed"), groupedJson(removed));

    const QJsonObject xcode = xcodeChanges.toJson();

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
    object.insert(QStringLiteral("xcodeRehearsalFailure"),
                  xcodeRehearsalFailure ? QJsonValue(*xcodeRehearsalFailure) : QJsonValue(QJsonValue::Null));
    object.insert(QStringLiteral("counts"), counts);
    object.insert(QStringLiteral("files"), files);
    object.insert(QStringLiteral("xcodeReferences"), xcode.value(QStringLiteral("references")));
    object.insert(QStringLiteral("xcodeBuildFiles"), xcode.value(QStringLiteral("buildFiles")));
    object.insert(QStringLiteral("buildActions"), actionsJson(buildActions));
    return object;
}

// Reads and downloads only, and never writes into the project. Throws unknownProjectType when no
// platform was recognised, the project checks' DomainErrors, download and file-system errors and
// cancellation; an Xcode rehearsal error becomes a note instead.
UpdatePreview UpdatePreviewJob::run(const Project& project, Logger& logger, const SdkUpdateServices& services)
{
    // A cleaned absolute path, so the preview and the plan name the root the same way whatever
    // form project.root had.
    const QString projectRoot = QDir::cleanPath(QFileInfo(project.root).absoluteFilePath());
    logger.log(QStringLiteral("开始预览 SDK 模板更新（不会修改工程）"), LogLevel::info, kPreview);

    if (!project.platform)
        throw SDKTemplateUpdateError::unknownProjectType(projectRoot);
    const TemplateProjectPlatform& platform = *project.platform;
    UpdatePreview preview;
    preview.projectRoot = projectRoot;
    preview.projectKind = project.kindText();
    logger.log(QStringLiteral("已识别工程类型：") + preview.projectKind, LogLevel::info, kPreviewConfigStage);

    const ProjectIdentity identity = project.identity();
    logger.log(QStringLiteral("读取工程配置信息"), LogLevel::info, kPreviewConfigStage);
    const TemplateDownloadInfo latest = services.fetchLatestTemplate(identity.zeqId, identity.dlBuildId);
    logger.log(QStringLiteral("查询最新模板工程下载地址"), LogLevel::info, kPreviewConfigStage);
    preview.templateUrl = latest.downloadURL.toString();
    preview.templateEngineVersion = latest.engineVersion;
    if (latest.engineVersion)
        logger.log(QStringLiteral("下发模板引擎版本：") + *latest.engineVersion, LogLevel::info, kPreviewConfigStage);
    else
        logger.log(QStringLiteral("模板接口未下发引擎版本"), LogLevel::warn, kPreviewConfigStage);

    // A mismatch is only recorded as a note here; the actual update asks whether to continue.
    if (const auto mismatch = SdkUpdateJob::compareEngineVersion(project, latest.engineVersion, logger)) {
        preview.engineVersionMismatch = QStringLiteral("⚠️ 引擎版本不一致：当前工程 ") + mismatch->engineName + QLatin1Char(' ')
            + mismatch->localVersion + QStringLiteral("，下发模板 ") + mismatch->templateVersion
            + QStringLiteral("（执行更新时会询问是否继续）");
    }

    // The template goes to a private folder of the system's, never beside the project.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/Corvane-Preview-XXXXXX"));
    if (!work.isValid())
        throw SystemError(QStringLiteral("无法创建临时目录：") + work.errorString());
    // The template is unpacked in a subfolder, leaving work.path() free for the Xcode copy under
    // "xcode".
    const QString workFolder = work.path() + QStringLiteral("/template");

    logger.log(QStringLiteral("⬇️ 开始下载模板工程..."), LogLevel::info, kPreviewSdkStage);
    Logger* progressLog = &logger;
    // Progress is shown only when the total size is known. Each report replaces the last log
    // message, so the log holds one progress line.
    const Downloader::ProgressFn onProgress = [progressLog](qint64 written, qint64 expected) {
        if (expected > 0)
            progressLog->replaceLastMessage(TempSDKManager::downloadProgressMessage(written, expected));
    };

    std::optional<SyncPlan> plan;
    if (platform.isIOS()) {
        // The project checks run before the download, so a wrong folder fails without any network
        // traffic.
        const TemplateProjectPolicy policy = TemplateUpdater::checkProject(project, &logger);
        const QString sdkRoot = TempSDKManager(*services.downloader).prepareSDKIn(workFolder, latest.downloadURL, onProgress,
                                                                                  services.cancel);
        logger.log(QStringLiteral("✅ 模板工程下载完成，开始计算变更"), LogLevel::info, kPreviewSdkStage);
        plan.emplace(TemplateUpdater::planSynchronization(sdkRoot, projectRoot, policy));
        // The build actions come from the planned tree rather than the disk, because the project
        // has not been changed.
        preview.buildActions = ImpactAnalyzer::buildActions(ImpactAnalyzer::analyze(plan->tree(), policy));
        logger.log(QStringLiteral("在临时副本上试运行 Xcode 工程脚本"), LogLevel::info, kPreview);
        try {
            preview.xcodeChanges =
                rehearseXcodeProjectUpdate(*plan, sdkRoot, preview.buildActions, policy, work.path(), services.cancel);
        } catch (const CancelledError&) {
            throw;
        } catch (const Error& error) {
            // The update would fail at this step too, after the files are synchronised: worth a
            // warning in the preview, not the loss of the file lists.
            preview.xcodeRehearsalFailure = QStringLiteral("⚠️ Xcode 工程脚本试运行失败，执行更新时会在修改 Xcode 工程时失败：")
                + error.description();
            logger.log(*preview.xcodeRehearsalFailure, LogLevel::warn, kPreview);
        }

        // game_resources belongs to the game, so the update leaves it where it is now.
        if (project.cocos.gameResourcesExists) {
            preview.cocosDecryptionRestore = QStringLiteral("更新后将执行 Cocos 解密恢复（")
                + rawValue(project.cocos.generation) + QStringLiteral("）");
        }
    } else {
        // The Android checks use the reading taken at job start and report the Android updater's
        // own codes -1 and -2.
        if (!project.rootIsDirectory)
            throw DomainError(QStringLiteral("AndroidTemplateUpdater"), -1, QStringLiteral("工程目录不存在"));
        const QString manifest = projectRoot + QStringLiteral("/AndroidManifest.xml");
        if (!project.markers.androidManifest)
            throw DomainError(QStringLiteral("AndroidTemplateUpdater"), -2, QStringLiteral("未找到 AndroidManifest.xml：") + manifest);
        // Asset packs are read from the project before the download, because the plan needs them.
        const auto packs = AndroidTemplateUpdater::readAssetPacks(projectRoot);
        const QString templateRoot =
            AndroidTemplateUpdater(*services.downloader).downloadAndUnpack(workFolder, latest.downloadURL, logger, services.cancel);
        logger.log(QStringLiteral("✅ 模板工程下载完成，开始计算变更"), LogLevel::info, kPreviewSdkStage);
        plan.emplace(AndroidTemplateUpdater::planSynchronisation(templateRoot, projectRoot, packs));
    }

    // The counts and lists come from the planned tree for both platforms.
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
