#pragma once

#include "adconfig/AdConfigFlow.h"
#include "core/Logger.h"
#include "project/Project.h"

#include <QObject>
#include <optional>

namespace corvane {

class Analytics;
class ExecutionState;

// The ad configuration page without its widgets: the chosen folder, its check, the start rule
// and the job. Views bind to it; the CLI and the tests drive it directly.
class AdConfigPageModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kPageName = QStringLiteral("广告配置更新");
    // What the project lock calls the job while it runs.
    static inline const QString kJobName = QStringLiteral("广告配置更新");

    AdConfigPageModel(ExecutionState& executionState, Analytics& analytics,
                      AdConfigPackageDownload download = defaultAdConfigPackageDownload(), QObject* parent = nullptr);

    Logger& logger() { return m_logger; }
    const std::optional<QString>& projectPath() const { return m_projectPath; }
    const std::optional<ProjectStructureCheckResult>& structureResult() const { return m_structureResult; }
    // The reading of the chosen folder that the structure check shows.
    const std::optional<Project>& project() const { return m_project; }
    bool isRunning() const { return m_running; }

    // Texts of the page.
    QString projectPathText() const;      // the path, or "请选择 iOS 或者 Android 工程根目录"
    QString startButtonText() const;      // "开始执行" / "执行中"
    static bool isAlarming(const QString& checkLine);  // shown in red
    bool canStart() const;

    // The user pressed "选择工程目录" (before the picker opens).
    void folderChooserRequested();
    // The user confirmed a folder in the picker.
    void chooseFolder(const QString& path);
    // "开始执行": does nothing unless canStart().
    void start();

Q_SIGNALS:
    void stateChanged();
    // The job has finished (after the finish step); `succeeded` is false after a failure.
    void jobFinished(bool succeeded);

private:
    ExecutionState& m_executionState;
    Analytics& m_analytics;
    AdConfigPackageDownload m_download;
    Logger m_logger;
    std::optional<QString> m_projectPath;
    std::optional<Project> m_project;
    std::optional<ProjectStructureCheckResult> m_structureResult;  // m_project's findings
    bool m_running = false;
};

} // namespace corvane
