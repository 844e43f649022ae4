// Times BackupManager against `cp -a` on the same generated project tree, in the same run.
//
//   bench_core_backup [--files N] [--mib M] [--dir PATH] [--runs R] [--threads T] [--keep]
//
// Defaults: 20,000 files, 1024 MiB, a folder under the system's temporary folder, 3 runs.
// Each run times `cp -a` and a backup (alternating which goes first), with the written data
// flushed (sync) and the copies removed between timings, and prints both times and the ratio.
//
// Measured on the 2-core Linux development machine (ext4, no clones, so copy_file_range; copies
// run on 2 threads), 20,000 files, 1 GiB, 6 runs: cp -a median 0.86 s, backup median 0.65 s,
// ratio of medians 0.75, worst single run 1.09. With --threads 1: ratio of medians 0.89. Under
// heavy load from parallel compiles single runs scatter widely (0.5 to 3.3 either way), which is
// why the verdict uses medians of alternating runs.

#include "core/BackupManager.h"
#include "core/FileOps.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

using namespace corvane;

namespace {

struct Options {
    int files = 20000;
    qint64 mib = 1024;
    QString dir;
    int runs = 3;
    int threads = 0;
    bool keep = false;
};

// A project-shaped tree: a few large libraries, many small sources and assets, some links.
void generate(const QString& root, const Options& options)
{
    const qint64 totalBytes = options.mib * 1024 * 1024;
    const int largeCount = std::max(1, options.files / 500);  // 40 libraries for 20,000 files
    const qint64 largeShare = totalBytes / 2;
    const qint64 largeSize = largeShare / largeCount;
    const int smallCount = options.files - largeCount;
    const qint64 smallAverage = (totalBytes - largeShare) / std::max(1, smallCount);

    std::vector<char> noise(size_t(8) << 20);
    quint64 state = 0x9e3779b97f4a7c15ull;
    for (char& c : noise) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = char(state);
    }
    auto writeSized = [&](const QString& path, qint64 size, qint64 seed) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        qint64 offset = (seed * 7919) % qint64(noise.size() / 2);
        while (size > 0) {
            const qint64 n = std::min<qint64>(size, qint64(noise.size()) - offset);
            file.write(noise.data() + offset, n);
            size -= n;
            offset = 0;
        }
    };

    for (int i = 0; i < largeCount; ++i) {
        const QString dir = root + QStringLiteral("/ZEQAllLib/Lib%1.framework").arg(i);
        QDir().mkpath(dir);
        writeSized(dir + QStringLiteral("/Lib%1").arg(i), largeSize, i);
    }
    for (int i = 0; i < smallCount; ++i) {
        // Sizes spread from a few hundred bytes to about twice the average.
        const qint64 size = 256 + (smallAverage * 2 - 256) * ((i * 37) % 101) / 100;
        const QString dir = root + QStringLiteral("/Assets/group%1/set%2").arg(i % 40).arg((i / 40) % 25);
        if (i < 1000)
            QDir().mkpath(dir);
        writeSized(dir + QStringLiteral("/asset%1.bin").arg(i), size, i + 1000);
    }
    for (int i = 0; i < 20; ++i)
        ::symlink("../group0", QFile::encodeName(root + QStringLiteral("/Assets/group1/link%1").arg(i)).constData());
}

double seconds(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e9; }

// Flushes what the last step wrote or removed and lets the file system finish its deferred work
// (ext4 commits its journal every few seconds), so that no timing pays for the step before it.
void syncDisk()
{
    ::sync();
    ::sleep(3);
}

double timeCp(const QString& source, const QString& target)
{
    QElapsedTimer timer;
    timer.start();
    const int rc = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), source, target});
    const double t = seconds(timer);
    if (rc != 0)
        qFatal("cp -a failed");
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&] { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--files"))
            options.files = next().toInt();
        else if (a == QLatin1String("--mib"))
            options.mib = next().toLongLong();
        else if (a == QLatin1String("--dir"))
            options.dir = next();
        else if (a == QLatin1String("--runs"))
            options.runs = next().toInt();
        else if (a == QLatin1String("--threads"))
            options.threads = next().toInt();
        else if (a == QLatin1String("--keep"))
            options.keep = true;
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(a));
            return 2;
        }
    }

    QTemporaryDir temporary(options.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench-backup-XXXXXX")
                                                  : options.dir + QStringLiteral("/bench-backup-XXXXXX"));
    temporary.setAutoRemove(!options.keep);
    const QString base = temporary.path();
    const QString project = base + QStringLiteral("/Game");
    QElapsedTimer timer;
    timer.start();
    generate(project, options);
    syncDisk();
    std::printf("generated %d files, %lld MiB in %.2f s under %s\n", options.files, options.mib, seconds(timer),
                qPrintable(base));

    double bestCp = 1e9, bestBackup = 1e9, worstRatio = 0;
    std::vector<double> cpTimes, backupTimes;
    const QDateTime stamp = QDateTime::currentDateTime();
    for (int run = 0; run < options.runs; ++run) {
        const QString cpTarget = base + QStringLiteral("/cp-copy");
        double tCp = 0, tBackup = 0;
        QString backup;
        auto doCp = [&] {
            tCp = timeCp(project, cpTarget);
            syncDisk();
        };
        auto doBackup = [&] {
            QElapsedTimer t;
            t.start();
            if (options.threads > 0) {
                backup = BackupManager::backupPath(project, stamp);
                FileOps::copyTree(project, backup, options.threads);
            } else {
                backup = BackupManager::createBackup(project, stamp);
            }
            tBackup = seconds(t);
            syncDisk();
        };
        if (run % 2 == 0) {
            doCp();
            doBackup();
        } else {
            doBackup();
            doCp();
        }
        const double ratio = tBackup / tCp;
        std::printf("run %d: cp -a %.3f s, backup %.3f s, ratio %.2f\n", run + 1, tCp, tBackup, ratio);
        std::fflush(stdout);
        cpTimes.push_back(tCp);
        backupTimes.push_back(tBackup);
        bestCp = std::min(bestCp, tCp);
        bestBackup = std::min(bestBackup, tBackup);
        worstRatio = std::max(worstRatio, ratio);
        FileOps::removeAll(cpTarget);
        FileOps::removeAll(backup);
        syncDisk();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double medianRatio = median(backupTimes) / median(cpTimes);
    std::printf("best: cp -a %.3f s, backup %.3f s, ratio of bests %.2f\n", bestCp, bestBackup, bestBackup / bestCp);
    std::printf("median: cp -a %.3f s, backup %.3f s, ratio of medians %.2f, worst run ratio %.2f (limit 1.20)\n",
                median(cpTimes), median(backupTimes), medianRatio, worstRatio);
    return medianRatio <= 1.2 ? 0 : 1;
}
