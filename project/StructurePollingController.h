#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/WorkerThreads.h"

namespace corvane {

// Re-runs a page's pre-flight check of its project folder until the result is acceptable, so that
// the page follows the user's edits to that folder while it is open.
//
// `start` runs the check once at once; while the delivered result is not acceptable it runs it
// again `interval` after each delivery. Every fresh result goes to `apply` on the interface
// thread. A newer `start` supersedes the older run: each run is tagged with the `generation` its
// start produced, and a run whose tag is no longer current delivers nothing more.
//
// Threads: the controller belongs to the interface thread (start, stop, apply, the generation
// comparisons and the timers all live there). Only `check` runs elsewhere, on a worker thread of
// its own, because checks may block (they read files or start programs). So `check` must not
// touch page objects: capture the folder and settings by value, or hop to the interface thread
// itself. A check that is already running when its run is superseded or the controller goes away
// runs to its end on its worker; its result is dropped.
//
// Releasing the controller stops it; results that arrive afterwards find it gone and are dropped.
template <typename Result>
class StructurePollingController {
public:
    using Check = std::function<Result()>;
    using IsSatisfied = std::function<bool(const Result&)>;
    using Apply = std::function<void(const Result&)>;

    // `initialGeneration` exists so that the wrap-around of the counter can be exercised.
    explicit StructurePollingController(std::chrono::milliseconds interval = std::chrono::seconds(2),
                                        quint64 initialGeneration = 0)
        : m_state(std::make_shared<State>())
    {
        m_state->interval = interval;
        m_state->generation = initialGeneration;
    }

    ~StructurePollingController() { stop(); }

    StructurePollingController(const StructurePollingController&) = delete;
    StructurePollingController& operator=(const StructurePollingController&) = delete;

    void start(Check check, IsSatisfied isSatisfied, Apply apply)
    {
        stop();
        const quint64 run = ++m_state->generation;  // unsigned: wraps to 0 after the largest value
        auto ops = std::make_shared<const Ops>(Ops{std::move(check), std::move(isSatisfied), std::move(apply)});
        runCheck(m_state, run, nullptr, ops);
    }

    // Cancels the polling task, if any. The generation is kept, so an initial pass that is still
    // running will deliver its result (and may start polling again); only a newer start drops it.
    void stop()
    {
        if (m_state->pollingTask) {
            m_state->pollingTask->cancelled = true;
            m_state->pollingTask.reset();
        }
    }

    quint64 generation() const { return m_state->generation; }
    std::chrono::milliseconds interval() const { return m_state->interval; }
    // A polling task exists (it may have ended by itself after an acceptable result).
    bool hasPollingTask() const { return bool(m_state->pollingTask); }

private:
    struct Ops {
        Check check;
        IsSatisfied isSatisfied;
        Apply apply;
    };
    struct PollingTask {
        bool cancelled = false;
    };
    struct State {
        // Timers of the polling tasks hang off this object, so they die with the controller.
        QObject timers;
        std::chrono::milliseconds interval{};
        quint64 generation = 0;
        std::shared_ptr<PollingTask> pollingTask;
    };
    using Weak = std::weak_ptr<State>;

    static bool isCurrent(const std::shared_ptr<State>& state, quint64 run, const std::shared_ptr<PollingTask>& task)
    {
        return state && state->generation == run && !(task && task->cancelled);
    }

    // Runs the check on a worker thread and hands the result to `deliver` on the interface thread.
    // `task` is null for the initial pass, which is never cancelled, only superseded.
    static void runCheck(const std::shared_ptr<State>& state, quint64 run, std::shared_ptr<PollingTask> task,
                         std::shared_ptr<const Ops> ops)
    {
        Weak weak = state;
        auto guard = std::make_shared<WorkerThreads::Guard>();  // the process waits for it before it ends
        std::thread([weak, run, task = std::move(task), ops = std::move(ops), guard = std::move(guard)]() mutable {
            const std::shared_ptr<WorkerThreads::Guard> running = std::move(guard);
            // A check that throws has no result to show; it counts as "not acceptable yet" so
            // that the folder is looked at again, instead of ending the process from a thread.
            std::optional<Result> result;
            try {
                result.emplace(ops->check());
            } catch (...) {
            }
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            QMetaObject::invokeMethod(
                app,
                [weak, run, task, ops, result = std::move(result)] { deliver(weak.lock(), run, task, ops, result); },
                Qt::QueuedConnection);
        }).detach();
    }

    static void deliver(const std::shared_ptr<State>& state, quint64 run, const std::shared_ptr<PollingTask>& task,
                        const std::shared_ptr<const Ops>& ops, const std::optional<Result>& result)
    {
        if (!isCurrent(state, run, task))
            return;
        if (result) {
            ops->apply(*result);
            // `apply` may have started a newer run; look again before going on.
            if (!isCurrent(state, run, task))
                return;
            if (ops->isSatisfied(*result))
                return;  // a polling task that ends by itself stays recorded until the next start/stop
        }
        if (task) {
            schedule(state, run, task, ops);
        } else if (!state->pollingTask) {
            auto polling = std::make_shared<PollingTask>();
            state->pollingTask = polling;
            schedule(state, run, polling, ops);
        }
    }

    static void schedule(const std::shared_ptr<State>& state, quint64 run, const std::shared_ptr<PollingTask>& task,
                         const std::shared_ptr<const Ops>& ops)
    {
        Weak weak = state;
        // A coarse timer may fire up to 5 % early; the next look waits the full interval.
        QTimer::singleShot(state->interval, Qt::PreciseTimer, &state->timers, [weak, run, task, ops] {
            auto alive = weak.lock();
            if (!isCurrent(alive, run, task))
                return;
            runCheck(alive, run, task, ops);
        });
    }

    std::shared_ptr<State> m_state;
};

} // namespace corvane
