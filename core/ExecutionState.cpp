/*
 * Holds the one process-wide running flag in an instance that is created on first use and never
 * destroyed; setRunning must run on the application thread and signals only real changes.
 */
#include "ExecutionState.h"

#include <QCoreApplication>
#include <QThread>

namespace corvane {

ExecutionState& ExecutionState::shared()
{
    static ExecutionState* instance = new ExecutionState();  // lives as long as the process
    return *instance;
}

void ExecutionState::setRunning(bool running)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    if (m_running == running)
        return;
    m_running = running;
    Q_EMIT isRunningChanged(running);
}

} // namespace corvane
