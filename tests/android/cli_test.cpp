// `corvane-cli check --android` and `corvane-cli android-export` as a user runs them, end to end
// against the development backend: a bare machine gets the JDK, Gradle and the SDK from the CDN.
#include "core/FileOps.h"
#include "support/CliRunner.h"
#include "support/AndroidPackages.h"
#include "support/AndroidStandIns.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs the built corvane-cli as a child process. Each test gets a fresh environment, so the CLI
// sees no JDK, SDK or Android Studio unless a test adds one.
class AndroidCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests drive the binary in the build folder; an ASSERT in SetUp ends the test before
        // any run when that binary is missing.
        ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
        // Starting from the system environment keeps PATH and the like, so only the variables
        // changed below differ from a normal shell.
        env = QProcessEnvironment::systemEnvironment();
        // A bare machine: a fresh home, no JDK where our java_home layer looks, no SDK variables.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("CORVANE_JVM_DIR"), jvm.path());
        // Points the CLI at the resources of this build.
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        // No Android Studio either, unless a test installs one.
        env.insert(QStringLiteral("CORVANE_ANDROID_STUDIO_DIR"), home.file(QStringLiteral("Applications/Android Studio.app")));
        // If any of these were left over from the shell, they would hand the CLI a JDK, SDK or
        // Gradle home, or switch the scripted gradlew into another mode. Tests that need one
        // insert it themselves after SetUp.
        for (const char* name : {"JAVA_HOME", "ANDROID_HOME", "ANDROID_SDK_ROOT", "CORVANE_TOOL_JAVA_HOME", "GRADLE_USER_HOME",
                                 "STANDIN_GRADLE_MODE", "STANDIN_GRADLE_OUTPUT", "STANDIN_GRADLE_VARIANT", "STANDIN_GRADLE_FLAVORS",
                                 "STANDIN_GRADLE_SIGNED"})
            env.remove(QString::fromLatin1(name));
    }

    CliRun runCli(const QStringList& arguments, const QString& workingDirectory = QString()) const
    {
        // Each call starts a new process with the current `env`, so variables inserted between
        // runs take effect on the next run.
        return runCorvaneCli(arguments, {env, workingDirectory});
    }

    void useBackend(const DevBackend& backend)
    {
        // Adds the backend's variables to `env`; call it before the runs that must download from
        // that backend.
        backend.addTo(env);
    }

    // The packages in the output folder (the verification report beside them is not one).
    QStringList exported() const
    {
        // Name order puts an AAB before the APK of the same app and versions, because the names
        // first differ in the type field and 'A' sorts before 'P'.
        return QDir(work.file(QStringLiteral("AndroidExport"))).entryList({QStringLiteral("*.apk"), QStringLiteral("*.aab")}, QDir::Files, QDir::Name);
    }

    // `home` is the child's HOME, where the tools folder and the Gradle user home end up. `jvm` is
    // the empty JVM folder. `work` holds the project and, beside it, the AndroidExport folder.
    TempDir home;
    TempDir jvm;
    TempDir work;
    QProcessEnvironment env;
};

// SkipEmptyParts drops the empty string a trailing newline would leave, so `last()` is the final
// printed line.
QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// Exit codes are 0 when the check passes, 1 when it fails and 2 for a command line the CLI
// rejects.
TEST_F(AndroidCli, CheckPrintsTheSevenLinesOrTheSingleTypeLine)
{
    const QString project = writeAndroidExportProject(work.file(QStringLiteral("Game")));
    // The fresh home has no tools, so the three tool lines announce downloads while the verdict
    // stays positive.
    CliRun run = runCli({QStringLiteral("check"), QStringLiteral("--android"), QStringLiteral("--apk"), QStringLiteral("--aab"), project});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(lines(run.out), (QStringList{QStringLiteral("✅ 已识别 Gradle 工程"), QStringLiteral("✅ 已识别 build.gradle（根目录）"),
                                           QStringLiteral("⬇️ JDK 17 将在执行时自动下载"), QStringLiteral("⬇️ Gradle 8.10.1 将在执行时自动下载"),
                                           QStringLiteral("⬇️ Android SDK 将在执行时自动下载"), QStringLiteral("📦 导出类型：APK + AAB"),
                                           QStringLiteral("🎯 满足导出条件，可执行")}));

    // With no type flag, only the type line is printed and the exit code is 1.
    run = runCli({QStringLiteral("check"), QStringLiteral("--android"), project});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lines(run.out), QStringList{QStringLiteral("❌ 请至少选择一种导出类型（APK / AAB）")});

    // Removing the only build script turns the verdict negative even with a type chosen.
    QFile::remove(project + QStringLiteral("/build.gradle"));
    run = runCli({QStringLiteral("check"), QStringLiteral("--android"), QStringLiteral("--aab"), project});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(lines(run.out).contains(QStringLiteral("❌ 未找到 build.gradle")));
    EXPECT_EQ(lines(run.out).last(), QStringLiteral("⛔ 不满足导出条件，请修复以上问题"));

    // check without --android, and --android together with --cocos, are both rejected as usage
    // errors.
    EXPECT_EQ(runCli({QStringLiteral("check"), QStringLiteral("--apk"), project}).exitCode, 2);
    EXPECT_EQ(runCli({QStringLiteral("check"), QStringLiteral("--android"), QStringLiteral("--cocos"), project}).exitCode, 2);
}

// A full export against a running development backend. The first run downloads and installs all
// three tools and writes both packages, the second run reuses the tools, and a third run with a
// failing build exits 1.
TEST_F(AndroidCli, ExportOnABareMachineDownloadsTheToolsOnceAndLeavesBothPackages)
{
    CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS();
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    // Serves the tool archives the CLI downloads on a bare machine.
    putAndroidToolArchives(backend);
    // An ad package holding a single adzconfig.json; the export writes its bytes into the
    // project's assets folder, which the test checks after the run.
    backend.putAdPackage(QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d"), QStringLiteral("10086"), makeZip({{QStringLiteral("adzconfig.json"), "{\"ad\":1}"}}));
    useBackend(backend);
    const QString project = writeAndroidExportProject(work.file(QStringLiteral("Game")));

    CliRun run = runCli({QStringLiteral("android-export"), QStringLiteral("--apk"), QStringLiteral("--aab"), project});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    for (const char* line : {"未检测到 JDK，开始下载 JDK 17...", "JDK 17 已安装", "下载 Gradle 8.10.1...", "Gradle 8.10.1 已安装",
                             "下载 Android SDK...", "Android SDK 已安装", "开始更新广告配置", "BUILD SUCCESSFUL in 3s"})
        EXPECT_TRUE(run.out.contains(QString::fromUtf8(line))) << line;
    // The tools land under the fresh HOME, so their paths in the output can be predicted.
    const QString tools = home.file(QStringLiteral(".corvane/tools"));
    EXPECT_TRUE(run.out.contains(QStringLiteral("JAVA_HOME: ") + tools + QStringLiteral("/jdk-17/jdk-17.0.12+7/Contents/Home")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("Android SDK: ") + tools + QStringLiteral("/android_sdk")));
    // The wrapper is offline and ignores Gradle on PATH: it builds with the Gradle we put in its folder.
    const QString dist = home.file(QStringLiteral(".gradle/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3"));
    EXPECT_TRUE(run.out.contains(QStringLiteral("已将 Gradle 8.10.1 放入 Gradle Wrapper 的目录（无需联网下载）：") + dist));
    EXPECT_TRUE(QFileInfo::exists(dist + QStringLiteral("/gradle-8.10.1-bin.zip.ok")));
    EXPECT_TRUE(QFileInfo::exists(dist + QStringLiteral("/gradle-8.10.1/bin/gradle")));
    EXPECT_TRUE(lines(run.out).last().endsWith(QStringLiteral("🎉🎉🎉 Android 导出完成 🎉🎉🎉")));
    EXPECT_TRUE(lines(run.out).at(lines(run.out).size() - 2).endsWith(QStringLiteral("🎉🎉🎉 AAB + APK 全部导出完成 🎉🎉🎉")));
    EXPECT_EQ(readFile(project + QStringLiteral("/assets/adzconfig.json")), QByteArray("{\"ad\":1}"));
    // The scripted gradlew records each call inside the project, one per export type, so the count
    // keeps growing across the runs of this test.
    EXPECT_EQ(gradlewCalls(project).size(), 2);

    QStringList files = exported();
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    // A name is the app name, versionName, versionCode, type and a ten-digit time, joined by
    // underscores.
    static const QRegularExpression aab(QStringLiteral("^消消乐_1\\.2\\.3_45_AAB_\\d{10}\\.aab$"));
    static const QRegularExpression apk(QStringLiteral("^消消乐_1\\.2\\.3_45_APK_\\d{10}\\.apk$"));
    EXPECT_TRUE(aab.match(files[0]).hasMatch()) << files[0].toStdString();
    EXPECT_TRUE(apk.match(files[1]).hasMatch()) << files[1].toStdString();
    // A listing of the tools folder after the first run; comparing it after the second run shows
    // that nothing was added or replaced.
    const QStringList toolsAfterFirst = listTree(tools);

    // The second run finds everything in the tools folder.
    run = runCli({QStringLiteral("android-export"), QStringLiteral("--aab"), QStringLiteral("--apk"), QStringLiteral("--version-name"),
                  QStringLiteral("1.2.4"), project});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // The download word appears nowhere in the second run's output.
    EXPECT_FALSE(run.out.contains(QStringLiteral("下载"))) << run.out.toStdString();
    EXPECT_EQ(listTree(tools), toolsAfterFirst);
    // Two more calls on top of the first run's two.
    EXPECT_EQ(gradlewCalls(project).size(), 4);
    // --version-name replaces the name passed to Gradle, while versionCode still comes from the
    // manifest.
    EXPECT_TRUE(gradlewCalls(project).last().contains(QStringLiteral("|versionName=1.2.4|versionCode=45|")));

    // A failing build ends with its summary and the exit message.
    env.insert(QStringLiteral("STANDIN_GRADLE_MODE"), QStringLiteral("fail"));
    // The failing mode was inserted into `env` just before this run, which has no type flag. The
    // call count below grows by only one, so a single build ran and failed.
    run = runCli({QStringLiteral("android-export"), project});
    EXPECT_EQ(run.exitCode, 1);
    const QStringList out = lines(run.out);
    // Log lines may carry a prefix, so headings and the final message are matched with endsWith.
    const auto heading = std::find_if(out.begin(), out.end(), [](const QString& l) { return l.endsWith(QStringLiteral("--- 错误详情 ---")); });
    ASSERT_NE(heading, out.end()) << run.out.toStdString();
    EXPECT_TRUE(out.last().endsWith(QStringLiteral("导出失败：Gradle 任务失败（exit 1）"))) << out.last().toStdString();
    EXPECT_EQ(gradlewCalls(project).size(), 5);
}

// Renaming the versionCode attribute leaves the manifest without a readable pair of versions.
TEST_F(AndroidCli, AnExportThatCannotStartPrintsWhyAndRunsNothing)
{
    const QString project = writeAndroidExportProject(work.file(QStringLiteral("Game")));
    QByteArray manifest = readFile(project + QStringLiteral("/AndroidManifest.xml"));
    manifest.replace("android:versionCode", "android:versionKode");
    writeFile(project + QStringLiteral("/AndroidManifest.xml"), manifest);

    CliRun run = runCli({QStringLiteral("android-export"), project});
    EXPECT_EQ(run.exitCode, 1);
    // The pre-flight check still passes and its lines go to stderr. The missing versions are named
    // there too, and the export stops before running Gradle or creating the output folder.
    EXPECT_TRUE(run.err.contains(QStringLiteral("🎯 满足导出条件，可执行")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("versionName")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("versionCode")));
    EXPECT_TRUE(gradlewCalls(project).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("AndroidExport"))));

    // With both versions given the same project would start; without a wrapper it cannot.
    QFile::remove(project + QStringLiteral("/gradlew"));
    // The wrapper was just removed. Giving both versions on the command line silences the version
    // complaint, and the missing wrapper now fails the check instead.
    run = runCli({QStringLiteral("android-export"), QStringLiteral("--version-name"), QStringLiteral("1"), QStringLiteral("--version-code"),
                  QStringLiteral("2"), project});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("❌ 工程目录中未找到 gradlew")));
    EXPECT_FALSE(run.err.contains(QStringLiteral("versionName")));
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("AndroidExport"))));

    // An unknown flag and a missing project folder are usage errors.
    EXPECT_EQ(runCli({QStringLiteral("android-export"), QStringLiteral("--bogus"), project}).exitCode, 2);
    EXPECT_EQ(runCli({QStringLiteral("android-export")}).exitCode, 2);
}

namespace {

// A machine where an earlier export left the JDK 17, Gradle and the SDK in the tools folder, so no
// download is needed; the CDN is not even set.
class ProvisionedAndroidCli : public AndroidCli {
protected:
    // Skips before the base SetUp when the signing tools are absent. Otherwise it lays out JDK 17,
    // Gradle 8.10.1 and an SDK where the downloads of a bare-machine run put them.
    void SetUp() override
    {
        // The gradlew stand-in signs its packages with the real tools.
        CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS();
        AndroidCli::SetUp();
        tools = home.file(QStringLiteral(".corvane/tools"));
        jdk17 = tools + QStringLiteral("/jdk-17/jdk-17.0.12+7/Contents/Home");
        writeFile(jdk17 + QStringLiteral("/bin/java"), "#!/bin/sh\n");
        // The release file carries the JDK's version, which the CLI reads and prints.
        writeFile(jdk17 + QStringLiteral("/release"), "JAVA_VERSION=\"17.0.12\"\n");
        writeFile(tools + QStringLiteral("/gradle-8.10.1/bin/gradle"), "#!/bin/sh\n");
        makeDir(tools + QStringLiteral("/android_sdk/platforms/android-34"));
        // Without a CDN URL a download has nowhere to go, so a passing run shows that the
        // installed tools were found.
        env.remove(QStringLiteral("CORVANE_CDN_URL"));
        project = writeAndroidExportProject(work.file(QStringLiteral("Game")));
    }
    // Android Studio's own runtime, of `version`.
    QString installStudioRuntime(const QByteArray& version)
    {
        // Written where SetUp pointed CORVANE_ANDROID_STUDIO_DIR, so the CLI finds this runtime.
        // It returns the runtime's Home folder, which is the path the CLI prints.
        const QString runtime = home.file(QStringLiteral("Applications/Android Studio.app/Contents/jbr/Contents/Home"));
        writeFile(runtime + QStringLiteral("/bin/java"), "#!/bin/sh\n");
        writeFile(runtime + QStringLiteral("/release"), "JAVA_VERSION=\"" + version + "\"\n");
        return runtime;
    }
    QString tools;
    QString jdk17;
    QString project;
};

} // namespace

TEST_F(ProvisionedAndroidCli, EachFlavourIsExported)
{
    // With two flavours the scripted gradlew writes one package of each type per flavour.
    env.insert(QStringLiteral("STANDIN_GRADLE_FLAVORS"), QStringLiteral("huawei oppo"));
    const CliRun run = runCli({QStringLiteral("android-export"), QStringLiteral("--apk"), QStringLiteral("--aab"), project});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    QStringList names;
    // Fields 0-4 are app, versionName, versionCode, type and flavour. The time and extension after
    // them are dropped, so a name ending in _AAB_<flavour>_<time>.aab keeps everything up to the
    // flavour.
    for (const QString& file : exported())
        names << file.section(QLatin1Char('_'), 0, 4);
    // Name order again puts AAB before APK, and the flavours within each type in alphabetical
    // order.
    EXPECT_EQ(names, (QStringList{"消消乐_1.2.3_45_AAB_huawei", "消消乐_1.2.3_45_AAB_oppo", "消消乐_1.2.3_45_APK_huawei",
                                  "消消乐_1.2.3_45_APK_oppo"}));
}

TEST_F(ProvisionedAndroidCli, AnUnsignedReleaseIsKeptUnderItsOwnNameAndFailsTheExport)
{
    // The gradlew writes the release APK without any signature.
    env.insert(QStringLiteral("STANDIN_GRADLE_SIGNED"), QStringLiteral("no"));
    const CliRun run = runCli({QStringLiteral("android-export"), project});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    const QStringList files = exported();
    ASSERT_EQ(files.size(), 1);
    // The unsigned package is kept, with 'unsigned' after the type so it cannot pass for a
    // release.
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("消消乐_1.2.3_45_APK_unsigned_"))) << files.first().toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("❌ APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装"))) << run.out.toStdString();
    // The failure text may be printed to either stream, so both streams are searched.
    EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("导出失败：APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装")))
        << run.out.toStdString() << run.err.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("🎉🎉🎉 Android 导出完成 🎉🎉🎉")));
}

TEST_F(ProvisionedAndroidCli, ABuildThatWritesNothingFailsAndAStaleDebugApkIsNotHandedOver)
{
    // A debug APK left three days ago by an earlier build, dated before this run's start.
    const QString stale = project + QStringLiteral("/build/outputs/apk/debug/app-debug.apk");
    writeFile(stale, "an earlier debug build");
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
    file.close();
    // The build ends well but writes no package.
    env.insert(QStringLiteral("STANDIN_GRADLE_MODE"), QStringLiteral("no-package"));

    const CliRun run = runCli({QStringLiteral("android-export"), project});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(exported().isEmpty()) << exported().join(' ').toStdString();
    // The old package is named in a warning and is not copied out.
    EXPECT_TRUE(run.out.contains(QStringLiteral("⚠️ 跳过此前构建留下的 build/outputs/apk/debug/app-debug.apk")));
    EXPECT_TRUE(lines(run.out).last().endsWith(
        QStringLiteral("导出失败：未找到本次构建生成的 APK 文件（已搜索：build/outputs/apk、app/build/outputs/apk、launcher/build/outputs/apk）")))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains(QStringLiteral("全部导出完成")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("Android 导出完成")));
}

// The IDE runtime is used only when Gradle 8.10.1 can run on its Java version. The same project is
// exported twice, with the runtime replaced between the runs.
TEST_F(ProvisionedAndroidCli, AndroidStudiosRuntimeIsTakenOnlyWhenTheProjectsGradleRunsOnIt)
{
    // JDK 21 beside the JDK 17: Gradle 8.10.1 runs on it.
    QString runtime = installStudioRuntime("21.0.3");
    // First run, with a runtime of 21.0.3 installed beside the JDK 17.
    CliRun run = runCli({QStringLiteral("android-export"), project});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("JDK 版本：21.0.3（Android Studio 自带：") + runtime + QStringLiteral("）")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("JAVA_HOME: ") + runtime));

    // JDK 25 beside the JDK 17: skipped with the reason, and the build runs on 17.
    runtime = installStudioRuntime("25.0.1");
    // The same runtime folder now reports 25.0.1.
    run = runCli({QStringLiteral("android-export"), project});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("⚠️ 跳过 JDK 25.0.1（Android Studio 自带：") + runtime
                                 + QStringLiteral("）：工程的 Gradle 8.10.1 不能运行在 JDK 25 上（最高 JDK 23）")))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("JAVA_HOME: ") + jdk17));
    // No class-file error means the build did not run on the too-new runtime.
    EXPECT_FALSE(run.out.contains(QStringLiteral("Unsupported class file major version")));
}

TEST_F(ProvisionedAndroidCli, AWrapperOfAnotherGradleVersionIsLeftToDownloadItself)
{
    // The wrapper asks for Gradle 8.7, which the tools folder does not hold, so it is not given
    // the installed distribution.
    writeWrapperProperties(project, QStringLiteral("https://services.gradle.org/distributions/gradle-8.7-all.zip"));
    const CliRun run = runCli({QStringLiteral("android-export"), project});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("⚠️ 工程的 Gradle Wrapper 使用 Gradle 8.7（https://services.gradle.org/distributions/gradle-8.7-all.zip），"
                                                "本机没有，Gradle Wrapper 将在构建时下载（需要联网）")));
    // The wrapper's own failure, cause first, comes through in the error details.
    EXPECT_TRUE(run.out.contains(QStringLiteral("Exception in thread \"main\" java.net.UnknownHostException: services.gradle.org")))
        << run.out.toStdString();
    EXPECT_TRUE(lines(run.out).last().endsWith(QStringLiteral("导出失败：Gradle 任务失败（exit 1）")));
}

// java_home's default is the newest JDK (here 25, which Gradle 8.10.1 cannot run on); asked for 17
// by name it gives the JDK 17 the build needs.
TEST_F(ProvisionedAndroidCli, JavaHomeIsAskedForAJdk17BeforeItsNewestDefault)
{
    // Without the tools folder's JDK 17, the CLI must ask the java_home tool for a JDK.
    FileOps::removeAll(tools + QStringLiteral("/jdk-17"));
    const QString jdk17 = jvm.file(QStringLiteral("jdk-17.0.12.jdk/Contents/Home"));
    writeFile(jdk17 + QStringLiteral("/bin/java"), "#!/bin/sh\n");
    writeFile(jdk17 + QStringLiteral("/release"), "JAVA_VERSION=\"17.0.12\"\n");
    const QString jdk25 = jvm.file(QStringLiteral("jdk-25.0.1.jdk/Contents/Home"));
    writeFile(jdk25 + QStringLiteral("/bin/java"), "#!/bin/sh\n");
    writeFile(jdk25 + QStringLiteral("/release"), "JAVA_VERSION=\"25.0.1\"\n");
    // A java_home that answers as macOS's does: "-v 17" the newest 17, no argument the newest JDK.
    const QString javaHome = jvm.file(QStringLiteral("java_home"));
    // The script prints the JDK 17 path only for '-v 17' and the JDK 25 path for anything else, so
    // the export succeeds only if the CLI asks for 17.
    writeFile(javaHome, QStringLiteral("#!/bin/sh\nif [ \"$1\" = -v ] && [ \"$2\" = 17 ]; then echo '%1'; else echo '%2'; fi\n")
                            .arg(jdk17, jdk25)
                            .toUtf8());
    QFile::setPermissions(javaHome, QFile::permissions(javaHome) | QFile::ExeOwner);
    // The CLI runs this script in place of the system's java_home.
    env.insert(QStringLiteral("CORVANE_TOOL_JAVA_HOME"), javaHome);

    const CliRun run = runCli({QStringLiteral("android-export"), project});
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("JAVA_HOME: ") + jdk17)) << run.out.toStdString();
    // The version line also names where the JDK came from.
    EXPECT_TRUE(run.out.contains(QStringLiteral("JDK 版本：17.0.12（java_home -v 17：") + jdk17 + QStringLiteral("）")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("Unsupported class file major version")));
}

// A project folder given relative to the working folder: the wrapper runs in the project, the
// packages land in AndroidExport beside it.
TEST_F(ProvisionedAndroidCli, ARelativeProjectFolderIsExportedBesideTheProject)
{
    // Run from `work` with a relative path; the AndroidExport folder must land in `work`, beside
    // Game.
    const CliRun run = runCli({QStringLiteral("android-export"), QStringLiteral("--aab"), QStringLiteral("./Game")}, work.path());
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(gradlewCalls(project).size(), 1);
    const QStringList files = exported();
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("消消乐_1.2.3_45_AAB_")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("📂 输出目录：") + work.file(QStringLiteral("AndroidExport"))));
    // local.properties is written into the project, not into the working folder.
    EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/local.properties")));
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("local.properties"))));
}
