#pragma once

#include "android/AndroidBuildEnvironment.h"
#include "android/AndroidExportCheck.h"
#include "android/AndroidExportExecutor.h"
#include "core/Logger.h"
#include "project/Project.h"
#include "project/StructurePollingController.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

class Analytics;
class ExecutionState;

// The APK / AAB export page without widgets: the chosen project, its pre-flight check (re-run
// every two seconds until it passes and whenever a type is ticked or unticked), the package types,
// the version fields read from the manifest, the log, the download progress and the export job.
//
// Everything here belongs to the interface thread. The export runs on a worker thread; the page
// learns its end through `runningChanged(false)` and `finished`.
class AndroidExportPageModel : public QObject {
    Q_OBJECT
public:
    // The export itself, on the worker thread; throws on failure. `progress` reports downloads.
    using ExportFn = std::function<void(const AndroidExportConfig& config, Logger& logger,
                                        const AndroidEnvironmentProvisioner::ProgressFn& progress)>;

    struct DownloadProgress {
        AndroidEnvironmentProvisioner::Component component;
        qint64 written = 0;
        qint64 expected = 0;
    };

    static QString pageName() { return QStringLiteral("APK/AAB导出"); }
    // What the project lock calls the export while it runs.
    static QString jobName() { return QStringLiteral("APK / AAB 导出"); }
    static QString title() { return QStringLiteral("AAB / APK 导出"); }
    static QString noFolderText() { return QStringLiteral("⌛ 请选择 Android 工程目录"); }
    static QString startText() { return QStringLiteral("开始导出"); }

    AndroidExportPageModel(ExecutionState& executionState, Analytics& analytics,
                           std::chrono::milliseconds pollingInterval = std::chrono::seconds(2), QObject* parent = nullptr);
    ~AndroidExportPageModel() override;

    const std::optional<QString>& projectPath() const { return m_projectPath; }
    const QString& versionName() const { return m_versionName; }
    const QString& versionCode() const { return m_versionCode; }
    const QString& originalVersionName() const { return m_originalVersionName; }
    const QString& originalVersionCode() const { return m_originalVersionCode; }
    bool exportAAB() const { return m_exportAAB; }
    bool exportAPK() const { return m_exportAPK; }
    const std::optional<AndroidExportStructureCheckResult>& structureResult() const { return m_structureResult; }
    // The reading of the chosen folder that the last check delivered (before it, the one taken
    // when the folder was chosen).
    const std::optional<Project>& project() const { return m_project; }
    bool isRunning() const { return m_running; }
    Logger& logger() const { return *m_logger; }
    const std::optional<DownloadProgress>& downloadProgress() const { return m_progress; }

    bool canExport() const;
    bool isVersionModified() const;
    // Folder button and type boxes: usable while no export of this page runs.
    bool canEditInputs() const { return !m_running; }
    // The check lines as the panel shows them: all of them while the result is invalid, only the
    // "✅", "🎯" and "📦" lines while it is valid; none before a folder is checked.
    std::optional<QStringList> visibleCheckLines() const;
    // "<parent of the project>/AndroidExport".
    static QString outputDirFor(const QString& projectPath);

    // The user asked for the folder picker (reported before it is shown).
    void beginChooseFolder();
    // The user picked `path`: its versions are read and the check starts polling.
    void chooseFolder(const QString& path);
    void setExportAPK(bool on);
    void setExportAAB(bool on);
    void setVersionName(const QString& text);
    void setVersionCode(const QString& text);
    void restoreDefaults();
    // Starts the export when canExport() holds and no other job runs; returns whether it started.
    bool start();

    // ---- for hosts and tests
    void setExportFn(ExportFn exportFn) { m_export = std::move(exportFn); }
    // Where the check and the default export look for the build tools (default: from the settings
    // when each check or export begins).
    void setToolLocations(std::optional<AndroidToolLocations> locations) { m_locations = std::move(locations); }
    // How the finished packages are shown; without one nothing is revealed.
    void setReveal(AndroidExportExecutor::RevealFn reveal) { m_reveal = std::move(reveal); }
    void setAdConfigDownload(AdConfigPackageDownload download) { m_adConfigDownload = std::move(download); }
    bool isPolling() const { return m_polling.hasPollingTask(); }

Q_SIGNALS:
    void projectPathChanged();
    void inputsChanged();  // types or version fields
    void structureResultChanged();
    void runningChanged(bool running);
    void downloadProgressChanged();
    // The export ended (its verdict line is in the log).
    void finished(bool success);

private:
    // One pass of the polled check: the folder's reading and the check made on it.
    struct CheckedProject {
        Project project;
        AndroidExportStructureCheckResult result;
    };

    void loadVersions();
    void startPolling();

    ExecutionState& m_executionState;
    Analytics& m_analytics;
    // Shared with a running export, which may outlive the page.
    std::shared_ptr<Logger> m_logger;
    std::optional<QString> m_projectPath;
    QString m_versionName;
    QString m_versionCode;
    QString m_originalVersionName;
    QString m_originalVersionCode;
    bool m_exportAAB = false;
    bool m_exportAPK = true;
    std::optional<Project> m_project;
    std::optional<AndroidExportStructureCheckResult> m_structureResult;
    bool m_running = false;
    std::optional<DownloadProgress> m_progress;
    std::optional<AndroidToolLocations> m_locations;
    AndroidExportExecutor::RevealFn m_reveal;
    AdConfigPackageDownload m_adConfigDownload;
    ExportFn m_export;
    StructurePollingController<CheckedProject> m_polling;
};

} // namespace corvane
