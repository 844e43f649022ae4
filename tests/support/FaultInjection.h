#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/resource.h>

namespace corvane::test {

// Lowers the largest file this process may write for the life of the object: a write beyond it
// fails (EFBIG), as a copy fails in its middle on a full disk, without leaving the test process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit m_old;
    void (*m_oldHandler)(int);
};

// Runs programs with the fault injector (tests/support/faultinject) preloaded: it counts the
// file-system calls that change something, in all processes of the run (children included), and
// kills the run or fills the disk at a chosen one.
struct FaultPlan {
    enum class Kind { count, kill, noSpace };
    Kind kind = Kind::count;
    qint64 at = 0;          // the call (1-based) that is killed, or the first that finds the disk full
    QString prefix;         // count only calls on paths under this folder (empty: every path)
    bool trace = false;     // record every counted call
};

// A plan that kills the run at its `point`th counted call.
FaultPlan killAt(qint64 point);

struct FaultRun {
    int exitCode = -1;
    bool killed = false;    // ended by SIGKILL (the injected kill)
    QString out;
    QString err;
    qint64 points = 0;      // counted calls
    QStringList trace;      // "<n> <pid> <program> <call> <path>" per counted call, when asked for
};

QString faultInjectorLibrary();

FaultRun runWithFaults(const QString& program, const QStringList& arguments, QProcessEnvironment environment,
                       const FaultPlan& plan, int timeoutMs = 120000);

// The counted call of a trace line, split.
struct TracedCall {
    qint64 number = 0;
    QString program;    // the process's name (/proc/self/comm)
    QString call;
    QString path;
};
QList<TracedCall> parseTrace(const QStringList& trace);

// A tree as a user would compare it: relative path -> kind, permission bits and content (a file's
// SHA-256, a link's target text; a folder its mode). Links are never followed.
using TreeState = QMap<QString, QByteArray>;
TreeState treeState(const QString& root);
// The first difference of two states, for failure messages; empty when equal.
QString treeDifference(const TreeState& expected, const TreeState& actual);

// Whether an injected kill ended a corvane-cli job run: the job's own process, or one of its
// children (unzip, ruby), after which the job fails with its "执行失败：" line.
bool killEndedJob(const FaultRun& run);

// The points of a kill sweep: every call 1..total when CORVANE_FAULT_EVERY_POINT is set (the
// reports' full sweeps), else `sample`.
QList<qint64> everyPointOr(qint64 total, const QList<qint64>& sample);

// Whether a saved file is "the new one" `b`: the same size and lines (a torn write is a prefix of it
// and shorter). Saves that add Xcode objects draw random identifiers, so two complete runs differ in
// bytes, never in size.
bool sameShape(const QByteArray& a, const QByteArray& b);

// `count` points spread evenly over [first, last], both ends included, without repeats.
QList<qint64> spreadPoints(qint64 first, qint64 last, int count);

// A small file system of its own (a tmpfs in a private mount namespace) for disk-full runs, where
// the machine allows it (root, or unprivileged user namespaces).
class SmallDisk {
public:
    // Whether a tmpfs can be mounted here; the answer is kept.
    static bool available();

    // Copies `seed` (a folder) onto a fresh tmpfs mounted at `diskDir`, leaves `freeBytes` free on
    // it, runs the program (whose paths refer to `diskDir`) and copies what the disk holds
    // afterwards to `afterDir` (links and modes kept). The mount goes away with the run.
    static FaultRun run(const QString& seed, const QString& diskDir, qint64 freeBytes, const QString& afterDir,
                        const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                        int timeoutMs = 120000);
};

// Bytes a tree takes on disk (allocated blocks of its files), for sizing a small disk.
qint64 diskUsage(const QString& root);

} // namespace corvane::test
