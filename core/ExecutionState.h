#pragma once

#include <QObject>

namespace corvane {

// The one application-wide flag that says a job is running. Only the interface thread writes
// it; the main window locks page switching and the quit handler asks first while it is set.
class ExecutionState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning WRITE setRunning NOTIFY isRunningChanged)
public:
    static ExecutionState& shared();

    bool isRunning() const { return m_running; }
    void setRunning(bool running);

Q_SIGNALS:
    void isRunningChanged(bool running);

private:
    ExecutionState() = default;
    bool m_running = false;
};

} // namespace corvane
