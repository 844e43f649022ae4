// The Gradle driver: live filter, failure summary, output search and naming, and whole runs with
// the gradlew stand-in.
#include "android/AndroidExportError.h"
#include "android/AndroidExportExecutor.h"
#include "android_support.h"
#include "core/Error.h"
#include "support/AndroidStandIns.h"
#include "support/FaultInjection.h"
#include "support/TemplateProjectBuilder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

QString described(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

// The places of a provisioned machine: every tool present in the tools folder, so runs need no CDN.
struct ReadyTools : ToolPlaces {
    ReadyTools()
    {
        makeJdk(tools_(QStringLiteral("jdk-17/jdk-17.0.12+7/Contents/Home")));
        writeFile(tools_(QStringLiteral("gradle-8.10.1/bin/gradle")), "#!/bin/sh\n");
        makeSdk(tools_(QStringLiteral("android_sdk")));
    }
};

struct ExportJob {
    ReadyTools tools;
    Logger logger;
    QString project;
    AndroidEnvironmentProvisioner provisioner = tools.provisioner(&logger);
    QStringList revealed;
    std::exception_ptr error;
    QStringList generated;

    explicit ExportJob(const QString& projectRoot) : project(projectRoot) {}

    AndroidExportConfig config(QList<AndroidExportType> types) const
    {
        return {project, QStringLiteral("1.2.3"), QStringLiteral("45"), types,
                QFileInfo(project).absolutePath() + QStringLiteral("/AndroidExport")};
    }
    AndroidExportExecutor::Services services(bool adConfigFails = true)
    {
        AndroidExportExecutor::Services s;
        s.provisioner = &provisioner;
        s.adConfigDownload = [adConfigFails](const QString&, const QString&) -> QByteArray {
            if (adConfigFails)
                throw Error(QStringLiteral("广告配置接口请求失败，HTTP 500：维护中"));
            return QByteArray();
        };
        s.reveal = [this](const QStringList& files, const QString& dir) { revealed = files.isEmpty() ? QStringList{dir} : files; };
        return s;
    }
    bool exec(const AndroidExportConfig& cfg)
    {
        AndroidExportExecutor executor(cfg, logger, services());
        try {
            executor.run();
        } catch (...) {
            error = std::current_exception();
        }
        generated = executor.generatedFiles();
        logger.sync();
        return !error;
    }
    QStringList log() const { return messages(logger); }
    QString logText() const { return log().join(QLatin1Char('\n')); }
};

} // namespace

// ---- type table

TEST(AndroidExportType, RawValuesTasksFoldersAndExtensions)
{
    EXPECT_EQ((QStringList{rawValue(AndroidExportType::aab), gradleTask(AndroidExportType::aab), outputSubfolder(AndroidExportType::aab),
                           fileExtension(AndroidExportType::aab)}),
              (QStringList{"AAB", "bundleRelease", "bundle", "aab"}));
    EXPECT_EQ((QStringList{rawValue(AndroidExportType::apk), gradleTask(AndroidExportType::apk), outputSubfolder(AndroidExportType::apk),
                           fileExtension(AndroidExportType::apk)}),
              (QStringList{"APK", "assembleRelease", "apk", "apk"}));
}

// ---- live filter

struct FilterCase {
    const char* name;
    const char* line;
    bool shown;
};

class LiveFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LiveFilter, KeepsVerdictsErrorsAndWarningsOnly)
{
    EXPECT_EQ(GradleLiveFilter::isShown(QString::fromUtf8(GetParam().line)), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LiveFilter,
    ::testing::Values(FilterCase{"TaskLine", "> Task :app:compileReleaseJavaWithJavac", false},
                      FilterCase{"FailedTaskLine", "  > Task :app:compileReleaseJavaWithJavac FAILED", false},
                      FilterCase{"ConfigureLine", "> Configure project :app", false},
                      FilterCase{"Verdict", "BUILD SUCCESSFUL in 3s", true},
                      FilterCase{"JavaError", "GameActivity.java:12: error: cannot find symbol", true},
                      FilterCase{"ChineseError", "\t错误: 找不到符号", true},
                      FilterCase{"WhatWentWrong", "* What went wrong:", true},
                      FilterCase{"CauseLine", "> Compilation failed; see the compiler error output for details.", true},
                      FilterCase{"OtherArrow", "> Run with --stacktrace option", true},
                      FilterCase{"TaskWithoutColon", "> Tasks are up to date", false},
                      FilterCase{"PlainProgress", "42 actionable tasks: 42 executed", false}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(LiveFilter, ALineSplitAcrossChunksIsJudgedWhole)
{
    GradleLiveFilter filter;
    EXPECT_EQ(filter.feed(QStringLiteral("> Task :app:pre")), QStringList());
    EXPECT_EQ(filter.feed(QStringLiteral("Build\nGameActivity.ja")), QStringList());
    EXPECT_EQ(filter.feed(QStringLiteral("va:3: error: x\n\nBUILD FAI")), QStringList{QStringLiteral("GameActivity.java:3: error: x")});
    EXPECT_EQ(filter.flush(), QStringList{QStringLiteral("BUILD FAI")});
    EXPECT_EQ(filter.flush(), QStringList());
}

// ---- failure summary

TEST(FailureSummary, StartsAtWhatWentWrongAndAddsTheErrorLinesOnce)
{
    QStringList output{QStringLiteral("> Task :app:compileReleaseJavaWithJavac"), QStringLiteral("A.java:1: error: one"),
                       QStringLiteral("noise"), QStringLiteral("* What went wrong:"), QStringLiteral("Execution failed for task"),
                       QStringLiteral("A.java:1: error: one"), QStringLiteral("B.java:2: error: two")};
    const auto summary = AndroidExportExecutor::failureSummary(output.join('\n') + '\n');
    EXPECT_EQ(summary.heading, QStringLiteral("--- 错误详情 ---"));
    EXPECT_EQ(summary.lines, (QStringList{QStringLiteral("* What went wrong:"), QStringLiteral("Execution failed for task"),
                                          QStringLiteral("A.java:1: error: one"), QStringLiteral("B.java:2: error: two")}));
}

TEST(FailureSummary, FortyLinesFromWhatWentWrongAndFiftyInAll)
{
    QStringList output;
    for (int i = 0; i < 30; ++i)
        output << QStringLiteral("E%1.java:1: error: early").arg(i);
    output << QStringLiteral("* What went wrong:");
    for (int i = 0; i < 60; ++i)
        output << QStringLiteral("detail %1").arg(i);
    const auto summary = AndroidExportExecutor::failureSummary(output.join('\n'));
    ASSERT_EQ(summary.lines.size(), 50);
    EXPECT_EQ(summary.lines.first(), QStringLiteral("* What went wrong:"));
    EXPECT_EQ(summary.lines[39], QStringLiteral("detail 38"));
    EXPECT_EQ(summary.lines[40], QStringLiteral("E0.java:1: error: early"));
    EXPECT_EQ(summary.lines.last(), QStringLiteral("E9.java:1: error: early"));
}

TEST(FailureSummary, WithoutErrorLinesTheLastThirtyLines)
{
    QStringList output;
    for (int i = 1; i <= 45; ++i)
        output << QStringLiteral("step %1").arg(i);
    output << QStringLiteral("> Task :app:lint FAILED");  // a progress line is no error line
    const auto summary = AndroidExportExecutor::failureSummary(output.join('\n'));
    EXPECT_EQ(summary.heading, QStringLiteral("--- 构建输出（最后 30 行）---"));
    ASSERT_EQ(summary.lines.size(), 30);
    EXPECT_EQ(summary.lines.first(), QStringLiteral("step 17"));
    EXPECT_EQ(summary.lines.last(), QStringLiteral("> Task :app:lint FAILED"));
    EXPECT_EQ(AndroidExportExecutor::failureSummary(QStringLiteral("a\n\nb")).lines, (QStringList{"a", "b"}));
}

// ---- environment of the Gradle run

TEST(GradleEnvironment, ToolsAndLocaleReplaceTheInheritedValues)
{
    QProcessEnvironment base;
    base.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    base.insert(QStringLiteral("JAVA_HOME"), QStringLiteral("/old"));
    base.insert(QStringLiteral("GRADLE_DIST_URL"), QStringLiteral("http://example.invalid"));
    base.insert(QStringLiteral("KEEP"), QStringLiteral("1"));
    const QProcessEnvironment env =
        AndroidExportExecutor::gradleEnvironment(base, {QStringLiteral("/jdk"), QStringLiteral("/gradle"), QStringLiteral("/sdk")});
    EXPECT_EQ(env.value("PATH"), QStringLiteral("/gradle/bin:/usr/bin:/bin"));
    EXPECT_EQ(env.value("JAVA_HOME"), QStringLiteral("/jdk"));
    EXPECT_EQ(env.value("ANDROID_HOME"), QStringLiteral("/sdk"));
    EXPECT_EQ(env.value("ANDROID_SDK_ROOT"), QStringLiteral("/sdk"));
    EXPECT_EQ(env.value("LANG"), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    EXPECT_TRUE(env.contains("GRADLE_DIST_URL"));
    EXPECT_EQ(env.value("GRADLE_DIST_URL"), QString());
    EXPECT_EQ(env.value("KEEP"), QStringLiteral("1"));
    EXPECT_EQ(AndroidExportExecutor::gradleEnvironment(QProcessEnvironment(), {"/j", "/g", "/s"}).value("PATH"), QStringLiteral("/g/bin"));
}

// ---- outputs and names

TEST(FindOutput, FoldersInOrderAndTheNewestFileOfTheFirstFolderWithOne)
{
    TempDir dir;
    Logger logger;
    AndroidExportExecutor executor({dir.path(), "1", "1", {}, dir.file("out")}, logger);
    EXPECT_FALSE(executor.findOutput(QStringLiteral("apk")).has_value());

    const QString debugOnly = dir.write(QStringLiteral("app/build/outputs/apk/debug/app-debug.APK"), "x");
    EXPECT_EQ(executor.findOutput(QStringLiteral("apk")), std::optional(debugOnly));

    const QString older = dir.write(QStringLiteral("build/outputs/apk/release/a.apk"), "old");
    const QString newer = dir.write(QStringLiteral("build/outputs/apk/release/b.apk"), "new");
    dir.write(QStringLiteral("build/outputs/apk/release/notes.txt"), "x");
    QFile olderFile(older);
    ASSERT_TRUE(olderFile.open(QIODevice::ReadWrite));
    olderFile.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    QFile newerFile(newer);
    ASSERT_TRUE(newerFile.open(QIODevice::ReadWrite));
    newerFile.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    EXPECT_EQ(executor.findOutput(QStringLiteral("apk")), std::optional(newer));
    olderFile.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime);
    EXPECT_EQ(executor.findOutput(QStringLiteral("apk")), std::optional(older));

    // Bundles live in "bundle".
    const QString aab = dir.write(QStringLiteral("build/outputs/bundle/debug/app.aab"), "x");
    EXPECT_EQ(executor.findOutput(QStringLiteral("aab")), std::optional(aab));
}

TEST(AppName, ReadFromTheStringResourcesInOrder)
{
    TempDir dir;
    EXPECT_FALSE(AndroidExportExecutor::readAppName(dir.path()).has_value());
    dir.write(QStringLiteral("app/src/main/res/values/strings.xml"), "<resources><string name=\"app_name\">Module Game</string></resources>");
    EXPECT_EQ(AndroidExportExecutor::readAppName(dir.path()), std::optional(QStringLiteral("Module Game")));
    dir.write(QStringLiteral("res/values/strings.xml"), "<resources>\n<string name=\"app_name\">消消乐</string>\n</resources>");
    EXPECT_EQ(AndroidExportExecutor::readAppName(dir.path()), std::optional(QStringLiteral("消消乐")));
    dir.write(QStringLiteral("res/values/strings.xml"), "<resources><string name=\"other\">x</string></resources>");
    EXPECT_EQ(AndroidExportExecutor::readAppName(dir.path()), std::optional(QStringLiteral("Module Game")));
}

TEST(CopyOutput, NameFromAppVersionsTypeAndTime)
{
    TempDir dir;
    dir.write(QStringLiteral("Game/res/values/strings.xml"), "<resources><string name=\"app_name\">My Game/Lite</string></resources>");
    const QString package = dir.write(QStringLiteral("Game/build/outputs/apk/release/app-release.apk"), "apk bytes");
    Logger logger;
    AndroidExportExecutor executor({dir.file("Game"), "1.0.0", "100", {AndroidExportType::apk}, dir.mkdir("out")}, logger);
    dir.write(QStringLiteral("out/keep.txt"), "x");
    const QString copy = executor.copyOutput(package, AndroidExportType::apk);
    static const QRegularExpression name(QStringLiteral("^My_Game_Lite_1\\.0\\.0_100_APK_\\d{10}\\.apk$"));
    EXPECT_TRUE(name.match(QFileInfo(copy).fileName()).hasMatch()) << copy.toStdString();
    EXPECT_EQ(QFileInfo(copy).absolutePath(), dir.file("out"));
    EXPECT_EQ(readFile(copy), QByteArray("apk bytes"));

    // Without a name the app is "app"; a "/" in a version never leads out of the output folder.
    Logger other;
    AndroidExportExecutor plain({dir.mkdir("Bare"), "1.0/../../x", "7", {}, dir.file("out")}, other);
    const QString second = plain.copyOutput(package, AndroidExportType::aab);
    EXPECT_EQ(QFileInfo(second).absolutePath(), dir.file("out"));
    EXPECT_TRUE(QFileInfo(second).fileName().startsWith(QStringLiteral("app_1.0_.._.._x_7_AAB_"))) << second.toStdString();
    EXPECT_TRUE(second.endsWith(QStringLiteral(".aab")));
}

// A full disk while the package is copied out: the export fails and no truncated package takes an
// export's name (the packages already there stay).
TEST(CopyOutput, AFullDiskLeavesNoPartialPackage)
{
    TempDir dir;
    const QString package = dir.write(QStringLiteral("Game/build/outputs/apk/release/app-release.apk"), QByteArray(256 * 1024, 'a'));
    dir.write(QStringLiteral("out/earlier.apk"), "x");
    Logger logger;
    AndroidExportExecutor executor({dir.file("Game"), "1.0.0", "100", {AndroidExportType::apk}, dir.file("out")}, logger);
    try {
        FileSizeLimit limit(64 * 1024);
        executor.copyOutput(package, AndroidExportType::apk);
        FAIL() << "a package beyond the limit cannot be copied";
    } catch (const SystemError&) {
    }
    EXPECT_EQ(listTree(dir.file("out")), QStringList{QStringLiteral("earlier.apk")});
}

// ---- whole runs with the stand-in

TEST(ExportRun, ApkIsBuiltBeforeAabAndTheClosingLineKeepsTheListOrder)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::aab, AndroidExportType::apk}))) << described(run.error).toStdString();

    const QStringList calls = gradlewCalls(run.project);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].startsWith(QStringLiteral("tasks=assembleRelease|versionName=1.2.3|versionCode=45|noDaemon=yes|")));
    EXPECT_TRUE(calls[1].startsWith(QStringLiteral("tasks=bundleRelease|")));
    const QString jdk = run.tools.tools_(QStringLiteral("jdk-17/jdk-17.0.12+7/Contents/Home"));
    const QString sdk = run.tools.tools_(QStringLiteral("android_sdk"));
    EXPECT_TRUE(calls[0].contains(QStringLiteral("|JAVA_HOME=") + jdk + QStringLiteral("|ANDROID_HOME=") + sdk
                                  + QStringLiteral("|ANDROID_SDK_ROOT=") + sdk + QStringLiteral("|LANG=en_US.UTF-8|LC_ALL=en_US.UTF-8|PATH1=")
                                  + run.tools.tools_(QStringLiteral("gradle-8.10.1/bin")) + QStringLiteral("|GRADLE_DIST_URL=\n").trimmed()))
        << calls[0].toStdString();
    EXPECT_EQ(readFile(run.project + QStringLiteral("/local.properties")), ("# Auto-generated by Corvane\nsdk.dir=" + sdk).toUtf8());

    ASSERT_EQ(run.generated.size(), 2);
    EXPECT_TRUE(QFileInfo(run.generated[0]).fileName().startsWith(QStringLiteral("消消乐_1.2.3_45_APK_")));
    EXPECT_TRUE(QFileInfo(run.generated[1]).fileName().startsWith(QStringLiteral("消消乐_1.2.3_45_AAB_")));
    EXPECT_EQ(run.revealed, run.generated);

    const QStringList log = run.log();
    const auto at = [&](const char* line) { return log.indexOf(QString::fromUtf8(line)); };
    EXPECT_LT(at("检查构建环境"), at("环境检查完成"));
    EXPECT_LT(at("环境检查完成"), at("开始更新广告配置"));
    EXPECT_LT(at("开始更新广告配置"), at("构建 APK（assembleRelease）"));
    EXPECT_LT(at("构建 APK（assembleRelease）"), at("构建 AAB（bundleRelease）"));
    EXPECT_EQ(log.last(), QStringLiteral("🎉🎉🎉 AAB + APK 全部导出完成 🎉🎉🎉"));
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("📂 输出目录：") + run.config({}).outputDir);
    // Gradle's verdict comes through raw; its task lines do not.
    EXPECT_TRUE(log.contains(QStringLiteral("BUILD SUCCESSFUL in 3s")));
    EXPECT_FALSE(run.logText().contains(QStringLiteral("> Task :")));
    // The ad configuration refresh failed and only warned.
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ 广告配置更新失败：广告配置接口请求失败，HTTP 500：维护中，继续导出")));
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

TEST(ExportRun, AMissingUmengKeyOnlyWarnsAndTheBuildStillRuns)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    QByteArray manifest = readFile(run.project + QStringLiteral("/AndroidManifest.xml"));
    manifest.replace("UMENG_APPKEY", "OTHER_KEY");
    writeFile(run.project + QStringLiteral("/AndroidManifest.xml"), manifest);
    AndroidExportExecutor executor(run.config({AndroidExportType::apk}), run.logger, run.services(false));
    ASSERT_NO_THROW(executor.run());
    run.logger.sync();
    const QStringList log = run.log();
    const auto warning = std::find_if(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("⚠️ 广告配置更新失败：")) && line.endsWith(QStringLiteral("，继续导出"));
    });
    EXPECT_NE(warning, log.end()) << run.logText().toStdString();
    EXPECT_EQ(gradlewCalls(run.project).size(), 1);
}

TEST(ExportRun, AnEmptyTypeListBuildsNothingButStillEndsWithTheSummary)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ASSERT_TRUE(run.exec(run.config({})));
    EXPECT_TRUE(gradlewCalls(run.project).isEmpty());
    EXPECT_EQ(run.log().last(), QStringLiteral("🎉🎉🎉  全部导出完成 🎉🎉🎉"));
    EXPECT_TRUE(run.revealed.isEmpty());
}

TEST(ExportRun, AFailingAssembleStopsBeforeTheBundleWithTheSummary)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("fail"));
    EXPECT_FALSE(run.exec(run.config({AndroidExportType::apk, AndroidExportType::aab})));
    EXPECT_EQ(described(run.error), QStringLiteral("Gradle 任务失败（exit 1）"));
    EXPECT_EQ(gradlewCalls(run.project).size(), 1);
    const QStringList log = run.log();
    const qsizetype heading = log.indexOf(QStringLiteral("--- 错误详情 ---"));
    ASSERT_GE(heading, 0) << run.logText().toStdString();
    EXPECT_EQ(log[heading + 1], QStringLiteral("* What went wrong:"));
    EXPECT_TRUE(log.mid(heading).contains(QStringLiteral("/work/game/src/com/example/sdk/GameActivity.java:12: error: cannot find symbol")));
    EXPECT_EQ(run.logger.logs()[heading].level, LogLevel::error);
    EXPECT_EQ(run.logger.logs()[heading].stage, QStringLiteral("APK"));
    EXPECT_FALSE(run.logText().contains(QStringLiteral("构建 AAB")));
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

TEST(ExportRun, AFailureWithoutErrorLinesShowsTheLastThirtyLines)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("fail-plain"));
    EXPECT_FALSE(run.exec(run.config({AndroidExportType::apk})));
    EXPECT_EQ(described(run.error), QStringLiteral("Gradle 任务失败（exit 3）"));
    const QStringList log = run.log();
    const qsizetype heading = log.indexOf(QStringLiteral("--- 构建输出（最后 30 行）---"));
    ASSERT_GE(heading, 0);
    EXPECT_EQ(log.size() - heading - 1, 30);
    EXPECT_EQ(log.last(), QStringLiteral("step 40 of the build"));
}

TEST(ExportRun, OutputUnderTheAppModuleInDebugIsExportedAndAMissingPackageOnlyWarns)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    {
        ScopedEnv output("STANDIN_GRADLE_OUTPUT", QByteArray("app"));
        ScopedEnv variant("STANDIN_GRADLE_VARIANT", QByteArray("debug"));
        ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk})));
        ASSERT_EQ(run.generated.size(), 1);
        EXPECT_EQ(readFile(run.generated.first()), QByteArray("package assembleRelease versionName=1.2.3 versionCode=45\n"));
    }
    ExportJob again(writeAndroidExportProject(dir.file(QStringLiteral("Other"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("no-package"));
    ASSERT_TRUE(again.exec(again.config({AndroidExportType::aab})));
    EXPECT_TRUE(again.log().contains(QStringLiteral("⚠️ 未找到 AAB 输出文件")));
    EXPECT_TRUE(again.generated.isEmpty());
}

TEST(ExportRun, VersionsReachGradleAsSingleArgumentsWithoutAShell)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    AndroidExportConfig config = run.config({AndroidExportType::apk});
    config.versionName = QStringLiteral("1.0 $(touch pwned) `touch pwned2`; rm -rf x");
    config.versionCode = QStringLiteral("");
    ASSERT_TRUE(run.exec(config)) << described(run.error).toStdString();
    const QStringList calls = gradlewCalls(run.project);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_TRUE(calls[0].contains(QStringLiteral("|versionName=1.0 $(touch pwned) `touch pwned2`; rm -rf x|versionCode=|")))
        << calls[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(run.project + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(run.project + QStringLiteral("/pwned2")));
}

TEST(ExportRun, OutputThatIsNotUtf8KeepsItsLine)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("non-utf8"));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk})));
    const QStringList log = run.log();
    const bool shown = std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("warning: ")) && line.endsWith(QStringLiteral(" GameActivity.java"));
    });
    EXPECT_TRUE(shown) << run.logText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("BUILD SUCCESSFUL in 3s")));
}

TEST(ExportRun, ALineCutInsideACharacterByThePipeArrivesWhole)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("split"));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk})));
    EXPECT_TRUE(run.log().contains(QStringLiteral("Foo.java:1: 错误: bad"))) << run.logText().toStdString();
}

TEST(ExportRun, TwoHundredThousandLinesNeverStallTheInterfaceThread)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("noise"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    std::atomic_bool done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        AndroidExportExecutor executor(run.config({AndroidExportType::apk}), run.logger, run.services());
        try {
            executor.run();
        } catch (...) {
            run.error = std::current_exception();
        }
        done = true;
    });
    const bool finished = spinUntil([&] { return done.load(); }, 120000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(run.error) << described(run.error).toStdString();
    // The interface thread kept its timer going all the while.
    EXPECT_GE(ticks, int(clock.elapsed() / 20 / 4)) << clock.elapsed() << " ms";
    run.logger.sync();
    EXPECT_TRUE(run.log().contains(QStringLiteral("BUILD SUCCESSFUL in 3s")));
    EXPECT_FALSE(run.logText().contains(QStringLiteral("generated199999")));
}

TEST(ExportRun, ASecondExportWhileOneRunsFailsAtOnceAndLeavesTheFirstAlone)
{
    TempDir dir;
    ExportJob first(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ExportJob second(writeAndroidExportProject(dir.file(QStringLiteral("Other"))));
    // A slow first build: its wrapper waits for a file before it ends.
    const QString gate = dir.file(QStringLiteral("gate"));
    writeFile(first.project + QStringLiteral("/gradlew"),
              QStringLiteral("#!/bin/sh\nwhile [ ! -f '%1' ]; do sleep 0.05; done\nmkdir -p build/outputs/apk/release\n"
                             "echo x > build/outputs/apk/release/a.apk\necho 'BUILD SUCCESSFUL'\n").arg(gate).toUtf8());
    QFile::setPermissions(first.project + QStringLiteral("/gradlew"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    std::atomic_bool done{false};
    std::thread worker([&] {
        AndroidExportExecutor executor(first.config({AndroidExportType::apk}), first.logger, first.services());
        try {
            executor.run();
        } catch (...) {
            first.error = std::current_exception();
        }
        first.generated = executor.generatedFiles();
        done = true;
    });
    ASSERT_TRUE(spinUntil([] { return AndroidExportExecutor::isExportRunning(); }, 10000));

    EXPECT_FALSE(second.exec(second.config({AndroidExportType::apk})));
    EXPECT_EQ(described(second.error), QStringLiteral("已有 Android 导出任务正在执行"));
    EXPECT_TRUE(second.log().isEmpty());
    EXPECT_TRUE(gradlewCalls(second.project).isEmpty());
    EXPECT_TRUE(AndroidExportExecutor::isExportRunning());

    writeFile(gate, "go");
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_FALSE(first.error) << described(first.error).toStdString();
    EXPECT_EQ(first.generated.size(), 1);
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}
