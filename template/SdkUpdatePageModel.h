#pragma once

#include "core/Logger.h"
#include "project/ProjectStructureCheck.h"
#include "project/ProjectSummary.h"
#include "template/SdkUpdateJob.h"
#include "template/UpdatePreview.h"

#include <QObject>
#include <QUuid>
#include <future>
#include <memory>
#include <optional>

namespace corvane {

class Analytics;
class ExecutionState;

// The SDK template update page without its widgets: the chosen folder and its check, the start
// rule, the job, the two alerts as state, and the download progress. The window's view, the CLI
// and the tests drive it.
class SdkUpdatePageModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kPageName = QStringLiteral("SDK模板工程更新");
    // What the project lock calls the update and the rollback while they run.
    static inline const QString kJobName = QStringLiteral("SDK 模板工程更新");
    static inline const QString kRestoreJobName = QStringLiteral("撤销本次更新");

    // The question shown while the job waits for the user's answer.
    struct EngineVersionMismatchConfirmation {
        QUuid id;
        QString engineName;
        QString localVersion;
        QString templateVersion;
        QString message() const;
    };

    using TemplateFetch = std::function<TemplateDownloadInfo(const QString& zeqId, const QString& dlBuildId)>;

    // Without `fetch` and `downloader`, the settings' tools backend and the shared HTTP client.
    SdkUpdatePageModel(ExecutionState& executionState, Analytics& analytics, TemplateFetch fetch = {},
                       Downloader* downloader = nullptr, QObject* parent = nullptr);
    ~SdkUpdatePageModel() override;

    Logger& logger() { return m_logger; }
    const std::optional<QString>& projectPath() const { return m_projectPath; }
    const std::optional<ProjectStructureCheckResult>& structureResult() const { return m_structureResult; }
    // The reading of the chosen folder that the structure check shows.
    const std::optional<Project>& project() const { return m_project; }
    bool isRunning() const { return m_running; }
    bool canStart() const;
    QString projectPathText() const;  // the path or "请选择 iOS 或者 Android 工程根目录"
    static bool isAlarming(const QString& checkLine);

    // Alerts as state.
    const std::optional<QString>& latestVersionAlertMessage() const { return m_latestVersionAlert; }
    const std::optional<EngineVersionMismatchConfirmation>& engineVersionMismatchConfirmation() const { return m_confirmation; }
    // (bytes written, bytes expected) of the template download while it runs.
    const std::optional<std::pair<qint64, qint64>>& downloadProgress() const { return m_progress; }

    void folderChooserRequested();
    void chooseFolder(const QString& path);
    void start();

    // "预览更新": the update up to the impact analysis, changing nothing; same rule as start.
    bool canPreview() const { return canStart(); }
    void startPreview();
    // The last preview's result (kept until the folder changes or another job starts).
    const std::optional<UpdatePreview>& preview() const { return m_preview; }

    // The backup the last successful update of the chosen folder made; "撤销本次更新" offers it.
    const std::optional<QString>& lastBackup() const { return m_lastBackup; }
    bool canRestore() const { return m_lastBackup.has_value() && m_projectPath.has_value() && !m_running; }
    // Puts `backup` back in place of the chosen project (after the caller's confirmation); the
    // project as it was is set aside beside it. `force` skips the backup name rule.
    void restoreBackup(const QString& backup, bool force = false);
    void restoreLastBackup();
    // Where the last restore set the project aside.
    const std::optional<QString>& lastSetAside() const { return m_lastSetAside; }
    // Why the last restore failed or was refused (the error's description).
    const std::optional<QString>& lastRestoreFailure() const { return m_lastRestoreFailure; }
    // "确定" of the already-latest notice.
    void dismissLatestVersionAlert();
    // "继续执行" (true) or "终止" (false) of the engine version alert; resumes the waiting job.
    void answerEngineVersionMismatch(bool proceed);

Q_SIGNALS:
    void stateChanged();
    void latestVersionAlertChanged();
    void engineVersionMismatchChanged();
    void downloadProgressChanged();
    // After the finish step. `outcome`: success, failure, or the already-latest notice.
    void jobFinished(bool succeeded);
    // After a preview: true with preview() set, or true without it for the already-latest notice,
    // false after a failure (logged).
    void previewFinished(bool succeeded);
    void restoreFinished(bool succeeded);

private:
    bool confirmOnInterfaceThread(const QString& engine, const QString& local, const QString& templateVersion);
    void finish(std::exception_ptr error, const ProjectSummary& summary, const QString& projectPath, bool lockHeld);
    SdkUpdateServices services();
    void beginJob();
    void endJob();
    void readProject(const QString& path);

    ExecutionState& m_executionState;
    Analytics& m_analytics;
    TemplateFetch m_fetch;
    Downloader* m_downloader;
    Logger m_logger;
    std::optional<QString> m_projectPath;
    std::optional<Project> m_project;
    std::optional<ProjectStructureCheckResult> m_structureResult;  // m_project's findings
    bool m_running = false;
    std::optional<QString> m_latestVersionAlert;
    std::optional<EngineVersionMismatchConfirmation> m_confirmation;
    std::shared_ptr<std::promise<bool>> m_pendingAnswer;
    std::optional<std::pair<qint64, qint64>> m_progress;
    std::unique_ptr<Downloader> m_progressDownloader;
    std::optional<UpdatePreview> m_preview;
    std::optional<QString> m_lastBackup;
    std::optional<QString> m_lastSetAside;
    std::optional<QString> m_lastRestoreFailure;
};

} // namespace corvane
