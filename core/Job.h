#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <exception>
#include <functional>
#include <type_traits>

#include "core/WorkerThreads.h"

namespace corvane {

// Runs `work` on a new worker thread, then `done` on `context`'s thread with the exception the
// work threw (or null). When `context` is destroyed before the work ends, `done` is skipped but
// the work still runs to its end; the thread cleans itself up.
//
// This is the one job shape of the application: pages raise their flags on the interface thread,
// call runOnWorker, and lower the flags in `done`.
inline QThread* runOnWorker(QObject* context, std::function<void()> work,
                            std::function<void(std::exception_ptr)> done)
{
    auto error = std::make_shared<std::exception_ptr>();
    auto guard = std::make_shared<WorkerThreads::Guard>();  // counted from before the start
    QThread* thread = QThread::create([work = std::move(work), error, guard]() mutable {
        const std::shared_ptr<WorkerThreads::Guard> running = std::move(guard);
        try {
            work();
        } catch (...) {
            *error = std::current_exception();
        }
    });
    QObject::connect(thread, &QThread::finished, context, [done = std::move(done), error] { done(*error); });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

// Runs `fn` on the thread of `context` (the interface thread for page objects) and waits for its
// result. Called on that thread itself, it runs `fn` directly.
template <typename Fn>
auto invokeAndWait(QObject* context, Fn&& fn) -> std::invoke_result_t<Fn>
{
    using R = std::invoke_result_t<Fn>;
    if (QThread::currentThread() == context->thread())
        return fn();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(context, [&] { result = fn(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

// Posts `fn` to the thread of `context` without waiting.
template <typename Fn>
void post(QObject* context, Fn&& fn)
{
    QMetaObject::invokeMethod(context, std::forward<Fn>(fn), Qt::QueuedConnection);
}

} // namespace corvane
