// Several `corvane-cli android-export` processes at once, as a build farm's executors run them:
// on one project (the second refuses), on two projects of one parent folder (both build, the
// packages keep names of their own) and racing for the per-user tools download (one download),
// each also with one process killed midway. Real processes, the development backend's CDN and the
// Gradle wrapper stand-in.
#include "core/ProjectLock.h"
#include "support/AndroidStandIns.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Result of one run. exitCode stays -1 when the process did not exit normally, so a killed or
// crashed run never passes as 0 or 1.
struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// One corvane-cli process in a process group of its own, so that killing it takes its children
// (the Gradle wrapper) along, as when an agent is shut down.
class CliProcess {
public:
    // setsid in the child makes it lead a new process group whose id equals its pid; killGroup
    // depends on that. waitForStarted makes pid() valid right away, which the refusal check and
    // killGroup need.
    CliProcess(const QProcessEnvironment& env, const QStringList& arguments)
    {
        m_process.setProcessEnvironment(env);
        // Gives the CLI an empty standard input to read.
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start(binaryDir() + QStringLiteral("/corvane-cli"), arguments);
        m_process.waitForStarted();
    }
    ~CliProcess()
    {
        if (m_process.state() != QProcess::NotRunning)
            killGroup();
    }
    void killGroup()
    {
        ::kill(-pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    Finished finish(int timeoutMs = 120000)
    {
        // On timeout the failure is recorded but the output read so far is still returned, so the
        // caller's own checks can print it.
        if (!m_process.waitForFinished(timeoutMs)) {
            ADD_FAILURE() << "corvane-cli did not finish";
            killGroup();
        }
        return {m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1,
                QString::fromUtf8(m_process.readAllStandardOutput()), QString::fromUtf8(m_process.readAllStandardError())};
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Polls every 50 ms until the condition holds; returns false once more than timeoutMs has passed
// (the default of 30000 allows about 600 polls).
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Returns an empty string when the file cannot be opened, so a hash check against a missing file
// fails.
QString sha256Of(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

class AndroidFarm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both ASSERTs end the test before the environment is built, so no CLI runs without the
        // binary or the backend.
        ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        env = QProcessEnvironment::systemEnvironment();
        // A fresh HOME per test, so the per-user tools folder under it starts empty and the tools
        // download happens inside the test.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("CORVANE_JVM_DIR"), jvm.path());
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        env.insert(QStringLiteral("CORVANE_ANDROID_STUDIO_DIR"), home.file(QStringLiteral("Applications/Android Studio.app")));
        for (const char* name : {"JAVA_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "CORVANE_TOOL_JAVA_HOME", "GRADLE_USER_HOME",
                                 "STANDIN_GRADLE_MODE", "STANDIN_GRADLE_OUTPUT", "STANDIN_GRADLE_VARIANT", "STANDIN_GRADLE_FLAVORS",
                                 "STANDIN_GRADLE_SIGNED", "STANDIN_GRADLE_DELAY"})
            env.remove(QString::fromLatin1(name));
        // The tool archives are put on the backend first; addTo then puts the backend's address
        // into env for the CLI.
        putAndroidToolArchives(backend);
        backend.addTo(env);
    }

    // Provisions the tools once, so that a test about the projects does not race for them.
    void provision()
    {
        // The export also fills the tools folder under the temporary HOME; only its package output
        // is removed afterwards.
        const QString project = writeAndroidExportProject(work.file(QStringLiteral("Provision")));
        CliProcess run(env, {QStringLiteral("android-export"), project});
        const Finished done = run.finish();
        ASSERT_EQ(done.exitCode, 0) << done.out.toStdString() << done.err.toStdString();
        // Empties the shared output folder so exported() counts only the packages of the test
        // itself.
        QDir(work.file(QStringLiteral("AndroidExport"))).removeRecursively();
    }

    // A copy of env whose STANDIN_GRADLE_DELAY, in seconds, keeps the wrapper busy so another
    // process can start while this one is in Gradle.
    QProcessEnvironment slow(double seconds) const
    {
        QProcessEnvironment slowEnv = env;
        slowEnv.insert(QStringLiteral("STANDIN_GRADLE_DELAY"), QString::number(seconds));
        return slowEnv;
    }

    static QStringList exportArgs(const QString& project)
    {
        // --json makes standard output the JSON object that checkedPackages parses.
        return {QStringLiteral("android-export"), QStringLiteral("--apk"), QStringLiteral("--json"), project};
    }

    // The packages in the shared output folder (beside them lie the verification reports).
    QStringList exported() const
    {
        return QDir(work.file(QStringLiteral("AndroidExport")))
            .entryList({QStringLiteral("*.apk"), QStringLiteral("*.aab")}, QDir::Files, QDir::Name);
    }

    // The packages of a --json result, each checked against the file it names.
    static QStringList checkedPackages(const Finished& done)
    {
        // Output that is not JSON yields an empty object: the command check fails and no packages
        // are listed.
        const QJsonObject result = QJsonDocument::fromJson(done.out.toUtf8()).object();
        EXPECT_EQ(result.value(QStringLiteral("command")).toString(), QStringLiteral("android-export")) << done.out.toStdString();
        QStringList paths;
        for (const QJsonValue& value : result.value(QStringLiteral("packages")).toArray()) {
            const QJsonObject package = value.toObject();
            const QString path = package.value(QStringLiteral("path")).toString();
            // A missing file has size 0 and an empty hash, so both checks fail for a path that was
            // not written.
            EXPECT_EQ(package.value(QStringLiteral("size")).toInteger(), QFileInfo(path).size()) << path.toStdString();
            EXPECT_EQ(package.value(QStringLiteral("sha256")).toString(), sha256Of(path)) << path.toStdString();
            paths << path;
        }
        return paths;
    }

    // Each test gets its own backend and temporary folders; they are removed when the fixture is
    // destroyed.
    DevBackend backend;
    TempDir home;
    TempDir jvm;
    TempDir work;
    QProcessEnvironment env;
};

} // namespace

TEST_F(AndroidFarm, ASecondExportOfTheSameProjectRefusesAtOnceNamingTheRunningJob)
{
    ASSERT_NO_FATAL_FAILURE(provision());
    const QString project = writeAndroidExportProject(work.file(QStringLiteral("Game")));
    // Taken before the exports run so the test can check at the end that the lock is gone.
    const QString lockFile = ProjectLock::lockFilePath(project);

    CliProcess first(slow(3), exportArgs(project));
    // Once the wrapper has been called, the first export is inside its 3 s delay and holds the
    // project.
    ASSERT_TRUE(waitFor([&] { return !gradlewCalls(project).isEmpty(); })) << "the first export never reached Gradle";

    QElapsedTimer clock;
    clock.start();
    CliProcess second(env, exportArgs(project));
    const Finished refused = second.finish();
    // 2500 ms is below the first run's 3 s Gradle delay, so a second run that waited for the lock
    // would exceed it.
    EXPECT_LT(clock.elapsed(), 2500) << "the second export waited instead of refusing";
    EXPECT_EQ(refused.exitCode, 1);
    // The refusal names the first process by its pid, which the process group setup keeps equal to
    // what pid() reports.
    EXPECT_TRUE(refused.err.contains(QStringLiteral("工程正被“APK / AAB 导出”（进程 ") + QString::number(first.pid())))
        << refused.err.toStdString();
    const QJsonObject result = QJsonDocument::fromJson(refused.out.toUtf8()).object();
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("failure")) << refused.out.toStdString();
    EXPECT_TRUE(result.value(QStringLiteral("error")).toString().contains(QStringLiteral("APK / AAB 导出")));

    const Finished done = first.finish();
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(checkedPackages(done).size(), 1);
    // The wrapper calls recorded for the project: exactly one means the refused run never reached
    // Gradle.
    EXPECT_EQ(gradlewCalls(project).size(), 1);   // the refused one ran nothing
    // A normal finish removes the lock file.
    EXPECT_FALSE(QFileInfo::exists(lockFile));
}

TEST_F(AndroidFarm, AnExportKilledMidwayLeavesNoLockThatStopsTheNextOne)
{
    ASSERT_NO_FATAL_FAILURE(provision());
    const QString project = writeAndroidExportProject(work.file(QStringLiteral("Game")));
    {
        // A 30 s delay keeps the run in Gradle until killGroup; leaving the block destroys the
        // CliProcess.
        CliProcess killed(slow(30), exportArgs(project));
        ASSERT_TRUE(waitFor([&] { return !gradlewCalls(project).isEmpty(); }));
        killed.killGroup();
    }
    // Succeeds only if whatever the killed run left behind does not block a new export of the same
    // project.
    CliProcess next(env, exportArgs(project));
    const Finished done = next.finish();
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(checkedPackages(done).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(ProjectLock::lockFilePath(project)));
}

TEST_F(AndroidFarm, TwoProjectsOfOneParentBothExportUnderDistinctNames)
{
    ASSERT_NO_FATAL_FAILURE(provision());
    // The same app name and versions: the packages would have one name in the same minute.
    const QString one = writeAndroidExportProject(work.file(QStringLiteral("GameOne")));
    const QString two = writeAndroidExportProject(work.file(QStringLiteral("GameTwo")));

    // Both start before either is waited on; the 1 s delay makes their Gradle steps overlap.
    CliProcess first(slow(1), exportArgs(one));
    CliProcess second(slow(1), exportArgs(two));
    const Finished doneOne = first.finish();
    const Finished doneTwo = second.finish();
    ASSERT_EQ(doneOne.exitCode, 0) << doneOne.err.toStdString();
    ASSERT_EQ(doneTwo.exitCode, 0) << doneTwo.err.toStdString();
    const QStringList packagesOne = checkedPackages(doneOne);
    const QStringList packagesTwo = checkedPackages(doneTwo);
    ASSERT_EQ(packagesOne.size(), 1);
    ASSERT_EQ(packagesTwo.size(), 1);
    EXPECT_NE(packagesOne.first(), packagesTwo.first());
    // Two distinct files in the one output folder: neither export overwrote the other.
    EXPECT_EQ(exported().size(), 2) << exported().join(' ').toStdString();
    // A later export of one project replaces its own package of that name, never the other's.
    const QString twoDigest = sha256Of(packagesTwo.first());
    CliProcess again(env, exportArgs(one));
    const Finished doneAgain = again.finish();
    ASSERT_EQ(doneAgain.exitCode, 0) << doneAgain.err.toStdString();
    const QStringList packagesAgain = checkedPackages(doneAgain);
    ASSERT_EQ(packagesAgain.size(), 1);
    EXPECT_NE(packagesAgain.first(), packagesTwo.first());
    EXPECT_EQ(sha256Of(packagesTwo.first()), twoDigest);
    // If the re-export reuses the first package's name it replaces it, leaving 2 files; a new name
    // leaves 3.
    EXPECT_EQ(exported().size(), packagesAgain.first() == packagesOne.first() ? 2 : 3) << exported().join(' ').toStdString();
}

TEST_F(AndroidFarm, OneOfTwoProjectsKilledMidwayTheOtherStillExports)
{
    ASSERT_NO_FATAL_FAILURE(provision());
    const QString one = writeAndroidExportProject(work.file(QStringLiteral("GameOne")));
    const QString two = writeAndroidExportProject(work.file(QStringLiteral("GameTwo")));
    // Started first with a 2 s delay so it is still running while the other export is killed.
    CliProcess survivor(slow(2), exportArgs(two));
    {
        CliProcess killed(slow(30), exportArgs(one));
        ASSERT_TRUE(waitFor([&] { return !gradlewCalls(one).isEmpty(); }));
        killed.killGroup();
    }
    const Finished done = survivor.finish();
    EXPECT_EQ(done.exitCode, 0) << done.err.toStdString();
    EXPECT_EQ(checkedPackages(done).size(), 1);
    // Only the survivor's package exists; the killed run wrote none.
    EXPECT_EQ(exported().size(), 1);
    // The killed project is free again.
    CliProcess next(env, exportArgs(one));
    EXPECT_EQ(next.finish().exitCode, 0);
}

TEST_F(AndroidFarm, TwoExportsNeedingTheToolsDownloadThemOnce)
{
    // Slow archives: the second export asks while the first still downloads.
    backend.setFault(QStringLiteral("/sdk/jdk-17.zip"), {.delayMs = 1500});
    const QString one = writeAndroidExportProject(work.file(QStringLiteral("GameOne")));
    const QString two = writeAndroidExportProject(work.file(QStringLiteral("GameTwo")));
    CliProcess first(env, exportArgs(one));
    QThread::msleep(300);
    CliProcess second(env, exportArgs(two));
    const Finished doneOne = first.finish();
    const Finished doneTwo = second.finish();
    ASSERT_EQ(doneOne.exitCode, 0) << doneOne.err.toStdString();
    ASSERT_EQ(doneTwo.exitCode, 0) << doneTwo.err.toStdString();
    const QString logs = doneOne.err + doneTwo.err;
    // Counted over both processes' logs: each tool is downloaded by exactly one of them.
    EXPECT_EQ(logs.count(QStringLiteral("未检测到 JDK，开始下载 JDK 17...")), 1) << logs.toStdString();
    EXPECT_EQ(logs.count(QStringLiteral("下载 Gradle 8.10.1...")), 1);
    EXPECT_EQ(logs.count(QStringLiteral("下载 Android SDK...")), 1);
    // The second export reports that it is waiting for the other one's download.
    EXPECT_TRUE(doneTwo.err.contains(QStringLiteral("⌛ 另一个导出正在下载或解压构建工具"))) << doneTwo.err.toStdString();
    EXPECT_EQ(checkedPackages(doneOne).size(), 1);
    EXPECT_EQ(checkedPackages(doneTwo).size(), 1);
    const QString tools = home.file(QStringLiteral(".corvane/tools"));
    // After both finish, neither the download lock nor any leftover unpacking entry remains in the
    // tools folder.
    EXPECT_FALSE(QFileInfo::exists(tools + QStringLiteral("/.download.lock")));
    EXPECT_TRUE(QDir(tools).entryList({QStringLiteral(".*.unpacking-*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(AndroidFarm, AnExportKilledWhileDownloadingTheToolsDoesNotKeepTheOtherWaiting)
{
    // A 2 s delay on the JDK archive holds the first export inside its download.
    backend.setFault(QStringLiteral("/sdk/jdk-17.zip"), {.delayMs = 2000});
    const QString one = writeAndroidExportProject(work.file(QStringLiteral("GameOne")));
    const QString two = writeAndroidExportProject(work.file(QStringLiteral("GameTwo")));
    const QString tools = home.file(QStringLiteral(".corvane/tools"));
    // Held by unique_ptr so it can be destroyed at a chosen point through reset.
    auto killed = std::make_unique<CliProcess>(env, exportArgs(one));
    // Once the lock file exists, the first export has started downloading.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(tools + QStringLiteral("/.download.lock")); }));
    CliProcess waiting(env, exportArgs(two));
    // 500 ms gives the second export time to start waiting on the download before the first is
    // killed.
    QThread::msleep(500);
    killed->killGroup();
    killed.reset();
    const Finished done = waiting.finish();
    ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
    // The killed run left no JDK, so the waiting export must download it itself.
    EXPECT_TRUE(done.err.contains(QStringLiteral("未检测到 JDK，开始下载 JDK 17..."))) << done.err.toStdString();
    EXPECT_EQ(checkedPackages(done).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(tools + QStringLiteral("/.download.lock")));
}
