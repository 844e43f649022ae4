// "撤销本次更新": putting the backup of an SDK template update back in place of the project, with
// the refusals that change nothing and the guarantee that a kill at any moment leaves both copies.

#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ProjectLock.h"
#include "project/Project.h"
#include "template/BackupRestorer.h"

#include "support/CliRunner.h"
#include "support/DevBackend.h"
#include "support/ForeignProjectLock.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

#if defined(__APPLE__)
qint64 modifiedSeconds(const struct stat& info) { return qint64(info.st_mtimespec.tv_sec); }
#else
qint64 modifiedSeconds(const struct stat& info) { return qint64(info.st_mtim.tv_sec); }
#endif

const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");

// Every entry below `root` with its kind, permission bits, modification time and content (a link
// by its target text, never followed).
QMap<QString, QByteArray> snapshot(const QString& root, const QString& relative = QString())
{
    // Keys are paths relative to `root`, so snapshots of two different folders compare equal when
    // their contents match; `relative` is empty only for the top-level call.
    QMap<QString, QByteArray> entries;
    const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
    // Hidden and System are included so that dotfiles and special entries take part in the
    // comparison, not only ordinary files and folders.
    for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
        const QByteArray native = QFile::encodeName(root + QLatin1Char('/') + path);
        struct stat info;
        // lstat describes a link itself rather than what it points to. An entry that cannot be
        // read becomes a marker instead of aborting, so it still shows up as a difference between
        // two snapshots.
        if (::lstat(native.constData(), &info) != 0) {
            entries.insert(path, "unreadable");
            continue;
        }
        // Keeps all twelve permission bits in octal, so chmod 0750 is recorded as "750" and 0600
        // as "600"; a changed mode alone makes two snapshots differ.
        const QByteArray mode = QByteArray::number(info.st_mode & 07777, 8);
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            // readlink does not NUL-terminate, so only `length` bytes are kept; a failing call
            // returns -1, which is clamped to 0 and records an empty target.
            const ssize_t length = ::readlink(native.constData(), target, sizeof target);
            entries.insert(path, "link " + QByteArray(target, int(std::max<ssize_t>(length, 0))));
        } else if (S_ISDIR(info.st_mode)) {
            // A folder records its own mode and whole-second mtime, then merges the recursive
            // snapshot of its children, whose keys already carry the folder's path as a prefix and
            // so never collide.
            entries.insert(path, "dir " + mode + ' ' + QByteArray::number(modifiedSeconds(info)));
            entries.insert(snapshot(root, path));
        } else {
            // A file records its mode, its mtime and the SHA-256 of its content, for example "file
            // 600 <seconds> <hex>", so a touched but unchanged file still counts as different.
            entries.insert(path, "file " + mode + ' ' + QByteArray::number(modifiedSeconds(info)) + ' '
                                     + QCryptographicHash::hash(readFile(QFile::decodeName(native)), QCryptographicHash::Sha256).toHex());
        }
    }
    return entries;
}

// Starts from the test's own environment; with a backend, that backend adds its settings, so the
// same CLI binary can be pointed at it.
QProcessEnvironment cliEnvironment(const DevBackend* backend)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (backend) {
        backend->addTo(env);
    } else {
        // Nothing of a rollback talks to a backend.
        env.remove(QStringLiteral("CORVANE_BACKEND_URL"));
    }
    return env;
}

// Runs the CLI binary with the environment above and no backend by default, since only the update
// step in the first test needs one.
CliRun runCli(const QStringList& arguments, const DevBackend* backend = nullptr)
{
    return runCorvaneCli(arguments, {cliEnvironment(backend), {}, 240000});
}

// Returns full paths, not bare names. Hidden is not requested, so names starting with a dot are
// skipped. The result is empty when nothing matches.
QStringList entriesStartingWith(const QString& dir, const QString& prefix)
{
    QStringList found;
    for (const QString& name : QDir(dir).entryList({prefix + QLatin1Char('*')}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        found << dir + QLatin1Char('/') + name;
    return found;
}

// The target is stored verbatim, so a relative target such as "../ios" resolves from the folder
// holding the link, not from the working directory.
void makeLink(const char* target, const QString& at)
{
    ASSERT_EQ(::symlink(target, QFile::encodeName(at).constData()), 0) << at.toStdString();
}

// An iOS Cocos project in `parent`/Game and a backup of it, Game_backup_2501010000, that differs
// from it the way an update would leave them (the project has a new file, a changed one and lost
// one); both carry links and unusual permission bits.
struct Pair {
    // Declared first so it is initialised before `project` and `backup`, whose default
    // initialisers call `parent.file`.
    TempDir parent;
    QString project = parent.file(QStringLiteral("Game"));
    QString backup = parent.file(QStringLiteral("Game_backup_2501010000"));

    explicit Pair(int bulkFiles = 0)
    {
        // The backup is built first and the project is copied from it, so before the edits below
        // the two trees are identical, links and permission bits included.
        TemplateProjectBuilder::iosCocos3(backup).build();
        writeFile(backup + QStringLiteral("/tools/build.sh"), "#!/bin/sh\necho build\n");
        ::chmod(QFile::encodeName(backup + QStringLiteral("/tools/build.sh")).constData(), 0750);
        writeFile(backup + QStringLiteral("/secret.cfg"), "only the owner reads this");
        ::chmod(QFile::encodeName(backup + QStringLiteral("/secret.cfg")).constData(), 0600);
        makeLink("../ios", backup + QStringLiteral("/tools/ios-link"));
        makeLink("/etc/hostname", backup + QStringLiteral("/outside-link"));  // leaves the backup: kept as a link
        // Each bulk file holds 8192 bytes of one letter cycling through a–z; f27 is filled with
        // 'b'.
        for (int i = 0; i < bulkFiles; ++i)
            writeFile(backup + QStringLiteral("/Resources/bulk/f%1.bin").arg(i), QByteArray(8192, char('a' + i % 26)));
        // From here on only the project is changed, giving three differences the restore must
        // undo: one added file, one rewritten file and one removed file.
        FileOps::copyTree(backup, project);
        writeFile(project + QStringLiteral("/ZEQAllLib/ZEQNew.m"), "new");
        writeFile(project + QStringLiteral("/tools/build.sh"), "#!/bin/sh\necho changed\n");
        QFile::remove(project + QStringLiteral("/secret.cfg"));
    }
};

} // namespace

// Drives the whole path through the CLI: a real update against a local backend, then a rollback,
// checked entry by entry against snapshots.
TEST(BackupRestore, RollbackAfterAnUpdateGivesTheProjectAsItWasBeforeTheUpdate)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << qPrintable(backend.startError());
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos, QStringLiteral("3.2.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    TempDir archives;
    // Registers the template archive under the same identity the project fixture carries, so the
    // update can fetch it.
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file(QStringLiteral("t.zip")), ArchiveFormat::zip)),
                        QStringLiteral("t.zip"));

    TempDir parent;
    const QString project = parent.file(QStringLiteral("Game"));
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
    // The fixture is given the identity registered on the backend, and the older template parts
    // are written into it so that the update has files to replace.
    fixture.projectName(QStringLiteral("Game")).zeqId(kZeqId).dlBuildId(kBuildId);
    fixture.write(project);
    sdk.writeOlderParts(project);
    // An executable script and a relative link in the project check that the rollback brings back
    // modes and links, not just contents.
    writeFile(project + QStringLiteral("/tools/run.sh"), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(project + QStringLiteral("/tools/run.sh")).constData(), 0755);
    makeLink("../ios", project + QStringLiteral("/tools/ios"));
    const auto before = snapshot(project);

    const CliRun update = runCli({QStringLiteral("sdk-update"), QStringLiteral("--yes"), project}, &backend);
    ASSERT_EQ(update.exitCode, 0) << update.out.toStdString();
    const auto updated = snapshot(project);
    // Guards against an update that changed nothing, which would make the later equality with
    // `before` prove nothing.
    ASSERT_NE(updated, before);
    const QStringList backups = entriesStartingWith(parent.path(), QStringLiteral("Game_backup_"));
    ASSERT_EQ(backups.size(), 1);
    const auto backupBefore = snapshot(backups.first());

    // Called without a backend, so the backend URL is removed from the environment; this shows
    // that a rollback needs no network.
    const CliRun restore = runCli({QStringLiteral("restore-backup"), QStringLiteral("--yes"), backups.first(), project});
    ASSERT_EQ(restore.exitCode, 0) << restore.out.toStdString() << restore.err.toStdString();
    EXPECT_EQ(snapshot(project), before);
    // The backup is compared with its own earlier snapshot, proving that the rollback copies from
    // it rather than moving or altering it.
    EXPECT_EQ(snapshot(backups.first()), backupBefore);

    // The updated tree is set aside, named in the log, and kept.
    const QStringList aside = entriesStartingWith(parent.path(), QStringLiteral("Game_before_restore_"));
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(snapshot(aside.first()), updated);
    EXPECT_TRUE(restore.out.contains(QStringLiteral("当前工程已移至：") + aside.first())) << restore.out.toStdString();
    // No temporary entry under that prefix may remain once the rollback has succeeded.
    EXPECT_TRUE(entriesStartingWith(parent.path(), QStringLiteral("Game_restoring_")).isEmpty());
}

// Calls the library directly, three times with the same backup. Each call reads the project anew
// because the previous call replaced it, and each leaves one more set-aside folder.
TEST(BackupRestore, SecondRollbackInTheSameMinuteCountsTheSetAsideName)
{
    Pair pair;
    Logger logger;
    const QString first = BackupRestorer::restore(pair.backup, ProjectReader::read(pair.project), false, logger);
    const QString second = BackupRestorer::restore(pair.backup, ProjectReader::read(pair.project), false, logger);
    const QString third = BackupRestorer::restore(pair.backup, ProjectReader::read(pair.project), false, logger);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QStringLiteral("Game_before_restore_")));
    // Checks whether the first name has no suffix; only then are the counter suffixes compared,
    // since a minute boundary between the calls would change the base name.
    if (QFileInfo(first).fileName().size() == QStringLiteral("Game_before_restore_2501010000").size()) {
        // All three in one minute (the usual case): the counter starts at 2 and counts up.
        EXPECT_EQ(second, first + QStringLiteral("_2"));
        EXPECT_EQ(third, first + QStringLiteral("_3"));
    }
    // After three rollbacks the backup still matches the project, so repeated use never consumed
    // it.
    EXPECT_EQ(snapshot(pair.project), snapshot(pair.backup));
}

namespace {

// One refusal scenario: how to spoil the pair, whether force is passed, and a substring the error
// description must contain.
struct RefusalCase {
    const char* name;
    // Prepares the pair; returns the backup path to hand in.
    std::function<QString(Pair&)> setUp;
    bool force;
    const char* message;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const RefusalCase& value, std::ostream* os) { *os << value.name; }

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

} // namespace

// Besides the expected message, this snapshots the whole parent folder, so any set-aside or
// temporary sibling created before the refusal would fail the test.
TEST_P(Refusal, ChangesNothing)
{
    const RefusalCase& param = GetParam();
    Pair pair;
    const QString backup = param.setUp(pair);
    const auto projectBefore = snapshot(pair.project);
    const auto everythingBefore = snapshot(pair.parent.path());

    Logger logger;
    QString description;
    // Only Error is caught; if nothing is thrown, `description` stays empty and the message check
    // fails.
    try {
        BackupRestorer::restore(backup, ProjectReader::read(pair.project), param.force, logger);
    } catch (const Error& e) {
        description = e.description();
    }
    EXPECT_TRUE(description.contains(QString::fromUtf8(param.message))) << description.toStdString();
    EXPECT_EQ(snapshot(pair.parent.path()), everythingBefore);
    EXPECT_EQ(snapshot(pair.project), projectBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusal,
    ::testing::Values(
        RefusalCase{"NameOfAnotherProject",
                    [](Pair& pair) {
                        // Same contents as the backup, but under a name that belongs to a
                        // different project.
                        const QString other = pair.parent.file(QStringLiteral("Other_backup_2501010000"));
                        QDir().rename(pair.backup, other);
                        return other;
                    },
                    false, "备份目录名与工程不匹配（应为 Game_backup_…）：Other_backup_2501010000"},
        RefusalCase{"AndroidBackupForAnIosProject",
                    [](Pair& pair) {
                        // The backup is rebuilt as an Android template while the project stays iOS
                        // Cocos.
                        FileOps::removeAll(pair.backup);
                        TemplateProjectBuilder::android(pair.backup).build();
                        return pair.backup;
                    },
                    false, "备份的工程类型（Android）与当前工程（iOS - Cocos）不一致"},
        RefusalCase{"UnityBackupForACocosProjectEvenWithForce",
                    [](Pair& pair) {
                        FileOps::removeAll(pair.backup);
                        TemplateProjectBuilder::iosUnity(pair.backup).build();
                        return pair.backup;
                    },
                    true, "备份的工程类型（iOS - Unity）与当前工程（iOS - Cocos）不一致"},
        RefusalCase{"IosBackupWithoutXcodeprojEvenWithForce",
                    [](Pair& pair) {
                        // Removes every .xcodeproj folder at the top level of the backup; this is
                        // refused even with force.
                        for (const QString& name : QDir(pair.backup).entryList({QStringLiteral("*.xcodeproj")}, QDir::Dirs))
                            FileOps::removeAll(pair.backup + QLatin1Char('/') + name);
                        return pair.backup;
                    },
                    true, "备份未通过 iOS - Cocos 模板工程校验：缺少 Xcode 工程文件（.xcodeproj）"},
        RefusalCase{"IosBackupWithoutCoreLibrary",
                    [](Pair& pair) {
                        FileOps::removeAll(pair.backup + QStringLiteral("/ZEQAllLib"));
                        return pair.backup;
                    },
                    false, "备份未通过 iOS - Cocos 模板工程校验：缺少 SDK 核心组件"},
        RefusalCase{"NoTemplateProjectAtAllEvenWithForce",
                    [](Pair& pair) {
                        const QString other = pair.parent.file(QStringLiteral("Downloads"));
                        writeFile(other + QStringLiteral("/notes.txt"), "not a project");
                        writeFile(other + QStringLiteral("/ios/ProductIOS.mm"), "// looks a little like one");
                        return other;
                    },
                    true, "备份不是可识别的模板工程：未识别出工程类型（缺少 AndroidManifest.xml 或 iOS 特征）"},
        RefusalCase{"AndroidBackupWithoutGradlewEvenWithForce",
                    [](Pair& pair) {
                        // Both trees become Android projects, so the types agree and only gradlew,
                        // which is written into the project alone, is absent from the backup.
                        for (const QString& root : {pair.project, pair.backup}) {
                            FileOps::removeAll(root);
                            TemplateProjectBuilder::android(root).build();
                        }
                        writeFile(pair.project + QStringLiteral("/gradlew"), "#!/bin/sh\n");
                        return pair.backup;
                    },
                    true, "备份未通过 Android 模板工程校验：工程目录中未找到 gradlew"},
        RefusalCase{"AndroidBackupWithoutSdkLibrary",
                    [](Pair& pair) {
                        // Here both trees have gradlew, and removing the library from the backup
                        // alone isolates that check.
                        for (const QString& root : {pair.project, pair.backup}) {
                            FileOps::removeAll(root);
                            TemplateProjectBuilder::android(root).build();
                            writeFile(root + QStringLiteral("/gradlew"), "#!/bin/sh\n");
                        }
                        QFile::remove(pair.backup + QStringLiteral("/libs/SDK-release.aar"));
                        return pair.backup;
                    },
                    false, "备份未通过 Android 模板工程校验：缺少 Android 核心组件"},
        RefusalCase{"MissingBackup",
                    [](Pair& pair) {
                        FileOps::removeAll(pair.backup);
                        return pair.backup;
                    },
                    false, "备份目录不存在或不是文件夹"},
        RefusalCase{"BackupThatIsALink",
                    [](Pair& pair) {
                        // A link to the real backup is refused just like a missing folder, even
                        // though its target is valid.
                        const QString link = pair.parent.file(QStringLiteral("Game_backup_link"));
                        ::symlink("Game_backup_2501010000", QFile::encodeName(link).constData());
                        return link;
                    },
                    false, "备份目录不存在或不是文件夹"},
        RefusalCase{"BackupInsideTheProject",
                    [](Pair& pair) {
                        // A copy nested inside the project, which would be swept away when the
                        // project is set aside.
                        const QString inside = pair.project + QStringLiteral("/Game_backup_2501010000");
                        FileOps::copyTree(pair.backup, inside);
                        return inside;
                    },
                    false, "备份目录与工程目录不能相同或互相包含"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Runs the CLI while another process holds the project's lock, then again after releasing it.
TEST(BackupRestore, ARollbackWhileAnotherProcessWorksOnTheProjectIsRefusedAndChangesNothing)
{
    Pair pair;
    const auto everythingBefore = snapshot(pair.parent.path());
    {
        // The lock is held only inside this block; leaving the block releases it before the second
        // run.
        ForeignProjectLock holder(pair.project, QStringLiteral("IPA 导出"));
        ASSERT_TRUE(holder.isHeld());
        const CliRun refused = runCli({QStringLiteral("restore-backup"), QStringLiteral("--yes"), pair.backup, pair.project});
        // Exit code 1 marks a refused or failed run; the message must name the job holding the
        // lock and its process ID.
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.out.contains(QStringLiteral("执行失败：工程正被“IPA 导出”（进程 ") + QString::number(holder.pid())))
            << refused.out.toStdString() << refused.err.toStdString();
        auto after = snapshot(pair.parent.path());
        // Only the holder's own lock files differ.
        for (const QString& lockFile : after.keys().filter(QStringLiteral(".corvane-lock")))
            after.remove(lockFile);
        EXPECT_EQ(after, everythingBefore);
    }
    // Once the other job is over the rollback goes ahead.
    const CliRun restored = runCli({QStringLiteral("restore-backup"), QStringLiteral("--yes"), pair.backup, pair.project});
    EXPECT_EQ(restored.exitCode, 0) << restored.out.toStdString() << restored.err.toStdString();
    EXPECT_EQ(snapshot(pair.project), snapshot(pair.backup));
    EXPECT_EQ(entriesStartingWith(pair.parent.path(), QStringLiteral("Game_before_restore_")).size(), 1);
    // A successful run leaves no lock file behind.
    EXPECT_FALSE(QFileInfo::exists(ProjectLock::lockFilePath(pair.project)));
}

TEST(BackupRestore, ForceAcceptsABackupOfAnotherNameAndTheCliAsksFirst)
{
    Pair pair;
    const QString renamed = pair.parent.file(QStringLiteral("Saved copy"));
    ASSERT_TRUE(QDir().rename(pair.backup, renamed));
    const auto projectBefore = snapshot(pair.project);
    const auto backupBefore = snapshot(renamed);

    // No terminal and no --yes: the answer is "取消", and nothing happens.
    const CliRun cancelled = runCli({QStringLiteral("restore-backup"), QStringLiteral("--force"), renamed, pair.project});
    EXPECT_EQ(cancelled.exitCode, 1);
    EXPECT_TRUE(cancelled.out.contains(QStringLiteral("已取消"))) << cancelled.out.toStdString();
    EXPECT_EQ(snapshot(pair.project), projectBefore);

    // Without force, a backup that does not match the project's name is refused, even with --yes.
    const CliRun refused = runCli({QStringLiteral("restore-backup"), QStringLiteral("--yes"), renamed, pair.project});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains(QStringLiteral("执行失败：备份目录名与工程不匹配"))) << refused.out.toStdString();
    EXPECT_EQ(snapshot(pair.project), projectBefore);

    // With force the same folder is accepted, and is then copied rather than moved, as the
    // unchanged `renamed` snapshot shows.
    const CliRun forced =
        runCli({QStringLiteral("restore-backup"), QStringLiteral("--yes"), QStringLiteral("--force"), renamed, pair.project});
    EXPECT_EQ(forced.exitCode, 0) << forced.out.toStdString();
    EXPECT_EQ(snapshot(pair.project), backupBefore);
    EXPECT_EQ(snapshot(renamed), backupBefore);

    // A missing argument and an unknown option both give exit code 2, distinct from the 1 used for
    // refusals and cancellations.
    EXPECT_EQ(runCli({QStringLiteral("restore-backup"), pair.project}).exitCode, 2);
    EXPECT_EQ(runCli({QStringLiteral("restore-backup"), QStringLiteral("--all"), renamed, pair.project}).exitCode, 2);
}

TEST(BackupRestore, KilledAtAnyPointLeavesTheBackupAndTheProjectAsItWas)
{
    // Enough files that the copy takes a while, so that kills land before, during and after it.
    Pair source(1500);
    // Taken once from the source pair; every iteration starts from fresh copies of it, so every
    // iteration is compared against the same state.
    const auto backupSnapshot = snapshot(source.backup);
    const auto projectSnapshot = snapshot(source.project);

    int killedWhileRunning = 0;
    // Delays in milliseconds before the kill; 0 kills almost at start, the longest may let the run
    // finish.
    for (const int delayMs : {0, 60, 120, 200, 300, 450, 700}) {
        SCOPED_TRACE(delayMs);
        // Each delay gets its own folder, so a half-finished run cannot affect the next one.
        TempDir parent;
        const QString backup = parent.file(QStringLiteral("Game_backup_2501010000"));
        const QString project = parent.file(QStringLiteral("Game"));
        FileOps::copyTree(source.backup, backup);
        FileOps::copyTree(source.project, project);

        QProcess process;
        process.setProcessEnvironment(cliEnvironment(nullptr));
        // No input is available, so a prompt can never block the run.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(binaryDir() + QStringLiteral("/corvane-cli"),
                      {QStringLiteral("restore-backup"), QStringLiteral("--yes"), backup, project});
        ASSERT_TRUE(process.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        // Polls in 5 ms steps until the delay has passed or the process has ended on its own.
        while (timer.elapsed() < delayMs && process.state() != QProcess::NotRunning)
            process.waitForFinished(5);
        // Kills only a run that is still going and counts it; SIGKILL gives the process no chance
        // to clean up.
        if (process.state() != QProcess::NotRunning) {
            ++killedWhileRunning;
            ::kill(pid_t(process.processId()), SIGKILL);
        }
        process.waitForFinished(30000);

        // The backup is untouched, and the project as it was is complete at its place or set aside.
        EXPECT_EQ(snapshot(backup), backupSnapshot);
        // The original project may sit in its own place or in a set-aside folder, depending on
        // when the kill landed.
        QStringList candidates = entriesStartingWith(parent.path(), QStringLiteral("Game_before_restore_"));
        if (QFileInfo::exists(project))
            candidates << project;
        bool projectKept = false;
        for (const QString& candidate : candidates)
            projectKept = projectKept || snapshot(candidate) == projectSnapshot;
        EXPECT_TRUE(projectKept) << QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString();
        // Whatever holds the project's place is either the project as it was or the whole backup.
        if (QFileInfo::exists(project)) {
            const auto now = snapshot(project);
            // A half-copied tree in the project's place would match neither snapshot and fail
            // here.
            EXPECT_TRUE(now == projectSnapshot || now == backupSnapshot);
        }
        // Prints the folder layout for each delay, to show in the log which stage each kill
        // interrupted.
        std::cout << "killed after " << delayMs << " ms: "
                  << QDir(parent.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString() << '\n';
    }
    // At least one run must have been interrupted, otherwise the loop only tested completed
    // rollbacks.
    EXPECT_GT(killedWhileRunning, 0);
}
