// A worker thread writes 100,000 log lines at full speed into a shown log console. Reports the
// longest time the interface thread left an event waiting and the peak memory of the process.
// Fails (exit 1) when a stall reaches 100 ms or the peak passes 300 MB.
//
// Stalls are measured two ways: the gap between ticks of a 2 ms timer on the interface thread,
// and the delay of events that a probe thread posts every 2 ms.
#include "app/shell/LogConsoleModel.h"
#include "app/ui/LogConsoleView.h"
#include "core/Logger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>

using namespace corvane;

namespace {
constexpr int kLines = 100000;
constexpr qint64 kMaxStallMs = 100;
constexpr long kMaxRssMb = 300;

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;  // kilobytes on Linux
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    Logger logger;
    LogConsoleView console(logger, QStringLiteral("运行日志"), QString(), nullptr);
    console.resize(1000, 640);
    console.show();
    QApplication::processEvents();

    QElapsedTimer clock;
    clock.start();

    // Interface-thread ticks.
    qint64 lastTick = clock.elapsed();
    qint64 longestTickGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestTickGap = std::max(longestTickGap, now - lastTick);
        lastTick = now;
    });
    ticker.start(2);

    // Events posted from another thread.
    std::atomic<bool> stop{false};
    qint64 longestPostDelay = 0;
    QThread* probe = QThread::create([&] {
        while (!stop) {
            const qint64 sent = clock.elapsed();
            QMetaObject::invokeMethod(
                &console, [&, sent] { longestPostDelay = std::max(longestPostDelay, clock.elapsed() - sent); },
                Qt::QueuedConnection);
            QThread::msleep(2);
        }
    });
    probe->start();

    qint64 writeMs = 0;
    QThread* writer = QThread::create([&] {
        const qint64 start = clock.elapsed();
        for (int i = 0; i < kLines; ++i) {
            switch (i % 4) {
            case 0: logger.info(QStringLiteral("编译文件 %1 / %2").arg(i).arg(kLines), QStringLiteral("ARCHIVE")); break;
            case 1: logger.appendRaw(QStringLiteral("CompileC /tmp/build/Objects-normal/arm64/File%1.o (in target 'Unity-iPhone')").arg(i)); break;
            case 2: logger.warn(QStringLiteral("⚠️ warning line %1").arg(i), QStringLiteral("SYNC")); break;
            default: logger.appendRaw(QStringLiteral("line %1\nwith a second line").arg(i)); break;
            }
        }
        writeMs = clock.elapsed() - start;
    });
    const qint64 started = clock.elapsed();
    writer->start();

    // Wait until every line is shown and the console has scrolled to the last one.
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (writer->isFinished() && console.model()->rowCount() == kLines && !console.model()->scrollPending())
            QTimer::singleShot(500, &app, &QApplication::quit);  // let the last scroll animate
        else
            return;
        done.stop();
    });
    done.start(20);
    app.exec();
    const qint64 shownMs = clock.elapsed() - started;

    stop = true;
    probe->wait();
    writer->wait();
    delete probe;
    delete writer;

    const long rss = peakRssMb();
    const qint64 stall = std::max(longestTickGap, longestPostDelay);
    std::printf("lines: %d\n", kLines);
    std::printf("writer finished after: %lld ms\n", static_cast<long long>(writeMs));
    std::printf("all lines shown and scrolled after: %lld ms\n", static_cast<long long>(shownMs - 500));
    std::printf("console scrolls: %d\n", console.scrollCount());
    std::printf("longest gap between 2 ms ticks: %lld ms\n", static_cast<long long>(longestTickGap));
    std::printf("longest delay of a posted event: %lld ms\n", static_cast<long long>(longestPostDelay));
    std::printf("peak RSS: %ld MB\n", rss);
    const bool ok = stall < kMaxStallMs && rss < kMaxRssMb;
    std::printf("%s (limits: stall < %lld ms, RSS < %ld MB)\n", ok ? "OK" : "FAILED", static_cast<long long>(kMaxStallMs), kMaxRssMb);
    return ok ? 0 : 1;
}
