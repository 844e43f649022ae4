#pragma once

#include "app/shell/ToolMode.h"
#include "core/ScriptRunner.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace corvane {

class Analytics;
class ExecutionState;

// The main window's state and rules, without widgets: the selected page, the page-switch lock,
// the missing-dependency alert, the usage guide flag and the texts the header shows.
class ContentViewModel : public QObject {
    Q_OBJECT
public:
    // Answers what the project-editing scripts would miss: Ruby, or what CORVANE_XCODEPROJ names
    // (our layer, or the xcodeproj gem). Runs on a worker thread.
    using GemCheck = std::function<MissingDependency()>;

    // `beep` sounds when a page switch is refused; `gemCheck` defaults to the real Ruby test
    // (ScriptRunner::missingDependency).
    ContentViewModel(ExecutionState& executionState, Analytics& analytics, std::function<void()> beep,
                     GemCheck gemCheck = {}, QObject* parent = nullptr);

    ToolMode mode() const { return m_mode; }
    // Refused (with a beep) while a job runs; re-selecting the current page changes nothing.
    // Returns whether `mode` is the selected page afterwards.
    bool selectMode(ToolMode mode);

    // The window was shown. The first call starts the dependency check in the background and
    // reports the visit of the current page; later calls do nothing.
    void windowShown();
    bool dependencyCheckRunning() const { return m_checkRunning; }

    const std::optional<QString>& missingGemAlert() const { return m_missingGemAlert; }
    void dismissMissingGemAlert();
    static QString missingGemMessage(const QString& gem);
    // The alert's text for what is missing (empty for none).
    static QString missingDependencyMessage(MissingDependency missing);

    bool showOverallGuide() const { return m_showOverallGuide; }
    void setShowOverallGuide(bool show);

    ExecutionState& executionState() const { return m_executionState; }
    Analytics& analytics() const { return m_analytics; }
    bool isLocked() const;
    QString statusText() const;
    // Side-bar entries other than the selected one fade while the lock holds.
    double entryOpacity(ToolMode mode) const;

    // "v" + short version + " (" + build + ")", each missing part shown as an en dash.
    static QString versionLabel(const QString& shortVersion, const QString& buildNumber);

    static QString lockedStatusText();
    static QString idleStatusText();

Q_SIGNALS:
    void modeChanged(corvane::ToolMode mode);
    void missingGemAlertChanged();
    void showOverallGuideChanged(bool show);
    // The lock was raised or lowered (status line and side-bar opacity follow it).
    void lockChanged(bool locked);

private:
    ExecutionState& m_executionState;
    Analytics& m_analytics;
    std::function<void()> m_beep;
    GemCheck m_gemCheck;
    ToolMode m_mode = ToolMode::sdkUpdate;
    std::optional<QString> m_missingGemAlert;
    bool m_showOverallGuide = false;
    bool m_shown = false;
    bool m_checkRunning = false;
};

} // namespace corvane
