/*
 * Runs programs under the preloaded fault injector and reads back how many file-system calls they
 * made, together with an optional per-call trace. The injector is configured only through
 * environment variables and reports through files in a temporary folder. Helpers snapshot and
 * compare folder trees, choose kill points for sweeps and judge torn saves. SmallDisk runs a
 * program on a tmpfs of a chosen free space inside a private mount namespace and copies the result
 * out.
 */
#include "FaultInjection.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {

namespace {

// Waits for a started run (killing it after `timeoutMs`) and fills in how it ended and what it printed.
void collectRun(QProcess& process, int timeoutMs, FaultRun& run)
{
    // A timed-out run is killed here too and so also ends as CrashExit. It therefore reports
    // killed with exit code -1, and err begins with "timed out".
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = QStringLiteral("timed out\n");
    }
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = run.killed ? -1 : process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
}

} // namespace

QString faultInjectorLibrary()
{
    // The library path is fixed at build time through the CORVANE_FAULTINJECT_LIBRARY macro.
    return QStringLiteral(CORVANE_FAULTINJECT_LIBRARY);
}

FaultRun runWithFaults(const QString& program, const QStringList& arguments, QProcessEnvironment environment,
                       const FaultPlan& plan, int timeoutMs)
{
    // The counter and trace files live in a folder that is removed when this function returns, so
    // both are read before it returns.
    QTemporaryDir state;
    const QString counter = state.filePath(QStringLiteral("counter"));
    const QString trace = state.filePath(QStringLiteral("trace"));
    const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
    // The injector goes first in LD_PRELOAD so its wrappers sit in front of any library that is
    // already preloaded.
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       preload.isEmpty() ? faultInjectorLibrary() : faultInjectorLibrary() + QLatin1Char(':') + preload);
    // A sanitized program refuses a library that comes before its runtime unless told otherwise.
    const QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan.isEmpty() ? QStringLiteral("verify_asan_link_order=0") : asan + QStringLiteral(":verify_asan_link_order=0"));
    environment.insert(QStringLiteral("CORVANE_FAULT_COUNTER"), counter);
    if (!plan.prefix.isEmpty())
        environment.insert(QStringLiteral("CORVANE_FAULT_PREFIX"), plan.prefix);
    if (plan.trace)
        environment.insert(QStringLiteral("CORVANE_FAULT_TRACE"), trace);
    // A count plan sets neither kill nor disk-full variable, so the injector only counts.
    if (plan.kind == FaultPlan::Kind::kill)
        environment.insert(QStringLiteral("CORVANE_FAULT_KILL_AT"), QString::number(plan.at));
    if (plan.kind == FaultPlan::Kind::noSpace)
        environment.insert(QStringLiteral("CORVANE_FAULT_ENOSPC_AT"), QString::number(plan.at));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    FaultRun run;
    if (!process.waitForStarted(30000)) {
        run.err = process.errorString();
        return run;
    }
    collectRun(process, timeoutMs, run);
    const QByteArray count = readFile(counter);
    // The counter file holds the count as its first 8 bytes in this machine's byte order. A
    // shorter or missing file leaves points at 0.
    if (count.size() >= 8) {
        quint64 value = 0;
        memcpy(&value, count.constData(), sizeof value);
        run.points = qint64(value);
    }
    if (plan.trace)
        run.trace = QString::fromUtf8(readFile(trace)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

QList<TracedCall> parseTrace(const QStringList& trace)
{
    QList<TracedCall> calls;
    for (const QString& line : trace) {
        // The pid field (parts[1]) is dropped. Everything after the call is joined again, so a
        // path with spaces survives, and lines of fewer than five fields are skipped.
        const QStringList parts = line.split(QLatin1Char(' '));
        if (parts.size() < 5)
            continue;
        calls.append({parts[0].toLongLong(), parts[2], parts[3], parts.mid(4).join(QLatin1Char(' '))});
    }
    return calls;
}

TreeState treeState(const QString& root)
{
    TreeState state;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat is used so a link is described itself and never followed. An entry that vanished
        // during the walk is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // Permission bits are kept as octal text, for example "644" or "755", so setuid and sticky
        // bits count as well.
        const QByteArray mode = QByteArray::number(st.st_mode & 07777, 8);
        QByteArray value;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            // A failed readlink leaves an empty target, giving just "link ".
            value = "link " + QByteArray(target, n < 0 ? 0 : int(n));
        } else if (S_ISDIR(st.st_mode)) {
            value = "dir " + mode;
        } else {
            value = "file " + mode + ' ' + QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        }
        state.insert(base.relativeFilePath(path), value);
    }
    return state;
}

QString treeDifference(const TreeState& expected, const TreeState& actual)
{
    // QMap keeps keys sorted, so the first difference by path is reported. Missing and changed
    // entries are checked before extra ones.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!actual.contains(it.key()))
            return QStringLiteral("missing: ") + it.key();
        if (actual.value(it.key()) != it.value())
            return QStringLiteral("differs: ") + it.key() + QStringLiteral(" (") + QString::fromUtf8(it.value()) + QStringLiteral(" / ")
                + QString::fromUtf8(actual.value(it.key())) + QStringLiteral(")");
    }
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (!expected.contains(it.key()))
            return QStringLiteral("extra: ") + it.key();
    return QString();
}

FaultPlan killAt(qint64 point)
{
    FaultPlan plan;
    plan.kind = FaultPlan::Kind::kill;
    plan.at = point;
    return plan;
}

bool killEndedJob(const FaultRun& run)
{
    // A job that survives a child's kill prints its failure line and exits with 1. Both outcomes
    // therefore count as ended by the kill.
    return run.killed || (run.exitCode == 1 && run.out.contains(QStringLiteral("执行失败：")));
}

QList<qint64> everyPointOr(qint64 total, const QList<qint64>& sample)
{
    // Any non-zero integer value turns on the full sweep. An unset or non-numeric value gives 0
    // and keeps the sample.
    if (!qEnvironmentVariableIntValue("CORVANE_FAULT_EVERY_POINT"))
        return sample;
    QList<qint64> points;
    for (qint64 n = 1; n <= total; ++n)
        points.append(n);
    return points;
}

bool sameShape(const QByteArray& a, const QByteArray& b)
{
    // Only the last two bytes are compared, so content that differs earlier still matches when
    // size and line count agree.
    return a.size() == b.size() && a.count('\n') == b.count('\n') && a.endsWith(b.right(2));
}

QList<qint64> spreadPoints(qint64 first, qint64 last, int count)
{
    QList<qint64> points;
    if (last < first || count <= 0)
        return points;
    if (count == 1 || last == first)
        return {first};
    for (int i = 0; i < count; ++i) {
        // Integer division rounds down. For example, first 1, last 3 and count 5 give 1, 1, 2, 2,
        // 3; the repeats are dropped, leaving 1, 2, 3.
        const qint64 point = first + (last - first) * i / (count - 1);
        if (points.isEmpty() || points.last() != point)
            points.append(point);
    }
    return points;
}

namespace {

QStringList unshareArguments()
{
    // As root a private mount namespace is enough; otherwise a user namespace makes us its root.
    return ::geteuid() == 0 ? QStringList{QStringLiteral("-m")} : QStringList{QStringLiteral("-r"), QStringLiteral("-m")};
}

// Arguments: $1 seed, $2 mount point, $3 bytes to leave free, $4 result folder, $5 tmpfs size,
// then the command. The filler takes up all but the wanted free space, and it is removed before
// copying so the result shows only the program's files. The program's status is passed through.
const char* kSmallDiskScript = R"(
set -e
seed=$1 disk=$2 free=$3 after=$4 size=$5
shift 5
mount -t tmpfs -o size=$size,mode=0755 corvane-test-disk "$disk"
cp -a "$seed/." "$disk/"
avail=$(( $(stat -f -c %a "$disk") * $(stat -f -c %S "$disk") ))
if [ $avail -gt $free ]; then head -c $(( avail - free )) /dev/zero > "$disk/.corvane-filler" || true; fi
set +e
"$@"
status=$?
rm -f "$disk/.corvane-filler"
cp -a "$disk/." "$after/"
exit $status
)";

} // namespace

bool SmallDisk::available()
{
    // Computed once per process. The probe passes only if the mount works and the file it creates
    // is not visible outside, which shows the mount stayed private.
    static const bool answer = [] {
        QTemporaryDir dir;
        QProcess probe;
        probe.start(QStringLiteral("unshare"), unshareArguments() + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                                                                                QStringLiteral("mount -t tmpfs -o size=64k t \"$0\" && touch \"$0/x\""), dir.path()});
        return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0
            && !QFileInfo::exists(dir.filePath(QStringLiteral("x")));
    }();
    return answer;
}

FaultRun SmallDisk::run(const QString& seed, const QString& diskDir, qint64 freeBytes, const QString& afterDir,
                        const QString& program, const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs)
{
    QDir().mkpath(diskDir);
    QDir().mkpath(afterDir);
    // The tmpfs must hold the seed, the filler and the free space. For example, a 10 MiB seed with
    // 1 MiB free gives 20 + 1 + 8 = 29 MiB.
    const qint64 size = diskUsage(seed) * 2 + freeBytes + 8 * 1024 * 1024;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("unshare"), unshareArguments()
                                                 + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QString::fromUtf8(kSmallDiskScript),
                                                               QStringLiteral("small-disk"), seed, diskDir, QString::number(freeBytes),
                                                               afterDir, QString::number(size), program}
                                                 + arguments);
    FaultRun run;
    collectRun(process, timeoutMs, run);
    return run;
}

qint64 diskUsage(const QString& root)
{
    qint64 total = 0;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        struct stat st;
        if (::lstat(QFile::encodeName(it.next()).constData(), &st) == 0)
            total += qint64(st.st_blocks) * 512;
    }
    return total;
}

} // namespace corvane::test
