/*
 * Holds the ad configuration page's state (the chosen path, its reading and structure check, the
 * running flag) and launches the update job on a worker thread. chooseFolder reads the folder and
 * clears the log. start re-reads the folder, marks both the page and the shared ExecutionState as
 * running, and hands runOnWorker a work step and a finish step that share one project lock. The
 * finish step logs and reports the outcome, removes the work folder when the lock was held, and
 * clears the running state.
 */
#include "AdConfigPageModel.h"

#include "adconfig/AdConfigPackage.h"
#include "backend/Analytics.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "core/FileOps.h"
#include "core/Job.h"
#include "core/ProjectLock.h"
#include "project/ProjectIdentity.h"

namespace corvane {

AdConfigPageModel::AdConfigPageModel(ExecutionState& executionState, Analytics& analytics, AdConfigPackageDownload download,
                                     QObject* parent)
    : QObject(parent), m_executionState(executionState), m_analytics(analytics), m_download(std::move(download))
{
}

QString AdConfigPageModel::projectPathText() const
{
    return m_projectPath ? *m_projectPath : QStringLiteral("请选择 iOS 或者 Android 工程根目录");
}

QString AdConfigPageModel::startButtonText() const
{
    return m_running ? QStringLiteral("执行中") : QStringLiteral("开始执行");
}

// A line counts as alarming when either mark appears anywhere in it.
bool AdConfigPageModel::isAlarming(const QString& checkLine)
{
    return checkLine.contains(QStringLiteral("❌")) || checkLine.contains(QStringLiteral("⛔"));
}

bool AdConfigPageModel::canStart() const
{
    // All four conditions must hold; a folder whose check failed, or one chosen but not yet
    // checked, cannot start.
    return m_projectPath && m_structureResult && m_structureResult->isValid && !m_running;
}

void AdConfigPageModel::folderChooserRequested()
{
    m_analytics.trackElementUse(QStringLiteral("广告配置更新-选择工程目录"), kPageName);
}

void AdConfigPageModel::chooseFolder(const QString& path)
{
    // Ignoring a choice while running keeps the running job's path and log on the page.
    if (m_running)
        return;
    m_projectPath = path;
    m_logger.clear();
    m_project = ProjectReader::read(path);
    // Taken from the same reading as m_project, so the shown check always matches the stored
    // project.
    m_structureResult = m_project->structure;
    Q_EMIT stateChanged();
}

void AdConfigPageModel::start()
{
    if (!canStart())
        return;
    // Copied by value for the finish step, which runs later on the page's side.
    const QString projectPath = *m_projectPath;
    // The job works on the folder as it is when it starts, not as it was when it was chosen.
    const Project project = ProjectReader::read(projectPath);
    const ProjectSummary summary = project.summary;
    m_analytics.trackElementUse(QStringLiteral("广告配置更新-开始执行"), kPageName, summary);
    m_logger.clear();
    // Set before the worker starts, so canStart is false at once and a second start call returns.
    m_running = true;
    m_executionState.setRunning(true);
    Q_EMIT stateChanged();

    // One lock object is captured by both steps, so the finish step can tell whether the work step
    // actually took it.
    auto lock = JobProjectLock::make();
    runOnWorker(
        this,
        [this, project, download = m_download, lock] {
            // Taken first on the worker, so the update never runs on the folder without holding
            // the lock.
            lock->take(project.root, kJobName);
            AdConfigUpdateJob::run(project, m_logger, download);
        },
        [this, projectPath, summary, lock](std::exception_ptr error) {
            bool succeeded = !error;
            if (error) {
                m_logger.log(QStringLiteral("执行失败：") + describeException(error), LogLevel::error, QStringLiteral("ERROR"));
                m_analytics.trackElementUse(QStringLiteral("广告配置更新-执行失败"), kPageName, summary);
            } else {
                m_analytics.trackElementUse(QStringLiteral("广告配置更新-执行成功"), kPageName, summary);
            }
            // A refused job leaves the work folder alone: it is the running job's.
            if (lock->held())
                AdConfigPackage::removeTemporaryFolderQuietly(AdConfigPackage::temporaryFolder(projectPath));
            // Released only after the work folder is removed, so the next job cannot take the
            // folder and then lose its fresh work folder to this cleanup.
            lock->release();
            m_running = false;
            m_executionState.setRunning(false);
            Q_EMIT stateChanged();
            // Emitted after stateChanged, so a listener already sees isRunning() false.
            Q_EMIT jobFinished(succeeded);
        });
}

} // namespace corvane
