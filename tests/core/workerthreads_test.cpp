#include "core/Job.h"
#include "core/WorkerThreads.h"

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace corvane;

namespace {

// A worker that is still running when its page object goes away keeps being counted until its
// work ends; the wait keeps the interface thread's events flowing, so a worker that asks the
// interface thread something (a prompt, a log write) is answered instead of deadlocking.
TEST(WorkerThreads, WaitingOnTheInterfaceThreadAnswersWorkersThatAskIt)
{
    ASSERT_EQ(WorkerThreads::running(), 0);
    std::atomic<bool> answered = false;
    {
        QObject page;
        runOnWorker(
            &page,
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                answered = invokeAndWait(qApp, [] { return true; });
            },
            [](std::exception_ptr) {});
        EXPECT_EQ(WorkerThreads::running(), 1);
    }
    EXPECT_TRUE(WorkerThreads::waitForAll(20000));
    EXPECT_TRUE(answered);
    EXPECT_EQ(WorkerThreads::running(), 0);
}

TEST(WorkerThreads, TheWaitEndsAtItsTimeOutWhileAWorkerStillRuns)
{
    std::atomic<bool> release = false;
    QObject page;
    runOnWorker(
        &page,
        [&] {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        },
        [](std::exception_ptr) {});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(WorkerThreads::waitForAll(150));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
    release = true;
    EXPECT_TRUE(WorkerThreads::waitForAll(20000));
}

} // namespace
