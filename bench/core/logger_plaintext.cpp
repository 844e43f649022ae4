// Measures Logger::plainText over a large log (the copy and export buttons build it on the
// interface thread, so it must stay well under a frame budget of a second).
#include "core/Logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

using namespace corvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    Logger logger;
    for (int i = 0; i < entries; ++i) {
        if (i % 3 == 0)
            logger.appendRaw(QStringLiteral("raw child output line ") + QString::number(i));
        else
            logger.log(QStringLiteral("正在同步文件 ZEQAllLib/Sources/File") + QString::number(i) + QStringLiteral(".m"),
                       i % 7 == 0 ? LogLevel::warn : LogLevel::info, QStringLiteral("SYNC"));
    }
    qint64 best = -1;
    qsizetype size = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        const QString text = logger.plainText();
        const qint64 ns = timer.nsecsElapsed();
        size = text.size();
        if (best < 0 || ns < best)
            best = ns;
    }
    std::printf("plainText of %d entries: %.1f ms (best of 5, %lld characters); budget 200 ms\n", entries,
                best / 1e6, static_cast<long long>(size));
    return best < 200'000'000 ? 0 : 1;
}
