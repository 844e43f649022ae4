#pragma once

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

// The Cocos encrypted-resources import page without widgets: the chosen project, its pre-flight
// check (re-run every two seconds until it passes, so the page follows the user's edits), the
// engine generation detected from the project, the page's log and the import job.
//
// Everything here belongs to the interface thread. The import runs on a worker thread; the page
// learns its end through `runningChanged(false)` and `finished`.
class CocosEncryptionPageModel : public QObject {
    Q_OBJECT
public:
    // The import itself: project root, game_resources folder, generation, the page's log. Runs on
    // the worker thread and throws on failure. The default runs CocosEncryptionExecutor.
    using ImportFn = std::function<void(const QString& projectRoot, const QString& gameResources,
                                        CocosEngineVersion engineVersion, Logger& logger)>;

    static QString pageName() { return QStringLiteral("Cocos解密"); }
    // What the project lock calls the import while it runs.
    static QString jobName() { return QStringLiteral("Cocos 解密"); }
    static QString title() { return QStringLiteral("Cocos 加密资源导入"); }
    static QString hintText() { return QStringLiteral("请将 game_resources 放在工程根目录，解密库会自动导入"); }
    static QString chooseFolderText() { return QStringLiteral("选择工程目录"); }
    static QString checkPanelTitle() { return QStringLiteral("工程结构检查"); }
    static QString noFolderText() { return QStringLiteral("请选择工程目录"); }
    static QString startText() { return QStringLiteral("开始执行"); }
    static QString logTitle() { return QStringLiteral("运行日志"); }

    CocosEncryptionPageModel(ExecutionState& executionState, Analytics& analytics,
                             std::chrono::milliseconds pollingInterval = std::chrono::seconds(2),
                             QObject* parent = nullptr);
    ~CocosEncryptionPageModel() override;

    const std::optional<QString>& projectPath() const { return m_projectPath; }
    const std::optional<ProjectStructureCheckResult>& structureResult() const { return m_structureResult; }
    // The reading of the chosen folder that the last check delivered.
    const std::optional<Project>& project() const { return m_project; }
    CocosEngineVersion engineVersion() const { return m_engineVersion; }
    bool isRunning() const { return m_running; }
    Logger& logger() const { return *m_logger; }

    // The start button's rule: a valid check result and no import of this page running.
    bool canStart() const;
    // The folder button is usable while no import runs.
    bool canChooseFolder() const { return !m_running; }

    // The user asked for the folder picker (reported before it is shown).
    void beginChooseFolder();
    // The user picked `path`: the log starts over, the generation is detected anew and the check
    // starts polling. (Cancelling the picker simply does not call this.)
    void chooseFolder(const QString& path);
    // Starts the import when canStart() holds and no other job runs; returns whether it started.
    bool start();

    // For tests and other hosts of the page: replaces the import.
    void setImportFn(ImportFn importFn) { m_import = std::move(importFn); }
    bool isPolling() const { return m_polling.hasPollingTask(); }

Q_SIGNALS:
    void projectPathChanged();
    void structureResultChanged();
    void runningChanged(bool running);
    // The import ended (its verdict line is in the log).
    void finished(bool success);

private:
    // One pass of the polled check: the folder's reading and the check made on it.
    struct CheckedProject {
        Project project;
        ProjectStructureCheckResult result;
    };

    void startPolling();

    ExecutionState& m_executionState;
    Analytics& m_analytics;
    // Shared with a running import, which may outlive the page when the application is forced to
    // quit; the log is released on its own thread once neither needs it.
    std::shared_ptr<Logger> m_logger;
    std::optional<QString> m_projectPath;
    std::optional<Project> m_project;
    std::optional<ProjectStructureCheckResult> m_structureResult;
    CocosEngineVersion m_engineVersion = CocosEngineVersion::v3x;
    bool m_running = false;
    ImportFn m_import;
    StructurePollingController<CheckedProject> m_polling;
};

} // namespace corvane
