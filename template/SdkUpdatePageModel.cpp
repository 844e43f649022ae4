/*
 * Holds the state of the SDK template update page and runs its three jobs (update, preview and
 * rollback) through runOnWorker, each with a worker lambda and a completion lambda. beginJob and
 * endJob bracket every job and keep m_running and the shared ExecutionState in step, so canStart
 * and canRestore refuse a second job while one runs. The worker reaches the page through posted
 * lambdas guarded by QPointer. Download progress travels through ProgressReportingDownloader, and
 * an engine version question blocks the worker on a promise that answerEngineVersionMismatch or
 * the destructor fulfils. The update and the rollback take a JobProjectLock on the project folder;
 * the preview takes none.
 */
#include "SdkUpdatePageModel.h"

#include "backend/Analytics.h"
#include "backend/HttpClient.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "core/Job.h"
#include "core/ProjectLock.h"
#include "core/TempSDKManager.h"
#include "project/ProjectIdentity.h"
#include "template/BackupRestorer.h"

#include <QPointer>

namespace corvane {

namespace {

// Passes downloads on and tells the page how far they are, on the page's thread.
class ProgressReportingDownloader : public Downloader {
public:
    ProgressReportingDownloader(Downloader& inner, std::function<void(qint64, qint64)> report)
        : m_inner(inner), m_report(std::move(report))
    {
    }
    void download(const QUrl& url, const QString& destination, const ProgressFn& onProgress,
                  const CancelToken& cancel) override
    {
        // Each progress step goes to the page first, then to the caller's own callback if one was
        // given.
        m_inner.download(url, destination, [&](qint64 written, qint64 expected) {
            m_report(written, expected);
            if (onProgress)
                onProgress(written, expected);
        }, cancel);
        // If the inner download throws, this end report is not sent; endJob clears the progress
        // instead.
        m_report(-1, -1);  // done: the bar goes away
    }

private:
    Downloader& m_inner;
    std::function<void(qint64, qint64)> m_report;
};

bool isAlreadyLatest(std::exception_ptr error)
{
    try {
        // Rethrowing is how the stored exception's type is inspected; any other exception type, or
        // another Kind, answers false.
        std::rethrow_exception(error);
    } catch (const ProjectTemplateServiceError& e) {
        return e.kind() == ProjectTemplateServiceError::Kind::alreadyLatestVersion;
    } catch (...) {
        return false;
    }
}

} // namespace

QString SdkUpdatePageModel::EngineVersionMismatchConfirmation::message() const
{
    return QStringLiteral("当前工程 ") + engineName + QStringLiteral(" 版本：") + localVersion + QStringLiteral("\n下发模板版本：")
        + templateVersion + QStringLiteral("\n当前支持更换引擎版本，是否继续执行模板更新？");
}

SdkUpdatePageModel::SdkUpdatePageModel(ExecutionState& executionState, Analytics& analytics, TemplateFetch fetch,
                                       Downloader* downloader, QObject* parent)
    : QObject(parent), m_executionState(executionState), m_analytics(analytics), m_fetch(std::move(fetch)),
      m_downloader(downloader ? downloader : &HttpClient::shared())
{
    if (!m_fetch) {
        // Settings are read when the request runs, so a changed backend address takes effect.
        m_fetch = [](const QString& zeqId, const QString& dlBuildId) {
            return ProjectTemplateService(Settings::current()).fetchLatestTemplate(zeqId, dlBuildId);
        };
    }
    QPointer<SdkUpdatePageModel> self(this);
    // The report runs on the job's worker. QPointer lets it drop reports once the page is gone,
    // checked before posting and again when the posted lambda runs, since the page can go in
    // between.
    m_progressDownloader = std::make_unique<ProgressReportingDownloader>(*m_downloader, [self](qint64 written, qint64 expected) {
        if (!self)
            return;
        post(self.data(), [self, written, expected] {
            if (!self)
                return;
            // A negative written count is the end signal, so the progress becomes empty rather
            // than (-1, -1).
            if (written < 0)
                self->m_progress.reset();
            else
                self->m_progress = std::make_pair(written, expected);
            Q_EMIT self->downloadProgressChanged();
        });
    });
}

// Answering false makes the waiting job's checkEngineVersion throw engineVersionUpdateCancelled
// instead of blocking on its future.
SdkUpdatePageModel::~SdkUpdatePageModel()
{
    // A job still waiting for an answer must not wait forever.
    if (m_pendingAnswer)
        m_pendingAnswer->set_value(false);
}

bool SdkUpdatePageModel::canStart() const
{
    // All four must hold: a chosen folder, a structure check that was made, a valid result, and no
    // job running.
    return m_projectPath && m_structureResult && m_structureResult->isValid && !m_running;
}

QString SdkUpdatePageModel::projectPathText() const
{
    return m_projectPath ? *m_projectPath : QStringLiteral("请选择 iOS 或者 Android 工程根目录");
}

bool SdkUpdatePageModel::isAlarming(const QString& checkLine)
{
    return checkLine.contains(QStringLiteral("❌")) || checkLine.contains(QStringLiteral("⛔"));
}

void SdkUpdatePageModel::folderChooserRequested()
{
    m_analytics.trackElementUse(kPageName + QStringLiteral("-选择工程目录"), kPageName);
}

void SdkUpdatePageModel::chooseFolder(const QString& path)
{
    if (m_running)
        return;
    // Choosing the same folder again keeps its backup and preview, though the log is still cleared
    // and the folder read again; a different folder drops both, since they belong to the old one.
    if (m_projectPath != path) {
        m_lastBackup.reset();
        m_preview.reset();
    }
    m_projectPath = path;
    m_logger.clear();
    readProject(path);
    Q_EMIT stateChanged();
}

void SdkUpdatePageModel::readProject(const QString& path)
{
    m_project = ProjectReader::read(path);
    m_structureResult = m_project->structure;
}

void SdkUpdatePageModel::dismissLatestVersionAlert()
{
    m_latestVersionAlert.reset();
    Q_EMIT latestVersionAlertChanged();
}

void SdkUpdatePageModel::answerEngineVersionMismatch(bool proceed)
{
    if (!m_confirmation)
        return;
    // The question is cleared first, so a second answer to it finds nothing and returns; the
    // promise is fulfilled once and then dropped.
    m_confirmation.reset();
    if (m_pendingAnswer) {
        m_pendingAnswer->set_value(proceed);
        m_pendingAnswer.reset();
    }
    Q_EMIT engineVersionMismatchChanged();
}

bool SdkUpdatePageModel::confirmOnInterfaceThread(const QString& engine, const QString& local, const QString& templateVersion)
{
    // Called on the job's thread: publish the question on the page's thread, then wait for the
    // answer. A page that goes away answers "stop".
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = promise->get_future();
    QPointer<SdkUpdatePageModel> self(this);
    // The promise is shared so that the posted lambda, and then m_pendingAnswer, keep it alive
    // until an answer is set.
    post(this, [self, promise, engine, local, templateVersion] {
        if (!self) {
            promise->set_value(false);
            return;
        }
        self->m_pendingAnswer = promise;
        self->m_confirmation = EngineVersionMismatchConfirmation{QUuid::createUuid(), engine, local, templateVersion};
        Q_EMIT self->engineVersionMismatchChanged();
    });
    try {
        // A promise destroyed without a value, for instance when the posted lambda is discarded
        // without running, makes get throw broken_promise; that also counts as "stop".
        return answer.get();
    } catch (const std::future_error&) {
        return false;
    }
}

void SdkUpdatePageModel::start()
{
    if (!canStart())
        return;
    const QString projectPath = *m_projectPath;
    // The job works on the folder as it is when it starts, not as it was when it was chosen.
    const Project project = ProjectReader::read(projectPath);
    const ProjectSummary summary = project.summary;
    m_analytics.trackElementUse(kPageName + QStringLiteral("-开始执行"), kPageName, summary);
    m_logger.clear();
    m_lastBackup.reset();
    m_preview.reset();
    beginJob();

    const SdkUpdateServices jobServices = services();
    auto backup = std::make_shared<QString>();
    auto lock = JobProjectLock::make();
    runOnWorker(
        this,
        [this, project, jobServices, backup, lock] {
            // The lock is taken on the worker; if take throws, the update never runs, the
            // completion sees lock->held() false, and finish leaves the work folder alone.
            lock->take(project.root, kJobName);
            *backup = SdkUpdateJob::run(project, m_logger, jobServices);
        },
        [this, summary, projectPath, backup, lock](std::exception_ptr error) {
            // The backup is recorded only after a success that produced a path; backup is a
            // shared_ptr so that the worker's write reaches this completion.
            if (!error && !backup->isEmpty())
                m_lastBackup = *backup;
            finish(error, summary, projectPath, lock->held());
            // The lock is released only after finish, so the work folder is removed while the lock
            // is still held.
            lock->release();
        });
}

SdkUpdateServices SdkUpdatePageModel::services()
{
    SdkUpdateServices services;
    services.fetchLatestTemplate = m_fetch;
    services.downloader = m_progressDownloader.get();
    // The callback captures this, so the worker calls back into the page for each engine mismatch;
    // cancel stays a default CancelToken.
    services.confirmEngineVersionMismatch = [this](const QString& engine, const QString& local, const QString& templateVersion) {
        return confirmOnInterfaceThread(engine, local, templateVersion);
    };
    return services;
}

void SdkUpdatePageModel::beginJob()
{
    m_running = true;
    m_executionState.setRunning(true);
    Q_EMIT stateChanged();
}

void SdkUpdatePageModel::endJob()
{
    // Progress is cleared at every end, so a download cut short leaves no stale bar.
    m_progress.reset();
    m_running = false;
    m_executionState.setRunning(false);
    Q_EMIT stateChanged();
}

void SdkUpdatePageModel::startPreview()
{
    if (!canPreview())
        return;
    const QString projectPath = *m_projectPath;
    m_logger.clear();
    m_preview.reset();
    beginJob();

    // Read on the worker, as the preview's other steps: the preview starts there.
    const SdkUpdateServices jobServices = services();
    // The result lives in a shared optional that the worker writes and the completion moves into
    // m_preview.
    auto result = std::make_shared<std::optional<UpdatePreview>>();
    runOnWorker(
        this,
        [this, projectPath, jobServices, result] {
            *result = UpdatePreviewJob::run(ProjectReader::read(projectPath), m_logger, jobServices);
        },
        [this, result](std::exception_ptr error) {
            bool succeeded = true;
            if (!error) {
                m_preview = std::move(*result);
            } else if (isAlreadyLatest(error)) {
                // An already-latest answer is logged as a notice and still reports success, but
                // preview() stays empty.
                const QString text = describeException(error);
                m_latestVersionAlert = text;
                m_logger.log(text, LogLevel::info, QStringLiteral("DONE"));
                Q_EMIT latestVersionAlertChanged();
            } else {
                m_logger.log(QStringLiteral("预览失败：") + describeException(error), LogLevel::error, QStringLiteral("ERROR"));
                succeeded = false;
            }
            // The preview kept its download in a private folder it has removed itself; nothing
            // beside the project is touched here.
            endJob();
            Q_EMIT previewFinished(succeeded);
        });
}

void SdkUpdatePageModel::restoreLastBackup()
{
    if (m_lastBackup)
        restoreBackup(*m_lastBackup);
}

void SdkUpdatePageModel::restoreBackup(const QString& backup, bool force)
{
    if (m_running || !m_projectPath)
        return;
    const QString projectPath = *m_projectPath;
    // Both results of the previous restore are cleared, so lastSetAside and lastRestoreFailure
    // describe only this one.
    m_lastSetAside.reset();
    m_lastRestoreFailure.reset();
    beginJob();
    auto aside = std::make_shared<QString>();
    auto lock = JobProjectLock::make();
    runOnWorker(
        this,
        [this, backup, projectPath, force, aside, lock] {
            // The rollback swaps the whole folder: no other job may be inside it meanwhile.
            lock->take(projectPath, kRestoreJobName);
            *aside = BackupRestorer::restore(backup, ProjectReader::read(projectPath), force, m_logger);
        },
        [this, projectPath, aside, lock](std::exception_ptr error) {
            if (error) {
                m_lastRestoreFailure = describeException(error);
                m_logger.log(QStringLiteral("执行失败：") + *m_lastRestoreFailure, LogLevel::error, QStringLiteral("ERROR"));
            } else {
                // On success the recorded backup has been used, so it and the preview are dropped
                // and canRestore turns false.
                m_lastSetAside = *aside;
                m_lastBackup.reset();
                m_preview.reset();
                // The folder now holds another tree: check it again.
                readProject(projectPath);
            }
            lock->release();
            endJob();
            Q_EMIT restoreFinished(!error);
        });
}

void SdkUpdatePageModel::finish(std::exception_ptr error, const ProjectSummary& summary, const QString& projectPath, bool lockHeld)
{
    bool succeeded = !error;
    if (!error) {
        m_analytics.trackElementUse(kPageName + QStringLiteral("-执行成功"), kPageName, summary);
    } else if (isAlreadyLatest(error)) {
        // Nothing newer: a notice, not a failure.
        const QString text = describeException(error);
        // The already-latest notice sets succeeded back to true and sends no failure analytics.
        m_latestVersionAlert = text;
        m_logger.log(text, LogLevel::info, QStringLiteral("DONE"));
        Q_EMIT latestVersionAlertChanged();
        succeeded = true;
    } else {
        m_logger.log(QStringLiteral("执行失败：") + describeException(error), LogLevel::error, QStringLiteral("ERROR"));
        m_analytics.trackElementUse(kPageName + QStringLiteral("-执行失败"), kPageName, summary);
    }
    // A refused job leaves the work folder alone: it is the running job's.
    if (lockHeld) {
        try {
            // An Error from the removal is swallowed so that endJob and jobFinished still run.
            TempSDKManager::removeTemporaryFolder(projectPath);
        } catch (const Error&) {
            // A work folder that cannot be removed now is replaced by the next job.
        }
    }
    endJob();
    Q_EMIT jobFinished(succeeded);
}

} // namespace corvane
