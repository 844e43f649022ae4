/*
 * Keeps one process-wide count of running workers behind a mutex: each Guard raises it when
 * constructed and lowers it when destroyed, then wakes any waiter. waitForAll checks that count at
 * least every 20 ms until it reaches zero or the deadline passes, delivering the interface
 * thread's events between checks. finish builds on waitForAll to skip static destructors when
 * workers outlast the timeout.
 */
#include "WorkerThreads.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace corvane {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// Never destroyed: workers may still leave while the process exits.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

} // namespace

WorkerThreads::Guard::Guard()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.running;
}

WorkerThreads::Guard::~Guard()
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        --r.running;
    }
    // Notified after the lock is released, so a woken waiter does not at once block on the mutex
    // still held here.
    r.idle.notify_all();
}

int WorkerThreads::running()
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.running;
}

bool WorkerThreads::waitForAll(int timeoutMs)
{
    Registry& r = registry();
    QCoreApplication* app = QCoreApplication::instance();
    const bool onInterfaceThread = app && QThread::currentThread() == app->thread();
    QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    std::unique_lock lock(r.mutex);
    while (r.running > 0) {
        if (deadline.hasExpired())
            return false;
        if (onInterfaceThread) {
            lock.unlock();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            lock.lock();
        }
        // The 20 ms bound makes the loop check the deadline again, and deliver events again on the
        // interface thread, even when no notification arrives.
        r.idle.wait_for(lock, std::chrono::milliseconds(20), [&] { return r.running == 0; });
    }
    return true;
}

int WorkerThreads::finish(int status, int timeoutMs)
{
    if (!waitForAll(timeoutMs)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace corvane
