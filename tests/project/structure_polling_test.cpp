/*
 * The tests drive StructurePollingController<CheckResult> from the test thread, pumping the event
 * loop with spinUntil and spinFor while each check runs elsewhere. Every test starts a run with a
 * check function, the isValid acceptance predicate and an apply callback, then inspects what was
 * applied, how often the check ran, the generation counter and whether a polling task handle
 * exists. ScriptedCheck supplies checks that turn acceptable at a chosen call number and record
 * whether they ran on the application's main thread. Gate holds a check blocked, so a newer start,
 * stop or destruction of the controller can overlap it in a fixed order.
 */
#include "project/StructurePollingController.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::spinFor;
using corvane::test::spinUntil;

namespace {

struct CheckResult {
    int value = 0;
    bool isValid = false;
};

// A check whose answers come from a script; counts its calls and remembers on which thread it ran.
struct ScriptedCheck {
    // Held through a shared pointer so the lambda returned by fn() and the test read the same
    // counter after the controller has taken its own copy of the function.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> ranOnInterfaceThread = std::make_shared<std::atomic<bool>>(false);
    // Call number (from 1) from which the result is valid; 0 = never.
    int validFrom = 0;

    std::function<CheckResult()> fn() const
    {
        auto callsRef = calls;
        auto uiRef = ranOnInterfaceThread;
        int from = validFrom;
        // The main thread is looked up once, here, so the lambda compares against it wherever it
        // later runs; this needs a QCoreApplication instance to exist.
        QThread* ui = QCoreApplication::instance()->thread();
        return [callsRef, uiRef, from, ui] {
            if (QThread::currentThread() == ui)
                uiRef->store(true);
            // Pre-increment makes the first call n = 1: with validFrom = 3, calls 1 and 2 return
            // invalid and call 3 returns valid; with validFrom = 0 the from > 0 guard keeps every
            // result invalid.
            const int n = ++*callsRef;
            return CheckResult{n, from > 0 && n >= from};
        };
    }
};

// Blocks the check until the test opens it, to overlap runs deterministically.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Set before taking the lock, so the test can spin until the check has really started and is
    // about to block.
    std::atomic<bool> entered{false};
    void wait()
    {
        entered = true;
        std::unique_lock lock(mutex);
        // The predicate form copes with spurious wakeups and with a release() that happened before
        // wait() was reached.
        cv.wait(lock, [this] { return open; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        // open is changed under the mutex, so a waiter cannot test the predicate, miss the change
        // and then sleep forever.
        open = true;
        cv.notify_all();
    }
};

auto isValid = [](const CheckResult& r) { return r.isValid; };

} // namespace

TEST(StructurePolling, AcceptableFirstResultIsDeliveredOnceAndStartsNoPolling)
{
    StructurePollingController<CheckResult> controller(20ms);
    ScriptedCheck check;
    check.validFrom = 1;
    QList<int> delivered;
    // The flag is combined with &=, so a single delivery off the main thread leaves it false for
    // good.
    bool appliedOnInterfaceThread = true;
    controller.start(check.fn(), isValid, [&](const CheckResult& r) {
        appliedOnInterfaceThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        delivered.append(r.value);
    });
    ASSERT_TRUE(spinUntil([&] { return !delivered.isEmpty(); }));
    // 150 ms spans about seven 20 ms intervals, long enough for any unwanted repeat check or
    // delivery to show up.
    spinFor(150);  // several intervals
    EXPECT_EQ(delivered, QList<int>{1});
    EXPECT_EQ(check.calls->load(), 1);
    EXPECT_FALSE(controller.hasPollingTask());
    EXPECT_TRUE(appliedOnInterfaceThread);
    EXPECT_FALSE(check.ranOnInterfaceThread->load()) << "a check that blocks must not run on the interface thread";
}

TEST(StructurePolling, UnacceptableResultIsCheckedAgainUntilAcceptableAndTheLastIsDeliveredToo)
{
    StructurePollingController<CheckResult> controller(30ms);
    ScriptedCheck check;
    check.validFrom = 3;
    QList<int> delivered;
    QList<qint64> deliveredAt;
    QElapsedTimer clock;
    clock.start();
    controller.start(check.fn(), isValid, [&](const CheckResult& r) {
        delivered.append(r.value);
        deliveredAt.append(clock.elapsed());
    });
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 3; }));
    // Unlike a run accepted on its first check, a run that had to repeat keeps its polling task
    // handle after its loop has finished.
    EXPECT_TRUE(controller.hasPollingTask());  // the loop ended by itself; its handle stays
    spinFor(200);
    EXPECT_EQ(delivered, (QList<int>{1, 2, 3}));
    EXPECT_EQ(check.calls->load(), 3);
    // Each repeat waits the interval after the previous delivery.
    EXPECT_GE(deliveredAt[1] - deliveredAt[0], 29);
    // 29 rather than 30 tolerates a millisecond of timer rounding while still proving that each
    // repeat waited the interval.
    EXPECT_GE(deliveredAt[2] - deliveredAt[1], 29);
    EXPECT_FALSE(check.ranOnInterfaceThread->load());
}

TEST(StructurePolling, NewerStartDropsTheOlderRunsResultAndCancelsItsPolling)
{
    StructurePollingController<CheckResult> controller(20ms);
    Gate gate;
    QList<int> delivered;
    auto apply = [&](const CheckResult& r) { delivered.append(r.value); };

    // Run 1: its first check is still running when run 2 starts.
    controller.start([&gate] { gate.wait(); return CheckResult{100, false}; }, isValid, apply);
    // Run 2 is only started once run 1's check is blocked inside the gate, so the two runs
    // overlap.
    ASSERT_TRUE(spinUntil([&] { return gate.entered.load(); }));
    ScriptedCheck second;
    second.validFrom = 1;
    controller.start(second.fn(), isValid, apply);
    // Each start raises the generation by one, so two starts give 2.
    EXPECT_EQ(controller.generation(), 2u);
    ASSERT_TRUE(spinUntil([&] { return !delivered.isEmpty(); }));
    // The gate opens only after run 2 has delivered, so run 1's stale {100, false} result comes
    // back later and has to be dropped.
    gate.release();
    spinFor(150);
    EXPECT_EQ(delivered, QList<int>{1}) << "the superseded run must deliver nothing";

    // A run that is already polling stops when a newer start comes.
    delivered.clear();
    ScriptedCheck polling;  // never valid
    controller.start(polling.fn(), isValid, apply);
    ASSERT_TRUE(spinUntil([&] { return delivered.size() >= 2; }));
    ASSERT_TRUE(controller.hasPollingTask());
    controller.start([&] { return CheckResult{-1, true}; }, isValid, apply);
    ASSERT_TRUE(spinUntil([&] { return delivered.contains(-1); }));
    const int pollingCalls = polling.calls->load();
    spinFor(150);
    EXPECT_EQ(delivered.last(), -1);
    // The polling check may already be in flight when the newer start arrives, which allows one
    // extra call.
    EXPECT_LE(polling.calls->load(), pollingCalls + 1);  // at most the check that was in flight
    EXPECT_EQ(delivered.count(-1), 1);
    EXPECT_FALSE(controller.hasPollingTask());
}

TEST(StructurePolling, ReleasingTheControllerStopsDelivery)
{
    QList<int> delivered;
    auto apply = [&](const CheckResult& r) { delivered.append(r.value); };

    // While polling.
    ScriptedCheck never;
    {
        StructurePollingController<CheckResult> controller(20ms);
        controller.start(never.fn(), isValid, apply);
        ASSERT_TRUE(spinUntil([&] { return delivered.size() >= 2; }));
    }
    const qsizetype before = delivered.size();
    const int callsBefore = never.calls->load();
    // The controller left scope while it was polling; from then on nothing more may be applied.
    spinFor(200);
    EXPECT_EQ(delivered.size(), before);
    EXPECT_LE(never.calls->load(), callsBefore + 1);

    // While the first check is still running.
    delivered.clear();
    Gate gate;
    {
        StructurePollingController<CheckResult> controller(20ms);
        controller.start([&gate] { gate.wait(); return CheckResult{7, true}; }, isValid, apply);
        ASSERT_TRUE(spinUntil([&] { return gate.entered.load(); }));
    }
    // The controller was destroyed while its check was blocked; releasing now lets that check
    // return {7, true} with nobody left to accept it.
    gate.release();
    spinFor(150);
    EXPECT_TRUE(delivered.isEmpty());
}

TEST(StructurePolling, StopCancelsPollingButKeepsTheGeneration)
{
    StructurePollingController<CheckResult> controller(20ms);
    ScriptedCheck never;
    QList<int> delivered;
    controller.start(never.fn(), isValid, [&](const CheckResult& r) { delivered.append(r.value); });
    ASSERT_TRUE(spinUntil([&] { return delivered.size() >= 2; }));
    controller.stop();
    EXPECT_FALSE(controller.hasPollingTask());
    // stop() cancels the polling without counting as a start, so the generation stays at 1.
    EXPECT_EQ(controller.generation(), 1u);
    const qsizetype before = delivered.size();
    spinFor(150);
    EXPECT_EQ(delivered.size(), before);
}

TEST(StructurePolling, GenerationWrapsToZeroAndTheWrappedRunStillDelivers)
{
    // The second argument seeds the generation; seeded with the largest quint64, the first start
    // wraps the unsigned counter to 0.
    StructurePollingController<CheckResult> controller(20ms, std::numeric_limits<quint64>::max());
    ScriptedCheck check;
    check.validFrom = 2;
    QList<int> delivered;
    controller.start(check.fn(), isValid, [&](const CheckResult& r) { delivered.append(r.value); });
    EXPECT_EQ(controller.generation(), 0u);
    ASSERT_TRUE(spinUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered, (QList<int>{1, 2}));
    // This start uses a no-op apply only to show that the wrapped counter keeps counting from 0 to
    // 1.
    controller.start(check.fn(), isValid, [](const CheckResult&) {});
    EXPECT_EQ(controller.generation(), 1u);
}

TEST(StructurePolling, ACheckThatThrowsIsRetriedInsteadOfEndingTheProcess)
{
    StructurePollingController<CheckResult> controller(20ms);
    auto calls = std::make_shared<std::atomic<int>>(0);
    QList<int> delivered;
    controller.start(
        [calls] {
            const int n = ++*calls;
            if (n < 3)
                throw std::runtime_error("folder vanished for a moment");
            return CheckResult{n, true};
        },
        isValid, [&](const CheckResult& r) { delivered.append(r.value); });
    ASSERT_TRUE(spinUntil([&] { return !delivered.isEmpty(); }));
    spinFor(100);
    EXPECT_EQ(delivered, QList<int>{3});
    EXPECT_EQ(calls->load(), 3);
}
