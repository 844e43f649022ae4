#include "TemplateUpdater.h"

#include "core/BackupManager.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"
#include "project/ProjectStructureCheck.h"
#include "template/DirectoryListing.h"
#include "template/SyncPlan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <functional>

namespace corvane {

const QString TemplateUpdater::kErrorDomain = QStringLiteral("TemplateUpdater");

namespace {

const QString kStageInit = QStringLiteral("INIT");
const QString kStageBackup = QStringLiteral("BACKUP");
const QString kStageSdk = QStringLiteral("SDK");
const QString kStageSync = QStringLiteral("SYNC");
const QString kStageDiff = QStringLiteral("DIFF");

void logInfo(Logger* logger, const QString& message, const QString& stage)
{
    if (logger)
        logger->info(message, stage);
}

QString join(const QString& root, const QString& relative)
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString parentOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? path.left(slash + 1) : path.left(slash);
}

// Keeps every write of the synchronisation inside the project: a folder of the project may be a
// symbolic link, and creating, removing or copying through a link that leads out of the project
// would change files the update has no business touching (and that the backup does not hold).
class ProjectWriteGuard {
public:
    explicit ProjectWriteGuard(const QString& projectRoot) : m_root(projectRoot)
    {
        m_canonicalRoot = QFileInfo(projectRoot).canonicalFilePath();
        if (m_canonicalRoot.isEmpty())
            throw SystemError(QStringLiteral("无法读取工程目录：") + projectRoot);
    }

    // Creates `folder` (inside the project) with its missing parents.
    void makeFolder(const QString& folder)
    {
        if (m_checked.contains(folder))
            return;
        // The deepest part that exists decides where the new folders would really go.
        QString existing = folder;
        while (!QFileInfo::exists(existing) && existing.size() > m_root.size())
            existing = parentOf(existing);
        requireInside(existing, folder);
        FileOps::makePath(folder);
        requireInside(folder, folder);
        m_checked.insert(folder);
    }

    // Replaces whatever is at `destination` with a copy of the template entry `source` (a link stays
    // a link; a folder is copied whole).
    void replaceWithCopy(const QString& source, const QString& destination)
    {
        makeFolder(parentOf(destination));
        forget(destination);
        FileOps::removeAll(destination);
        FileOps::copyEntry(source, destination);
    }

    // Removes the entry at `path` (a link itself, never what it points to).
    void remove(const QString& path)
    {
        makeFolder(parentOf(path));
        forget(path);
        FileOps::removeAll(path);
    }

private:
    // A checked folder that is replaced may come back as a link: check it again when used.
    void forget(const QString& path)
    {
        if (!m_checked.remove(path))
            return;
        const QString below = path + QLatin1Char('/');
        for (auto it = m_checked.begin(); it != m_checked.end();) {
            if (it->startsWith(below))
                it = m_checked.erase(it);
            else
                ++it;
        }
    }

    void requireInside(const QString& existing, const QString& wanted) const
    {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (canonical == m_canonicalRoot || canonical.startsWith(m_canonicalRoot + QLatin1Char('/')))
            return;
        throw SystemError(QStringLiteral("拒绝写入工程目录之外的位置（符号链接指向工程外）：") + wanted);
    }

    QString m_root;
    QString m_canonicalRoot;
    QSet<QString> m_checked;
};

// Pre-order walk of a template folder, hidden entries skipped. `visit` gets the path relative to
// the walk's root and the entry, and answers whether to descend into a folder. Links are entries
// of their own and never descended into.
using Visit = std::function<bool(const QString& relative, const dirlisting::DirEntry& entry)>;

void walkTemplate(const QString& folder, const QString& relativeFolder, const Visit& visit)
{
    const QList<dirlisting::DirEntry> entries = dirlisting::list(folder, false);
    for (const dirlisting::DirEntry& entry : entries) {
        const QString relative = relativeFolder.isEmpty() ? entry.name : relativeFolder + QLatin1Char('/') + entry.name;
        if (relative.isEmpty())
            continue;
        const bool descend = visit(relative, entry);
        if (descend && entry.kind == dirlisting::EntryKind::directory)
            walkTemplate(folder + QLatin1Char('/') + entry.name, relative, visit);
    }
}

void planManagedRoots(const QString& sdkRoot, const TemplateProjectPolicy& policy, SyncPlan& plan)
{
    plan.log(QStringLiteral("开始同步 SDK 托管目录（Finder 层）"), kStageSync);
    for (const QString& name : policy.sdkManagedRoots) {
        const QString source = join(sdkRoot, name);
        if (FileOps::exists(source)) {
            // Whole-tree replacement: cheaper than comparing, and leaves nothing stale behind.
            plan.replaceWithCopy(name, source);
            plan.log(QStringLiteral("SDK 目录已同步：") + name, kStageSync);
        } else if (plan.tree().exists(name)) {
            plan.remove(name);
            plan.log(QStringLiteral("已删除过期 SDK 目录：") + name, kStageSync);
        }
    }
}

void planManagedFiles(const QString& sdkRoot, const TemplateProjectPolicy& policy, SyncPlan& plan)
{
    for (const QString& path : policy.sdkManagedFiles) {
        const QString source = join(sdkRoot, path);
        if (FileOps::exists(source)) {
            plan.replaceWithCopy(path, source);
            plan.log(QStringLiteral("SDK 文件已同步：") + path, kStageSync);
        } else if (plan.tree().exists(path)) {
            plan.remove(path);
            plan.log(QStringLiteral("已删除过期 SDK 文件：") + path, kStageSync);
        }
    }
}

void planIncrementalRoots(const QString& sdkRoot, const TemplateProjectPolicy& policy, SyncPlan& plan)
{
    for (const QString& name : policy.incrementalRoots) {
        const QString templateFolder = join(sdkRoot, name);
        // Only a real folder is merged; a link in the template is not followed out of it.
        if (!FileOps::isRealDir(templateFolder))
            continue;
        plan.makeFolder(name);
        walkTemplate(templateFolder, QString(), [&](const QString& relative, const dirlisting::DirEntry& entry) {
            const QString destination = join(name, relative);
            if (entry.kind == dirlisting::EntryKind::directory) {
                plan.makeFolder(destination);
                return true;
            }
            // Template files overwrite; files only the project has stay.
            plan.replaceWithCopy(destination, join(templateFolder, relative));
            return false;
        });
        plan.log(QStringLiteral("SDK 目录已增量同步：") + name, kStageSync);
    }
}

void planRemaining(const QString& sdkRoot, const TemplateProjectPolicy& policy, SyncPlan& plan)
{
    walkTemplate(sdkRoot, QString(), [&](const QString& relative, const dirlisting::DirEntry& entry) {
        const bool isDirectory = entry.kind == dirlisting::EntryKind::directory;
        const QString first = firstPathComponent(relative);
        // Handled by the earlier steps, or the game's own: neither copied nor descended into.
        if (policy.sdkManagedRoots.contains(first) || policy.incrementalRoots.contains(first)
            || policy.sdkManagedFiles.contains(relative) || policy.isProjectOnly(relative)
            || TemplateUpdater::isExcludedFromCopy(relative, isDirectory))
            return false;
        if (isDirectory) {
            plan.makeFolder(relative);
            return true;
        }
        plan.replaceWithCopy(relative, join(sdkRoot, relative));
        return false;
    });
}

} // namespace

TemplateUpdater::TemplateUpdater(Logger* logger, Downloader& downloader, CancelToken cancel, ToolPaths tools)
    : m_logger(logger), m_downloader(downloader), m_cancel(std::move(cancel)), m_tools(std::move(tools))
{
}

bool TemplateUpdater::isExcludedFromCopy(const QString& path, bool isDirectory)
{
    if (path.startsWith(QLatin1Char('.')) || path == QLatin1String("build_actions.json")
        || path.endsWith(QLatin1String(".xcodeproj")) || path.contains(QLatin1String(".xcodeproj/"))
        || path.contains(QLatin1String("/build/")) || path.startsWith(QLatin1String("build/")))
        return true;
    // The build folder itself, not only its contents: an empty "build" must not appear in the project.
    return isDirectory && (path == QLatin1String("build") || path.endsWith(QLatin1String("/build")));
}

SyncPlan TemplateUpdater::planSynchronization(const QString& sdkRoot, const QString& projectRoot,
                                              const TemplateProjectPolicy& policy)
{
    SyncPlan plan(projectRoot, sdkRoot);
    planManagedRoots(sdkRoot, policy, plan);
    planManagedFiles(sdkRoot, policy, plan);
    planIncrementalRoots(sdkRoot, policy, plan);
    planRemaining(sdkRoot, policy, plan);
    return plan;
}

void TemplateUpdater::execute(const SyncPlan& plan, Logger* logger)
{
    ProjectWriteGuard guard(plan.projectRoot());
    for (const SyncPlan::Operation& operation : plan.operations()) {
        const QString destination = plan.absolute(operation.relativePath);
        switch (operation.kind) {
        case SyncPlan::Operation::Kind::makeFolder: guard.makeFolder(destination); break;
        case SyncPlan::Operation::Kind::replaceWithCopy: guard.replaceWithCopy(operation.source, destination); break;
        case SyncPlan::Operation::Kind::remove: guard.remove(destination); break;
        case SyncPlan::Operation::Kind::writeFile:
            throw SystemError(QStringLiteral("不支持的同步操作：") + destination);
        case SyncPlan::Operation::Kind::log:
            if (logger)
                logger->log(operation.message, operation.level, operation.stage);
            break;
        }
    }
}

void TemplateUpdater::synchronize(const QString& sdkRoot, const QString& projectRoot,
                                  const TemplateProjectPolicy& policy, Logger* logger)
{
    execute(planSynchronization(sdkRoot, projectRoot, policy), logger);
}

TemplateProjectPolicy TemplateUpdater::checkProject(const Project& project, Logger* logger)
{
    // Checked before the engine: a missing folder has no engine either, and must be reported as
    // missing rather than as unrecognised.
    if (!project.rootIsDirectory)
        throw DomainError(kErrorDomain, -1, QStringLiteral("工程目录不存在"));

    const std::optional<ProjectEngine> engine = project.engine;
    if (!engine)
        throw DomainError(kErrorDomain, -3,
                          QStringLiteral("无法识别工程引擎类型，请确认所选目录是有效的模板工程根目录"));
    logInfo(logger, QStringLiteral("已识别引擎类型：") + rawValue(*engine), kStageInit);

    if (!project.markers.hasXcodeProject())
        throw DomainError(kErrorDomain, -2,
                          QStringLiteral("所选目录中未找到 Xcode 工程（.xcodeproj），请确认选择的是模板工程根目录"));
    return TemplateProjectPolicy::defaultPolicy(*engine);
}

UpdateContext TemplateUpdater::run(const Project& project, const QUrl& templateUrl)
{
    UpdateContext context;
    context.startTime = QDateTime::currentDateTime();
    const QString projectRoot = QDir::cleanPath(QFileInfo(project.root).absoluteFilePath());
    context.projectRoot = projectRoot;

    logInfo(m_logger, QStringLiteral("开始模板更新"), kStageInit);
    logInfo(m_logger, QStringLiteral("工程路径：") + projectRoot, kStageInit);

    context.policy = checkProject(project, m_logger);

    logInfo(m_logger, QStringLiteral("开始备份工程"), kStageBackup);
    context.backupRoot = BackupManager::createBackup(projectRoot);
    logInfo(m_logger, QStringLiteral("备份完成：") + context.backupRoot, kStageBackup);

    logInfo(m_logger, QStringLiteral("⬇️ 开始下载模板工程..."), kStageSdk);
    Logger* logger = m_logger;
    // Reports come on the downloader's thread; the logger applies them in call order, after the
    // line above, so each one rewrites that line.
    const Downloader::ProgressFn onProgress = [logger](qint64 written, qint64 expected) {
        if (logger && expected > 0)
            logger->replaceLastMessage(TempSDKManager::downloadProgressMessage(written, expected));
    };
    TempSDKManager sdkManager(m_downloader, m_tools);
    context.sdkRoot = sdkManager.prepareSDK(projectRoot, templateUrl, onProgress, m_cancel);
    logInfo(m_logger, QStringLiteral("✅ 模板工程下载完成，开始同步文件"), kStageSdk);
    if (m_logger)
        m_logger->appendRaw(QStringLiteral("\n========== 开始同步文件 =========="));

    synchronize(context.sdkRoot, projectRoot, context.policy, m_logger);

    logInfo(m_logger, QStringLiteral("同步 SDK 文件完成"), kStageSync);
    if (m_logger)
        m_logger->appendRaw(QStringLiteral("\n========== 开始分析工程变更项 =========="));

    context.impactDiffs = ImpactAnalyzer::analyze(projectRoot, context.policy);
    if (!context.impactDiffs.isEmpty())
        logInfo(m_logger, QStringLiteral("发现 ") + QString::number(context.impactDiffs.size()) + QStringLiteral(" 个工程配置变更项"),
                kStageDiff);
    else
        logInfo(m_logger, QStringLiteral("本次更新未涉及 Xcode 工程结构变更"), kStageDiff);
    context.buildActions = ImpactAnalyzer::buildActions(context.impactDiffs);

    context.endTime = QDateTime::currentDateTime();
    return context;
}

} // namespace corvane
