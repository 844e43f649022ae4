// Shared output folders and project locks: packages of concurrent runs keep names of their own, a
// second job on a project is refused with the running job's name, and file facts are exact.
#include "core/OutputFiles.h"
#include "core/ProjectLock.h"
#include "support/ForeignProjectLock.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QLockFile>
#include <QThread>
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Dates a file so that it counts as left by a run that started before runStart. An ASSERT failure
// here returns only from this helper, and gtest still records it as a failure.
void setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// One naming situation: files already in the output folder and the name publishOutput must choose.
struct PublishCase {
    const char* name;
    QStringList olderFiles;   // left by runs before this one
    QStringList newerFiles;   // written by another run since this one started
    const char* expected;
};

class PublishOutput : public ::testing::TestWithParam<PublishCase> {};

} // namespace

TEST_P(PublishOutput, TakesTheFirstNameNoConcurrentRunHolds)
{
    const PublishCase& c = GetParam();
    TempDir dir;
    const QString out = dir.mkdir(QStringLiteral("AndroidExport"));
    // runStart is a minute in the past. Older files are dated ten minutes before it, while newer
    // files keep their current time, which falls after runStart and marks them as another run's.
    const QDateTime runStart = QDateTime::currentDateTime().addSecs(-60);
    for (const QString& name : c.olderFiles) {
        dir.write(QStringLiteral("AndroidExport/") + name, "old");
        setModified(out + QLatin1Char('/') + name, runStart.addSecs(-600));
    }
    for (const QString& name : c.newerFiles)
        dir.write(QStringLiteral("AndroidExport/") + name, "theirs");
    const QString source = dir.write(QStringLiteral("build/app-release.apk"), "ours");

    // The last argument false asks for a copy; the move test passes true.
    const QString written = publishOutput(source, out, QStringLiteral("Game_1.0_1_apk_2612170600"), QStringLiteral(".apk"), runStart, false);
    EXPECT_EQ(QFileInfo(written).fileName(), QString::fromUtf8(c.expected));
    EXPECT_EQ(readFile(written), QByteArray("ours"));
    EXPECT_TRUE(QFileInfo::exists(source)) << "a copy leaves its source";
    // The other run's packages still hold their own bytes and were not overwritten.
    for (const QString& name : c.newerFiles)
        EXPECT_EQ(readFile(out + QLatin1Char('/') + name), QByteArray("theirs")) << name.toStdString();
    // No working copy stays behind.
    EXPECT_TRUE(QDir(out).entryList({QStringLiteral("*.partial")}, QDir::Files | QDir::Hidden).isEmpty());
}

// An older file with the base name is replaced in place. Names held by newer files push the choice
// to _2 and then _3. When the base name is held by a newer file and _2 only by an older one, _2 is
// reused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublishOutput,
    ::testing::Values(PublishCase{"Fresh", {}, {}, "Game_1.0_1_apk_2612170600.apk"},
                      PublishCase{"EarlierRunReplaced", {"Game_1.0_1_apk_2612170600.apk"}, {}, "Game_1.0_1_apk_2612170600.apk"},
                      PublishCase{"ConcurrentRunKept", {}, {"Game_1.0_1_apk_2612170600.apk"}, "Game_1.0_1_apk_2612170600_2.apk"},
                      PublishCase{"TwoConcurrentRunsKept", {}, {"Game_1.0_1_apk_2612170600.apk", "Game_1.0_1_apk_2612170600_2.apk"},
                                  "Game_1.0_1_apk_2612170600_3.apk"},
                      PublishCase{"EarlierSecondNameReused", {"Game_1.0_1_apk_2612170600_2.apk"}, {"Game_1.0_1_apk_2612170600.apk"},
                                  "Game_1.0_1_apk_2612170600_2.apk"}),
    [](const ::testing::TestParamInfo<PublishCase>& info) { return std::string(info.param.name); });

TEST(PublishOutputMove, RenamesTheSourceAway)
{
    TempDir dir;
    const QString source = dir.write(QStringLiteral("export/PuzzleGame.ipa"), "ipa");
    // The output folder does not exist beforehand, so publishOutput creates it.
    const QString written = publishOutput(source, dir.file(QStringLiteral("IPAOutput")), QStringLiteral("Puzzle_1.0_7_ad-hoc_2612170600"),
                                          QStringLiteral(".ipa"), QDateTime::currentDateTime(), true);
    EXPECT_EQ(written, dir.file(QStringLiteral("IPAOutput/Puzzle_1.0_7_ad-hoc_2612170600.ipa")));
    // With move set, the source is gone and its bytes are in the published file.
    EXPECT_FALSE(QFileInfo::exists(source));
    EXPECT_EQ(readFile(written), QByteArray("ipa"));
}

TEST(FileFacts, SizeAndSha256OfTheBytes)
{
    TempDir dir;
    const QString path = dir.write(QStringLiteral("abc.txt"), "abc");
    // The digest is hex text. A file that cannot be read still reports its path but has no sha256
    // key.
    const QJsonObject facts = fileFacts(path);
    EXPECT_EQ(facts.value(QStringLiteral("path")).toString(), path);
    EXPECT_EQ(facts.value(QStringLiteral("size")).toInteger(), 3);
    EXPECT_EQ(facts.value(QStringLiteral("sha256")).toString(),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_FALSE(fileFacts(dir.file(QStringLiteral("missing"))).contains(QStringLiteral("sha256")));
}

TEST(ProjectLock, AJobOfAnotherProcessIsRefusedWithTheRunningJobsName)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    // A link to the project, used below to check that the same project is recognized under another
    // name.
    ASSERT_TRUE(QFile::link(project, dir.file(QStringLiteral("GameLink"))));
    const QString lockFile = ProjectLock::lockFilePath(project);
    // The lock file sits in the project's canonical parent folder as a hidden file named after the
    // project folder.
    EXPECT_EQ(lockFile, QFileInfo(project).canonicalPath() + QStringLiteral("/.Game.corvane-lock"));
    // The lock is held under the job name "IPA 导出" by the process whose id is reported by pid().
    ForeignProjectLock holder(project, QStringLiteral("IPA 导出"));
    ASSERT_TRUE(holder.isHeld());
    // Named through a link or with "..", it is the same project.
    for (const QString& other : {project, dir.file(QStringLiteral("GameLink")), project + QStringLiteral("/../Game")}) {
        // The refusal names the holding job and its process id and ends with the canonical project
        // path. It is the same whether the project is named directly, through the link, or with
        // "..".
        const QString message = errorOf([&] { ProjectLock::acquire(other, QStringLiteral("APK / AAB 导出")); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("工程正被“IPA 导出”（进程 ") + QString::number(holder.pid())))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith(QStringLiteral("使用，请等它结束后再试：") + QFileInfo(project).canonicalFilePath()))
            << message.toStdString();
    }
    // Another project of the same parent is free.
    const QString sibling = dir.mkdir(QStringLiteral("Other"));
    EXPECT_NO_THROW(ProjectLock::acquire(sibling, QStringLiteral("广告配置更新")));
    // The holder killed mid-job leaves its file, which no longer counts.
    holder.killHolder();
    EXPECT_TRUE(QFileInfo::exists(lockFile));
    EXPECT_NO_THROW(ProjectLock::acquire(project, QStringLiteral("Cocos 解密")));
    EXPECT_FALSE(QFileInfo::exists(lockFile));
}

TEST(ProjectLock, NestsWithinOneProcessAndGoesWithTheLastHolder)
{
    // corvane-cli holds the lock around the page job it drives, which takes it again.
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    const QString lockFile = ProjectLock::lockFilePath(project);
    // acquire returns an owning pointer; the lock is held for as long as that pointer lives.
    auto outer = ProjectLock::acquire(project, QStringLiteral("IPA 导出"));
    {
        // A second acquire in the same process, under a different spelling of the path, nests
        // inside the first instead of being refused.
        const auto inner = ProjectLock::acquire(dir.file(QStringLiteral("Game/../Game")), QStringLiteral("IPA 导出"));
        EXPECT_TRUE(QFileInfo::exists(lockFile));
    }
    EXPECT_TRUE(QFileInfo::exists(lockFile)) << "the inner holder let go of the outer one's lock";
    outer.reset();
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    // Releasing the last holder removes the lock file and leaves no .json file beside it.
    EXPECT_FALSE(QFileInfo::exists(lockFile + QStringLiteral(".json")));
    // Taken again from scratch on another thread, as a page job takes it.
    std::unique_ptr<ProjectLock> onWorker;
    // A fresh acquire on another thread works once the earlier holders are gone, and the pointer
    // carries the lock back out of the thread.
    std::thread([&] { onWorker = ProjectLock::acquire(project, QStringLiteral("Cocos 解密")); }).join();
    EXPECT_TRUE(QFileInfo::exists(lockFile));
    onWorker.reset();
    EXPECT_FALSE(QFileInfo::exists(lockFile));
}

TEST(ProjectLock, ALockLeftByADeadProcessDoesNotCount)
{
    TempDir dir;
    const QString project = dir.mkdir(QStringLiteral("Game"));
    // What a killed holder leaves: a lock file naming a process that no longer runs.
    QProcess dead;
    dead.start(QStringLiteral("/bin/sleep"), {QStringLiteral("0.2")});
    ASSERT_TRUE(dead.waitForStarted());
    const qint64 deadPid = dead.processId();   // 0 once the process is gone
    ASSERT_TRUE(dead.waitForFinished());
    const QString path = ProjectLock::lockFilePath(project);
    QByteArray contents;
    {
        QLockFile lock(path);
        ASSERT_TRUE(lock.tryLock(0));
        // QLockFile writes the holder's process id as the first line, followed by more lines.
        contents = readFile(path);
        lock.unlock();
    }
    // The same lock file, naming the dead process instead of this one.
    contents = QByteArray::number(deadPid) + contents.mid(contents.indexOf('\n'));
    writeFile(path, contents);
    // A lock naming a process that no longer runs counts as stale and does not block a new job.
    EXPECT_NO_THROW(ProjectLock::acquire(project, QStringLiteral("IPA 导出")));
}
