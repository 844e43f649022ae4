// The SDK template update under faults, run as a user runs it (corvane-cli sdk-update): killed at
// file-system calls spread over the whole job (backup, template download and unpacking, file
// synchronisation, the Xcode project scripts), on an iOS and on an Android project, and with the
// disk filling up during the backup and the unpacking. Whatever happens, the project as it was must survive: untouched, or complete
// and byte-identical in a folder under a backup's name.
#include "core/FileOps.h"
#include "support/DevBackend.h"
#include "support/FaultInjection.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The identity is written into the project and the template archive and registered with the
// backend. kName names the project folder and starts every backup folder name.
const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");
const QString kName = QStringLiteral("PuzzleGame");

#if defined(__SANITIZE_ADDRESS__)
// Number of kill points spread over each phase of the sweep, lowered under AddressSanitizer to
// keep run time bounded.
constexpr int kPointsPerPhase = 2;  // a sanitized run is several times slower
#else
constexpr int kPointsPerPhase = 4;
#endif

// The CLI inherits the test's environment plus what the backend adds to it.
QProcessEnvironment cliEnvironment(const DevBackend& backend)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    backend.addTo(env);
    return env;
}

QString cli()
{
    return binaryDir() + QStringLiteral("/corvane-cli");
}

// An SDK template of version 3.1.0 that carries the same identity as the project.
TemplateArchiveBuilder templateArchive(TemplateKind kind = TemplateKind::iosCocos)
{
    TemplateArchiveBuilder sdk(kind, QStringLiteral("3.1.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    return sdk;
}

// The project as the user has it: a generated Cocos template project (or an Android Gradle
// project) with a link and a script, so that the comparison also covers links and permission bits.
void writeProject(const QString& path, TemplateKind kind)
{
    // Android projects come from the Gradle builder, every other kind from the Cocos 3 Xcode
    // fixture.
    if (kind == TemplateKind::android) {
        TemplateProjectBuilder::android(path).zeqId(kZeqId).dlBuildId(kBuildId).build();
    } else {
        XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
        fixture.projectName(kName).zeqId(kZeqId).dlBuildId(kBuildId);
        fixture.write(path);
    }
    writeFile(path + QStringLiteral("/tools/build.sh"), "#!/bin/sh\necho build\n");
    ::chmod(QFile::encodeName(path + QStringLiteral("/tools/build.sh")).constData(), 0755);
    ::symlink("tools/build.sh", QFile::encodeName(path + QStringLiteral("/build-link")).constData());
}

// Folders beside the project under a backup's final name.
QStringList finalBackups(const QString& parent)
{
    // Matches only folders under a backup's final name. A backup still in progress carries
    // "_backingup_", which this pattern does not match.
    return QDir(parent).entryList({kName + QStringLiteral("_backup_*")}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QStringList workingCopies(const QString& parent)
{
    return QDir(parent).entryList({kName + QStringLiteral("_backingup_*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// What a fault left in `parent`, judged against the project as it was. Empty when nothing is lost.
QString lossAfterFault(const QString& parent, const TreeState& original)
{
    // Every backup under a final name must equal the original byte for byte, and the project
    // itself may differ only when such a backup exists. Example: a kill during synchronisation
    // leaves a changed project plus a complete backup, so the result is empty. A kill during the
    // backup leaves only a working copy, so there the project must be unchanged.
    const QStringList backups = finalBackups(parent);
    for (const QString& backup : backups) {
        const QString difference = treeDifference(original, treeState(parent + QLatin1Char('/') + backup));
        if (!difference.isEmpty())
            return QStringLiteral("incomplete backup under a final name ") + backup + QStringLiteral(": ") + difference;
    }
    const QString changed = treeDifference(original, treeState(parent + QLatin1Char('/') + kName));
    if (!changed.isEmpty() && backups.isEmpty())
        return QStringLiteral("the project changed and no complete backup exists: ") + changed;
    return QString();
}

// SetUp registers the template once and builds a seed project; every run is compared with the
// seed's recorded tree state and works on its own copy.
class SdkUpdateFaults : public ::testing::Test {
protected:
    // The kind of project and template the update runs on.
    virtual TemplateKind kind() const { return TemplateKind::iosCocos; }

    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning());
        // The archive is read into memory before this temporary folder goes away at the end of
        // SetUp.
        TempDir archives;
        backend.putTemplate(kZeqId, kBuildId, readFile(templateArchive(kind()).writeArchive(archives.file("t.zip"), ArchiveFormat::zip)),
                            QStringLiteral("t.zip"), QStringLiteral("3.8.2"));
        seed = dir.file(QStringLiteral("seed"));
        QDir().mkpath(seed);
        writeProject(seed + QLatin1Char('/') + kName, kind());
        original = treeState(seed + QLatin1Char('/') + kName);
    }

    // A fresh copy of the project in its own folder; returns that folder.
    QString freshWorkspace()
    {
        // Numbered folders keep runs apart. The project sits inside its own parent so backups and
        // temporary folders appear beside it and can be counted.
        const QString parent = dir.file(QStringLiteral("run") + QString::number(++runs));
        QDir().mkpath(parent);
        FileOps::copyTree(seed + QLatin1Char('/') + kName, parent + QLatin1Char('/') + kName);
        return parent;
    }

    FaultRun update(const QString& parent, FaultPlan plan)
    {
        // The workspace becomes the plan's prefix, so callers set only the fault kind, point or
        // trace.
        plan.prefix = parent;
        return runWithFaults(cli(), {QStringLiteral("sdk-update"), parent + QLatin1Char('/') + kName}, cliEnvironment(backend), plan);
    }

    DevBackend backend;
    TempDir dir;
    QString seed;
    TreeState original;
    int runs = 0;
};

// The counted calls of one undisturbed update, grouped by the part of the job that makes them.
struct Phases {
    // Call numbers keyed by phase name, in trace order; total is the run's own count of points.
    QMap<QString, QList<qint64>> points;
    qint64 total = 0;
};

Phases phasesOf(const FaultRun& run)
{
    Phases phases;
    phases.total = run.points;
    bool synchronising = false;
    // The tests run in order. Ruby calls count as scripts even when they touch the project, and
    // backup-named paths count as backup before unzip is checked. Temporary-folder calls count as
    // download until the first synchronisation call and as cleanup after it.
    for (const TracedCall& call : parseTrace(run.trace)) {
        QString phase;
        if (call.program.startsWith(QLatin1String("ruby")))
            phase = QStringLiteral("scripts");
        else if (call.path.contains(QLatin1String("_backingup_")) || call.path.contains(QLatin1String("_backup_")))
            phase = QStringLiteral("backup");
        else if (call.program == QLatin1String("unzip"))
            phase = QStringLiteral("unpacking");
        else if (call.path.contains(QLatin1String(".template_updater_tmp")))
            phase = synchronising ? QStringLiteral("cleanup") : QStringLiteral("download");
        else if (call.path.contains(QLatin1Char('/') + kName + QLatin1Char('/')))
            phase = QStringLiteral("sync");
        else
            phase = QStringLiteral("other");
        // The flag is sticky: after one sync call, every later temporary-folder call counts as
        // cleanup.
        synchronising = synchronising || phase == QLatin1String("sync");
        phases.points[phase].append(call.number);
    }
    return phases;
}

class SdkUpdateKillSweep : public SdkUpdateFaults, public ::testing::WithParamInterface<TemplateKind> {
protected:
    // The parameter selects the iOS Cocos or the Android project and template.
    TemplateKind kind() const override { return GetParam(); }
};

} // namespace

TEST_P(SdkUpdateKillSweep, KilledAnywhereTheProjectAsItWasSurvivesWhole)
{
    const bool ios = kind() != TemplateKind::android;
    // A first traced, undisturbed run counts the calls and must end with the platform's completion
    // message; its phases supply the kill points.
    const QString counting = freshWorkspace();
    FaultPlan plan;
    plan.trace = true;
    const FaultRun full = update(counting, plan);
    ASSERT_EQ(full.exitCode, 0) << full.out.toStdString() << full.err.toStdString();
    const QString done = ios ? QStringLiteral("SDK 模板更新完成") : QStringLiteral("Android 模板工程更新完成");
    ASSERT_TRUE(full.out.contains(done)) << full.out.toStdString();
    const Phases phases = phasesOf(full);
    QStringList expectedPhases{QStringLiteral("backup"), QStringLiteral("download"), QStringLiteral("unpacking"), QStringLiteral("sync")};
    if (ios)
        expectedPhases << QStringLiteral("scripts");  // an Android update runs no project script
    for (const QString& phase : expectedPhases)
        ASSERT_FALSE(phases.points.value(phase).isEmpty()) << "no file-system call seen in the " << phase.toStdString() << " phase";

    // A spread over each phase (every point for the report's full sweep).
    QList<qint64> sample;
    // Every phase found, "other" and "cleanup" included, contributes points spread from its first
    // to its last call. Sorting and removing duplicates merges points shared by neighbouring
    // phases.
    for (auto it = phases.points.begin(); it != phases.points.end(); ++it)
        sample += spreadPoints(it.value().first(), it.value().last(), kPointsPerPhase);
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    const QList<qint64> points = everyPointOr(phases.total, sample);

    int tried = 0;
    int killed = 0;
    QStringList losses;
    // Each point gets a fresh copy. A run the kill did not end must have succeeded, and in either
    // case nothing of the original may be lost.
    for (const qint64 point : points) {
        const QString parent = freshWorkspace();
        const FaultRun run = update(parent, killAt(point));
        ++tried;
        if (killEndedJob(run)) {
            ++killed;
        } else {
            EXPECT_EQ(run.exitCode, 0) << "point " << point << ": " << run.out.toStdString() << run.err.toStdString();
        }
        const QString loss = lossAfterFault(parent, original);
        if (!loss.isEmpty())
            losses << QStringLiteral("point ") + QString::number(point) + QStringLiteral(": ") + loss;
        FileOps::removeAll(parent);
    }
    std::cout << (ios ? "iOS" : "Android") << " sdk-update kill points: " << phases.total << " counted, " << tried << " tried (" << killed
              << " killed), data lost at " << losses.size() << std::endl;
    for (auto it = phases.points.begin(); it != phases.points.end(); ++it)
        std::cout << "  phase " << it.key().toStdString() << ": points " << it.value().first() << "-" << it.value().last() << std::endl;
    EXPECT_TRUE(losses.isEmpty()) << losses.join(QLatin1Char('\n')).toStdString();
    // With integer division, 40 tried points require at least 36 kills.
    EXPECT_GE(killed, tried * 9 / 10) << "most points should be reached again in a run";
}

INSTANTIATE_TEST_SUITE_P(Platforms, SdkUpdateKillSweep, ::testing::Values(TemplateKind::iosCocos, TemplateKind::android),
                         [](const ::testing::TestParamInfo<TemplateKind>& info) {
                             // Test names end in "Ios" or "Android".
                             return std::string(info.param == TemplateKind::android ? "Android" : "Ios");
                         });

TEST_F(SdkUpdateFaults, AWorkingCopyLeftByAKilledBackupGoesWithTheNextBackup)
{
    // parent stays untouched while a separate workspace serves the counting run.
    const QString parent = freshWorkspace();
    FaultPlan plan;
    plan.trace = true;
    const FaultRun counting = update(freshWorkspace(), plan);
    const QList<qint64> backup = phasesOf(counting).points.value(QStringLiteral("backup"));
    // More than four backup calls, so the middle one lies strictly inside the backup and leaves a
    // half-made working copy.
    ASSERT_GT(backup.size(), 4);

    ASSERT_TRUE(update(parent, killAt(backup.at(backup.size() / 2))).killed);
    ASSERT_EQ(workingCopies(parent).size(), 1);
    EXPECT_TRUE(finalBackups(parent).isEmpty());
    EXPECT_EQ(treeDifference(original, treeState(parent + QLatin1Char('/') + kName)), QString());

    // The restore refuses the working copy as a backup (its name is not one).
    const FaultRun restore = runWithFaults(cli(), {QStringLiteral("restore-backup"), QStringLiteral("--yes"),
                                                   parent + QLatin1Char('/') + workingCopies(parent).first(), parent + QLatin1Char('/') + kName},
                                           cliEnvironment(backend), FaultPlan{});
    EXPECT_EQ(restore.exitCode, 1) << restore.out.toStdString();

    // The next undisturbed update must remove the stale working copy and leave exactly one final
    // backup equal to the original.
    const FaultRun again = update(parent, FaultPlan{});
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(workingCopies(parent).isEmpty()) << workingCopies(parent).join(' ').toStdString();
    ASSERT_EQ(finalBackups(parent).size(), 1);
    EXPECT_EQ(treeDifference(original, treeState(parent + QLatin1Char('/') + finalBackups(parent).first())), QString());
}

namespace {

// Where the disk runs out, and whether that comes from an injected no-space error or from a real
// small tmpfs.
enum class DiskFullAt { backup, download, unpacking, sync };
enum class DiskKind { injected, tmpfs };

struct DiskFullCase {
    DiskFullAt at;
    DiskKind kind;
    std::string name;
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const DiskFullCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

class SdkUpdateDiskFull : public SdkUpdateFaults, public ::testing::WithParamInterface<DiskFullCase> {};

TEST_P(SdkUpdateDiskFull, FailsWithAClearErrorAndLeavesNoPartialCopyUnderAFinalName)
{
    const DiskFullCase& c = GetParam();
    QString parent;
    FaultRun run;
    // The injected case traces a run first and picks the chosen phase's calls by path and program.
    // Synchronisation calls are those under the counting workspace's project outside Ruby. Only
    // call numbers carry over to the second run, which works in its own workspace.
    if (c.kind == DiskKind::injected) {
        FaultPlan plan;
        plan.trace = true;
        const QString parentOfCounting = freshWorkspace();
        const FaultRun counting = update(parentOfCounting, plan);
        QList<qint64> points;
        for (const TracedCall& call : parseTrace(counting.trace)) {
            const bool wanted = c.at == DiskFullAt::backup     ? call.path.contains(QLatin1String("_backingup_"))
                                : c.at == DiskFullAt::download ? call.program != QLatin1String("unzip")
                                                                     && call.path.contains(QLatin1String(".template_updater_tmp/"))
                                : c.at == DiskFullAt::unpacking ? call.program == QLatin1String("unzip")
                                                                : call.path.startsWith(parentOfCounting + QLatin1Char('/') + kName + QLatin1Char('/'))
                                                                      && !call.program.startsWith(QLatin1String("ruby"));
            if (wanted)
                points.append(call.number);
        }
        // At least three calls, so the middle one is neither the first nor the last of the phase.
        ASSERT_GT(points.size(), 2) << counting.trace.join('\n').toStdString();
        parent = freshWorkspace();
        FaultPlan full;
        full.kind = FaultPlan::Kind::noSpace;
        // Half way through the copy, the unpacking or the synchronisation; the download from its
        // first write on.
        full.at = c.at == DiskFullAt::download ? points.first() : points.at(points.size() / 2);
        run = update(parent, full);
    } else {
        if (!SmallDisk::available())
            GTEST_SKIP() << "no tmpfs can be mounted here (neither root nor user namespaces); the injected case covers it";
        const QString project = seed + QLatin1Char('/') + kName;
        // By default, half the project's disk usage, so even the backup cannot fit.
        qint64 free = diskUsage(project) / 2;
        // Each file is rounded up to whole 4096-byte blocks, so a 5000-byte file counts as 8192.
        // Free space then holds the project copy, the archive and half the unpacked files.
        if (c.at == DiskFullAt::unpacking) {
            // The backup and the downloaded archive fit; half of the unpacked template does not.
            const TemplateArchiveBuilder sdk = templateArchive();
            qint64 unpacked = 0;
            for (const QByteArray& bytes : sdk.files())
                unpacked += (bytes.size() + 4095) / 4096 * 4096;
            TempDir archives;
            const qint64 archive = QFileInfo(sdk.writeArchive(archives.file("t.zip"), ArchiveFormat::zip)).size();
            free = diskUsage(project) + (archive + 4095) / 4096 * 4096 + unpacked / 2;
        }
        const QString disk = dir.file(QStringLiteral("disk"));
        parent = dir.file(QStringLiteral("after"));
        // The outcome is read from parent, the folder handed to SmallDisk::run, which the checks
        // below examine like a workspace.
        run = SmallDisk::run(seed, disk, free, parent, cli(), {QStringLiteral("sdk-update"), disk + QLatin1Char('/') + kName},
                             cliEnvironment(backend));
    }

    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    // A full disk reads as a disk-space failure in the backup, download and synchronisation.
    // During unpacking it surfaces as a failed zip extraction.
    const QString expected = c.at == DiskFullAt::backup     ? QStringLiteral("[ERROR] [ERROR] 执行失败：磁盘空间不足")
                             : c.at == DiskFullAt::unpacking ? QStringLiteral("[ERROR] [ERROR] 执行失败：SDK 解压失败（zip）")
                                                             : QStringLiteral("[ERROR] [ERROR] 执行失败：磁盘空间不足");
    EXPECT_TRUE(run.out.contains(expected)) << run.out.toStdString() << run.err.toStdString();

    // The project is untouched until the synchronisation (which the backup then holds); nothing
    // partial sits under a final name.
    if (c.at != DiskFullAt::sync) {
        EXPECT_EQ(treeDifference(original, treeState(parent + QLatin1Char('/') + kName)), QString());
    }
    EXPECT_TRUE(workingCopies(parent).isEmpty()) << workingCopies(parent).join(' ').toStdString();
    const QStringList backups = finalBackups(parent);
    // A failed backup leaves no final backup. Once the backup has finished, exactly one must exist
    // and match the original.
    if (c.at == DiskFullAt::backup) {
        EXPECT_TRUE(backups.isEmpty()) << backups.join(' ').toStdString();
    } else {
        ASSERT_EQ(backups.size(), 1);
        EXPECT_EQ(treeDifference(original, treeState(parent + QLatin1Char('/') + backups.first())), QString());
    }
    // Whatever the phase, the temporary download folder and build_actions.json must be gone from
    // the workspace.
    EXPECT_FALSE(FileOps::exists(parent + QStringLiteral("/.template_updater_tmp")));
    EXPECT_FALSE(FileOps::exists(parent + QStringLiteral("/build_actions.json")));
}

// Six cases: both kinds of disk fault for the backup and the unpacking, and only injection for the
// download and the synchronisation.
INSTANTIATE_TEST_SUITE_P(Cases, SdkUpdateDiskFull,
                         ::testing::Values(DiskFullCase{DiskFullAt::backup, DiskKind::injected, "BackupInjected"},
                                           DiskFullCase{DiskFullAt::backup, DiskKind::tmpfs, "BackupOnASmallDisk"},
                                           DiskFullCase{DiskFullAt::download, DiskKind::injected, "DownloadInjected"},
                                           DiskFullCase{DiskFullAt::unpacking, DiskKind::injected, "UnpackingInjected"},
                                           DiskFullCase{DiskFullAt::unpacking, DiskKind::tmpfs, "UnpackingOnASmallDisk"},
                                           DiskFullCase{DiskFullAt::sync, DiskKind::injected, "SynchronisationInjected"}),
                         [](const ::testing::TestParamInfo<DiskFullCase>& info) { return info.param.name; });
