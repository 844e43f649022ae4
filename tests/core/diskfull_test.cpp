// A full disk while the project is backed up and while the log is exported: a clear error, and no
// partial file or folder under a final name.
#include "core/BackupManager.h"
#include "core/Error.h"
#include "core/SystemErrorText.h"
#include "core/FileOps.h"
#include "core/Logger.h"

#include "support/FaultInjection.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The same fixed clock as the backup tests, giving the base name "Game_backup_2512140907".
const QDateTime kNow(QDate(2025, 12, 14), QTime(9, 7, 42));

QStringList siblings(const QString& parent)
{
    // Hidden and system entries are included, so a leftover temporary file or working copy cannot
    // hide from the check.
    return QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(BackupFailure, ACopyThatFailsLeavesNothingUnderABackupsNameAndSaysWhy)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    for (int i = 0; i < 40; ++i)
        dir.write(QStringLiteral("Game/Classes/file%1.cpp").arg(i), QByteArray(1024, 'x'));
    // 256 KiB, well above the 64 KiB limit below, while each 1 KiB class file fits under it.
    dir.write(QStringLiteral("Game/ZEQAllLib/libZEQ.a"), QByteArray(256 * 1024, '\x01'));
    const TreeState before = treeState(project);
    try {
        // The guard lives only inside the try block, so the retry below runs without it.
        FileSizeLimit limit(64 * 1024);
        BackupManager::createBackup(project, kNow);
        FAIL() << "the copy of a file beyond the limit must fail";
    } catch (const SystemError& e) {
        // The error must name the file that could not be copied.
        EXPECT_TRUE(e.description().contains(QStringLiteral("libZEQ.a"))) << qPrintable(e.description());
    }
    // Only the project may remain: neither a half-filled backup nor a working folder.
    EXPECT_EQ(siblings(dir.path()), QStringList{QStringLiteral("Game")}) << "neither a backup nor its working copy may stay";
    // The project itself must come through the failed backup unchanged.
    EXPECT_EQ(treeDifference(before, treeState(project)), QString());

    // With room again the backup is whole, under the first name.
    const QString backup = BackupManager::createBackup(project, kNow);
    // The failed attempt left nothing that takes the first name, so no suffix is added.
    EXPECT_EQ(backup, dir.file(QStringLiteral("Game_backup_2512140907")));
    EXPECT_EQ(treeDifference(before, treeState(backup)), QString());
}

TEST(BackupFailure, WorkingCopiesOfEndedProcessesAreRemovedOthersKept)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    dir.write(QStringLiteral("Game/main.cpp"), "int main() {}\n");
    // A process id that is surely gone: a child that has been waited for.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ::waitpid(gone, &status, 0);
    // The working-copy shape is "<project>_backingup_<12 digits>_<pid>". Here the pid belongs to
    // the ended child.
    const QString abandoned = dir.mkdir(QStringLiteral("Game_backingup_251214090700_%1").arg(gone));
    dir.write(QStringLiteral("Game_backingup_251214090700_%1/half.cpp").arg(gone), "int ha");
    // getppid names a process that is still alive, so its working copy must be kept.
    const QString running = dir.mkdir(QStringLiteral("Game_backingup_251214090700_%1").arg(::getppid()));
    // This has the same ended pid but a different project name. Only names that begin with this
    // project's exact name are removed.
    const QString otherProject = dir.mkdir(QStringLiteral("Game2_backingup_251214090700_%1").arg(gone));

    EXPECT_TRUE(BackupManager::isWorkingCopyName(QStringLiteral("Game"), QFileInfo(abandoned).fileName()));
    EXPECT_FALSE(BackupManager::isWorkingCopyName(QStringLiteral("Game"), QStringLiteral("Game_backup_2512140907")));

    // Making a backup is what clears the abandoned working copy.
    const QString backup = BackupManager::createBackup(project, kNow);
    EXPECT_FALSE(FileOps::exists(abandoned));
    EXPECT_TRUE(FileOps::exists(running));
    EXPECT_TRUE(FileOps::exists(otherProject));
    EXPECT_EQ(listTree(backup), QStringList{QStringLiteral("main.cpp")});
}

// A replacing copy leaves the destination as it was or complete: never empty, never truncated.
TEST(CopyFileReplacing, OnAFullDiskTheOldFileStaysAndNothingIsLeftBeside)
{
    TempDir dir;
    // 256 KiB, four times the 64 KiB limit set below, so the replacing copy fails partway.
    const QString source = dir.write(QStringLiteral("new.apk"), QByteArray(256 * 1024, '\x02'));
    const QString destination = dir.write(QStringLiteral("out/Game.apk"), "the earlier package");
    try {
        FileSizeLimit limit(64 * 1024);
        FileOps::copyFileReplacing(source, destination);
        FAIL() << "the copy of a file beyond the limit must fail";
    } catch (const SystemError&) {
    }
    // The earlier content survives whole. The destination is not truncated before the new data is
    // in place.
    EXPECT_EQ(readFile(destination), QByteArray("the earlier package"));
    // No temporary file is left beside the destination.
    EXPECT_EQ(listTree(dir.file(QStringLiteral("out"))), QStringList{QStringLiteral("Game.apk")});

    // Without the limit the same call replaces the file completely.
    FileOps::copyFileReplacing(source, destination);
    EXPECT_EQ(readFile(destination), readFile(source));
    // A destination that does not yet exist is created, and the folder then holds exactly the two
    // packages.
    FileOps::copyFileReplacing(source, dir.file(QStringLiteral("out/Other.apk")));
    EXPECT_EQ(listTree(dir.file(QStringLiteral("out"))), (QStringList{QStringLiteral("Game.apk"), QStringLiteral("Other.apk")}));
}

TEST(SystemErrorText, AFullDiskIsNamedInChineseWithThePlatformsWords)
{
    // The platform's own wording is read through the local 8-bit codec, as systemErrorText is
    // expected to read it.
    const QString platform = QString::fromLocal8Bit(std::strerror(ENOSPC));
    // The expected text is the fixed Chinese prefix, the platform text, and a closing full-width
    // parenthesis.
    EXPECT_EQ(systemErrorText(ENOSPC), QStringLiteral("磁盘空间不足（") + platform + QStringLiteral("）"));
    // Passing the platform's message text for ENOSPC gives the same result as passing the code.
    EXPECT_EQ(systemErrorText(platform), systemErrorText(ENOSPC));
    // A quota overrun is reported with the same full-disk prefix.
    EXPECT_TRUE(systemErrorText(EDQUOT).startsWith(QStringLiteral("磁盘空间不足（")));
    EXPECT_EQ(systemErrorText(EACCES), QString::fromLocal8Bit(std::strerror(EACCES)));
    // Other errors and unknown text pass through unchanged.
    EXPECT_EQ(systemErrorText(QStringLiteral("Permission denied")), QStringLiteral("Permission denied"));
}

// ---- log export ----------------------------------------------------------------------------

namespace {

// The parent passes the export path to the child process through this environment variable.
const char* kExportTo = "CORVANE_TEST_LOG_EXPORT_TO";

// A disk is either full by the fault plan below or a real small tmpfs mount.
enum class Disk { injected, tmpfs };
struct ExportCase {
    Disk disk;
    // When set, an earlier export already exists and must survive the failure unchanged.
    bool fileExists;  // an earlier export sits at the chosen name
    // Becomes the test-name suffix through the naming lambda below, and is what PrintTo shows.
    std::string name;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const ExportCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

// Runs in a child process of the test below (with the fault injector or on a small disk): exports
// a log of some size to the given path and prints the outcome.
TEST(LogExportChild, ExportsAndPrintsTheOutcome)
{
    const QString path = qEnvironmentVariable(kExportTo);
    // An empty variable means a normal test run, so the child test skips.
    if (path.isEmpty())
        GTEST_SKIP() << "only run as the child of LogExportDiskFull";
    Logger logger;
    // 2000 tagged lines with non-ASCII text give the export a body well past its header.
    for (int i = 0; i < 2000; ++i)
        logger.info(QStringLiteral("同步文件 %1：Classes/Scene%1.cpp").arg(i), QStringLiteral("SYNC"));
    try {
        // Both outcomes go to stdout and are flushed by endl, for the parent to read.
        logger.writeExportFile(path);
        std::cout << "export-ok" << std::endl;
    } catch (const Error& e) {
        std::cout << "export-error:" << e.description().toStdString() << std::endl;
    }
}

class LogExportDiskFull : public ::testing::TestWithParam<ExportCase> {};

TEST_P(LogExportDiskFull, FailsWithAClearErrorAndLeavesNoPartialFile)
{
    const ExportCase& c = GetParam();
    TempDir dir;
    const QByteArray earlier = "Corvane Log\nTime: 2025-12-14 09:07:42\nan earlier export\n";
    // The child runs the same test binary, limited to the child test.
    const QStringList arguments{QStringLiteral("--gtest_filter=LogExportChild.*")};
    FaultRun run;
    QString folder;
    // Injected case: the export goes to logs/Corvane_Log.txt, optionally over an earlier export,
    // and the fault plan reports no space while it runs.
    if (c.disk == Disk::injected) {
        folder = dir.mkdir(QStringLiteral("logs"));
        if (c.fileExists)
            writeFile(folder + QStringLiteral("/Corvane_Log.txt"), earlier);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kExportTo), folder + QStringLiteral("/Corvane_Log.txt"));
        FaultPlan plan;
        plan.kind = FaultPlan::Kind::noSpace;
        plan.at = 1;
        plan.prefix = folder;
        run = runWithFaults(QCoreApplication::applicationFilePath(), arguments, env, plan);
    } else {
        if (!SmallDisk::available())
            GTEST_SKIP() << "no tmpfs can be mounted here; the injected case covers it";
        // The seed folder holds any earlier export to place on the small disk. The checks below
        // read the "after" folder.
        const QString seed = dir.mkdir(QStringLiteral("seed"));
        if (c.fileExists)
            writeFile(seed + QStringLiteral("/Corvane_Log.txt"), earlier);
        const QString disk = dir.file(QStringLiteral("disk"));
        folder = dir.file(QStringLiteral("after"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kExportTo), disk + QStringLiteral("/Corvane_Log.txt"));
        run = SmallDisk::run(seed, disk, 0, folder, QCoreApplication::applicationFilePath(), arguments, env);
    }
    // Exit code 0 is expected either way, because the child catches the error and prints it
    // instead.
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The failure must reach the user as the full-disk text from systemErrorText.
    EXPECT_TRUE(run.out.contains(QStringLiteral("export-error:磁盘空间不足（"))) << run.out.toStdString();
    if (c.fileExists) {
        // Replacing case: the earlier export is the only entry, and its bytes are unchanged.
        EXPECT_EQ(siblings(folder), QStringList{QStringLiteral("Corvane_Log.txt")});
        EXPECT_EQ(readFile(folder + QStringLiteral("/Corvane_Log.txt")), earlier);
    } else {
        // New-file case: the folder stays empty, with no partial or temporary file.
        EXPECT_TRUE(siblings(folder).isEmpty()) << siblings(folder).join(' ').toStdString();
    }
}

// Four cases cover both disks, each with and without an earlier export.
INSTANTIATE_TEST_SUITE_P(Cases, LogExportDiskFull,
                         ::testing::Values(ExportCase{Disk::injected, false, "NewFileInjected"},
                                           ExportCase{Disk::injected, true, "ReplacingInjected"},
                                           ExportCase{Disk::tmpfs, false, "NewFileOnASmallDisk"},
                                           ExportCase{Disk::tmpfs, true, "ReplacingOnASmallDisk"}),
                         [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; });
