// The Gradle driver: live filter, failure summary, output search and naming, and whole runs with
// the gradlew stand-in.
#include "android/AndroidExportError.h"
#include "android/AndroidExportExecutor.h"
#include "android_support.h"
#include "core/Error.h"
#include "android/PackageManifest.h"
#include "core/PackageVerification.h"
#include "core/ZipReader.h"
#include "support/AndroidPackages.h"
#include "support/AndroidStandIns.h"
#include "support/FaultInjection.h"
#include "support/TemplateProjectBuilder.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// Turns a stored exception into its message: an Error's description or a standard exception's
// what(). It expects a set pointer; GoogleTest evaluates the text streamed into an assertion only
// when that assertion fails.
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
    // Installs JDK 17, Gradle 8.10.1 and the SDK at the tools-folder paths the provisioner checks,
    // so no run built on these places downloads anything.
    ReadyTools()
    {
        makeJdk(tools_(QStringLiteral("jdk-17/jdk-17.0.12+7/Contents/Home")));
        writeFile(tools_(QStringLiteral("gradle-8.10.1/bin/gradle")), "#!/bin/sh\n");
        makeSdk(tools_(QStringLiteral("android_sdk")));
    }
};

// One export and what it leaves behind: the error, the copied packages, the report file and what
// was handed to `reveal`.
struct ExportJob {
    // `tools` and `logger` are declared before `provisioner` because members are built in
    // declaration order and the provisioner's initializer uses both.
    ReadyTools tools;
    Logger logger;
    QString project;
    AndroidEnvironmentProvisioner provisioner = tools.provisioner(&logger);
    // Set by the reveal callback; it stays empty when the executor never calls that callback.
    QStringList revealed;
    std::exception_ptr error;
    QStringList generated;
    QString executorReportFile;

    explicit ExportJob(const QString& projectRoot) : project(projectRoot) {}

    // The versions are fixed at 1.2.3 and 45. The output folder is AndroidExport inside the folder
    // that contains the project, the same place the CLI tests look.
    AndroidExportConfig config(QList<AndroidExportType> types) const
    {
        return {ProjectReader::read(project), QStringLiteral("1.2.3"), QStringLiteral("45"), types,
                QFileInfo(project).absolutePath() + QStringLiteral("/AndroidExport")};
    }
    // By default the ad configuration download throws an HTTP 500 Error, which the export must
    // only warn about; with false it returns no bytes.
    AndroidExportExecutor::Services services(bool adConfigFails = true)
    {
        AndroidExportExecutor::Services s;
        s.provisioner = &provisioner;
        s.adConfigDownload = [adConfigFails](const QString&, const QString&) -> QByteArray {
            if (adConfigFails)
                throw Error(QStringLiteral("广告配置接口请求失败，HTTP 500：维护中"));
            return QByteArray();
        };
        // With no files the folder is recorded instead, so a test can tell a folder reveal from no
        // reveal at all.
        s.reveal = [this](const QStringList& files, const QString& dir) { revealed = files.isEmpty() ? QStringList{dir} : files; };
        return s;
    }
    // Catches every exception so the copied files and the report path are read even after a failed
    // run. The log is read only after `sync`. Returns true when the run threw nothing.
    bool exec(const AndroidExportConfig& cfg)
    {
        AndroidExportExecutor executor(cfg, logger, services());
        try {
            executor.run();
        } catch (...) {
            error = std::current_exception();
        }
        generated = executor.generatedFiles();
        executorReportFile = executor.reportFile();
        logger.sync();
        return !error;
    }
    // `messages` gives the log's texts in order; the tests index them alongside `logger.logs()`.
    QStringList log() const { return messages(logger); }
    QString logText() const { return log().join(QLatin1Char('\n')); }
};

// Whole runs of the gradlew stand-in, whose packages are signed by the real signing tools.
class ExportRun : public ::testing::Test {
protected:
    void SetUp() override { CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS(); }
};

// What the manifest inside an exported package says.
PackageManifest manifestOf(const QString& package)
{
    // Opens an exported package and reads its manifest: for an .aab the protobuf one under
    // base/manifest, for an .apk the binary one at the root, each capped at 1 << 20 = 1048576
    // bytes. On any failure it returns a manifest whose packageName holds the error, which the
    // assertions print.
    QString error;
    const std::optional<ZipReader> zip = ZipReader::open(package, &error);
    if (!zip)
        return PackageManifest{QStringLiteral("<no zip: ") + error + QLatin1Char('>'), {}, {}, {}, {}, {}};
    const bool bundle = package.endsWith(QStringLiteral(".aab"));
    const std::optional<QByteArray> bytes =
        zip->read(bundle ? QStringLiteral("base/manifest/AndroidManifest.xml") : QStringLiteral("AndroidManifest.xml"), 1 << 20, &error);
    const std::optional<PackageManifest> manifest =
        bytes ? (bundle ? readProtoManifest(*bytes, &error) : readBinaryManifest(*bytes, &error)) : std::nullopt;
    return manifest.value_or(PackageManifest{QStringLiteral("<unreadable: ") + error + QLatin1Char('>'), {}, {}, {}, {}, {}});
}

} // namespace

// ---- type table

TEST(AndroidExportType, RawValuesTasksFoldersAndExtensions)
{
    // Each type maps to its raw name, Gradle task, output subfolder and file extension.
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

// Each row pairs one line of Gradle output with whether the live filter lets it through.
class LiveFilter : public ::testing::TestWithParam<FilterCase> {};

// isShown judges one complete line without any state.
TEST_P(LiveFilter, KeepsVerdictsErrorsAndWarningsOnly)
{
    EXPECT_EQ(GradleLiveFilter::isShown(QString::fromUtf8(GetParam().line)), GetParam().shown);
}

// Task and configure lines are hidden, even when indented or ending in FAILED. Other '> ' lines
// are causes and are shown, as are verdicts, compiler errors in either language and the wrapper's
// Java exception.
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
                      FilterCase{"PlainProgress", "42 actionable tasks: 42 executed", false},
                      FilterCase{"WrapperException", "Exception in thread \"main\" java.net.UnknownHostException: services.gradle.org", true}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// `feed` keeps the unfinished tail of each chunk and judges only whole lines. An error split over
// three chunks therefore comes out once, from the chunk that holds its newline.
TEST(LiveFilter, ALineSplitAcrossChunksIsJudgedWhole)
{
    GradleLiveFilter filter;
    EXPECT_EQ(filter.feed(QStringLiteral("> Task :app:pre")), QStringList());
    // The task line is now complete and hidden; 'GameActivity.ja' waits for the rest of its line.
    EXPECT_EQ(filter.feed(QStringLiteral("Build\nGameActivity.ja")), QStringList());
    // The empty line between the two is dropped.
    EXPECT_EQ(filter.feed(QStringLiteral("va:3: error: x\n\nBUILD FAI")), QStringList{QStringLiteral("GameActivity.java:3: error: x")});
    // `flush` judges whatever is left without a newline; a second flush has nothing left.
    EXPECT_EQ(filter.flush(), QStringList{QStringLiteral("BUILD FAI")});
    EXPECT_EQ(filter.flush(), QStringList());
}

// ---- failure summary

TEST(FailureSummary, StartsAtWhatWentWrongAndAddsTheErrorLinesOnce)
{
    // The summary begins at '* What went wrong:' and then adds the error lines from before it,
    // skipping the one it already holds.
    QStringList output{QStringLiteral("> Task :app:compileReleaseJavaWithJavac"), QStringLiteral("A.java:1: error: one"),
                       QStringLiteral("noise"), QStringLiteral("* What went wrong:"), QStringLiteral("Execution failed for task"),
                       QStringLiteral("A.java:1: error: one"), QStringLiteral("B.java:2: error: two")};
    // A trailing newline adds no line.
    const auto summary = AndroidExportExecutor::failureSummary(output.join('\n') + '\n');
    EXPECT_EQ(summary.heading, QStringLiteral("--- 错误详情 ---"));
    EXPECT_EQ(summary.lines, (QStringList{QStringLiteral("* What went wrong:"), QStringLiteral("Execution failed for task"),
                                          QStringLiteral("A.java:1: error: one"), QStringLiteral("B.java:2: error: two")}));
}

// Caps are 40 lines from '* What went wrong:' on, then earlier error lines up to 50 in all. Here
// the heading and details 0-38 fill indexes 0-39, and E0 to E9 fill 40-49; E10 to E29 and details
// 39-59 are left out.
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

// With no error line and no '* What went wrong:', the summary is the last 30 lines under a
// different heading. There are 46 lines here, so it starts at index 16, 'step 17'.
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
    // Blank lines are neither counted nor kept.
    EXPECT_EQ(AndroidExportExecutor::failureSummary(QStringLiteral("a\n\nb")).lines, (QStringList{"a", "b"}));
}

// ---- environment of the Gradle run

TEST(GradleEnvironment, ToolsAndLocaleReplaceTheInheritedValues)
{
    // gradleEnvironment copies the base and overrides only the tool, locale and Gradle variables.
    QProcessEnvironment base;
    base.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    base.insert(QStringLiteral("JAVA_HOME"), QStringLiteral("/old"));
    base.insert(QStringLiteral("GRADLE_DIST_URL"), QStringLiteral("http://example.invalid"));
    base.insert(QStringLiteral("KEEP"), QStringLiteral("1"));
    const QProcessEnvironment env =
        AndroidExportExecutor::gradleEnvironment(base, {QStringLiteral("/jdk"), QStringLiteral("/gradle"), QStringLiteral("/sdk"),
                                                        QStringLiteral("/home/dev/.gradle")});
    // Gradle's bin folder goes in front of the inherited PATH.
    EXPECT_EQ(env.value("PATH"), QStringLiteral("/gradle/bin:/usr/bin:/bin"));
    EXPECT_EQ(env.value("JAVA_HOME"), QStringLiteral("/jdk"));
    EXPECT_EQ(env.value("ANDROID_HOME"), QStringLiteral("/sdk"));
    EXPECT_EQ(env.value("ANDROID_SDK_ROOT"), QStringLiteral("/sdk"));
    EXPECT_EQ(env.value("LANG"), QStringLiteral("en_US.UTF-8"));
    EXPECT_EQ(env.value("LC_ALL"), QStringLiteral("en_US.UTF-8"));
    // GRADLE_DIST_URL stays present, but with an empty value in place of the inherited one.
    EXPECT_TRUE(env.contains("GRADLE_DIST_URL"));
    EXPECT_EQ(env.value("GRADLE_DIST_URL"), QString());
    EXPECT_EQ(env.value("KEEP"), QStringLiteral("1"));
    // The wrapper finds the distribution placed for it under this folder.
    EXPECT_EQ(env.value("GRADLE_USER_HOME"), QStringLiteral("/home/dev/.gradle"));
    // With an empty base, PATH is just Gradle's bin folder, and an empty Gradle user home leaves
    // GRADLE_USER_HOME unset.
    const QProcessEnvironment bare = AndroidExportExecutor::gradleEnvironment(QProcessEnvironment(), {"/j", "/g", "/s", ""});
    EXPECT_EQ(bare.value("PATH"), QStringLiteral("/g/bin"));
    EXPECT_FALSE(bare.contains("GRADLE_USER_HOME"));
}

// ---- outputs and names

namespace {

// Gives `path` a modification time `seconds` away from now (an earlier build: negative).
void touch(const QString& path, qint64 seconds)
{
    QFile file(path);
    // Fails the calling test if the file cannot be opened.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << path.toStdString();
    file.setFileTime(QDateTime::currentDateTime().addSecs(seconds), QFileDevice::FileModificationTime);
}

} // namespace

TEST(FindOutputs, WrittenSinceAllowsForCoarseFileSystemClocks)
{
    // The start is 1700000001.4 s.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000001).addMSecs(400);  // an odd second
    // HFS+ keeps whole seconds, FAT two: a package written just after the start shows as 1700000000.
    EXPECT_TRUE(AndroidExportExecutor::isWrittenSince(QDateTime::fromSecsSinceEpoch(1700000000), start));
    EXPECT_TRUE(AndroidExportExecutor::isWrittenSince(start.addSecs(60), start));
    // Times from 1700000000 on count as written since the start; 1699999999 counts as an earlier
    // build.
    EXPECT_FALSE(AndroidExportExecutor::isWrittenSince(QDateTime::fromSecsSinceEpoch(1699999999), start));
    EXPECT_FALSE(AndroidExportExecutor::isWrittenSince(start.addSecs(-3600), start));
    // A null time never counts as written.
    EXPECT_FALSE(AndroidExportExecutor::isWrittenSince(QDateTime(), start));
}

// Where the packages of one run are found, for each layout the Android Gradle plugin writes.
struct LayoutCase {
    const char* name;
    AndroidExportType type;
    std::vector<const char*> fresh;   // written by this run
    std::vector<const char*> stale;   // left by an earlier build
    std::vector<const char*> found;   // "<relative path>|<flavor>|<u if unsigned>"
};

// Each case is a project tree for findOutputs: files written after the start, files dated an hour
// before it, and the packages that must be returned.
class OutputLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Stale files are dated an hour back before `start` is taken, and fresh ones five seconds after
// it, so the split does not depend on how fast the test runs.
TEST_P(OutputLayouts, OnlyReleasePackagesOfThisRunFromTheFirstFolderWithAny)
{
    const LayoutCase& c = GetParam();
    TempDir dir;
    Logger logger;
    // Only the project root matters to findOutputs; types and versions play no part here.
    AndroidExportExecutor executor({ProjectReader::read(dir.path()), "1", "1", {}, dir.file("out")}, logger);
    for (const char* path : c.stale)
        touch(dir.write(QString::fromUtf8(path), "old"), -3600);
    const QDateTime start = QDateTime::currentDateTime();
    for (const char* path : c.fresh)
        touch(dir.write(QString::fromUtf8(path), "new"), 5);

    QStringList found;
    // Each package is written as its path relative to the project, its flavour, and 'u' when
    // unsigned.
    for (const auto& package : executor.findOutputs(c.type, start).packages)
        found << QDir(dir.path()).relativeFilePath(package.path) + QLatin1Char('|') + package.flavor
                + QLatin1Char('|') + (package.isUnsigned ? QStringLiteral("u") : QString());
    QStringList expected;
    for (const char* line : c.found)
        expected << QString::fromUtf8(line);
    EXPECT_EQ(found, expected);
}

// Flavours come from the folders: apk/free/release and bundle/freeRelease both give 'free'. An
// -unsigned name is marked, debug packages and output-metadata.json are never returned, and
// build/outputs is searched before app/ and launcher/.
INSTANTIATE_TEST_SUITE_P(
    Layouts, OutputLayouts,
    ::testing::Values(
        LayoutCase{"Flat", AndroidExportType::apk, {"build/outputs/apk/release/app-release.apk", "build/outputs/apk/release/output-metadata.json"}, {},
                   {"build/outputs/apk/release/app-release.apk||"}},
        LayoutCase{"AppModule", AndroidExportType::aab, {"app/build/outputs/bundle/release/app-release.aab"}, {},
                   {"app/build/outputs/bundle/release/app-release.aab||"}},
        LayoutCase{"UnityLauncherModule", AndroidExportType::apk, {"launcher/build/outputs/apk/release/launcher-release.apk"}, {},
                   {"launcher/build/outputs/apk/release/launcher-release.apk||"}},
        LayoutCase{"FlavouredApks", AndroidExportType::apk,
                   {"build/outputs/apk/paid/release/app-paid-release.apk", "build/outputs/apk/free/release/app-free-release.apk"}, {},
                   {"build/outputs/apk/free/release/app-free-release.apk|free|", "build/outputs/apk/paid/release/app-paid-release.apk|paid|"}},
        LayoutCase{"FlavouredBundles", AndroidExportType::aab,
                   {"app/build/outputs/bundle/freeRelease/app-free-release.aab", "app/build/outputs/bundle/paidRelease/app-paid-release.aab"}, {},
                   {"app/build/outputs/bundle/freeRelease/app-free-release.aab|free|",
                    "app/build/outputs/bundle/paidRelease/app-paid-release.aab|paid|"}},
        LayoutCase{"Unsigned", AndroidExportType::apk, {"build/outputs/apk/release/app-release-unsigned.apk"}, {},
                   {"build/outputs/apk/release/app-release-unsigned.apk||u"}},
        LayoutCase{"StaleDebugIsNeverTaken", AndroidExportType::apk, {}, {"app/build/outputs/apk/debug/app-debug.apk"}, {}},
        LayoutCase{"FreshDebugIsNoRelease", AndroidExportType::apk, {"build/outputs/apk/debug/app-debug.apk"}, {}, {}},
        LayoutCase{"StaleReleaseIsNeverTaken", AndroidExportType::aab, {}, {"build/outputs/bundle/release/app-release.aab"}, {}},
        LayoutCase{"FreshBesideStale", AndroidExportType::apk, {"app/build/outputs/apk/release/app-release.apk"},
                   {"build/outputs/apk/release/app-release.apk"}, {"app/build/outputs/apk/release/app-release.apk||"}},
        LayoutCase{"FirstFolderWithAFreshOneWins", AndroidExportType::apk,
                   {"build/outputs/apk/release/a.apk", "app/build/outputs/apk/release/b.apk"}, {}, {"build/outputs/apk/release/a.apk||"}},
        LayoutCase{"ApkFolderIsNotSearchedForBundles", AndroidExportType::aab, {"build/outputs/apk/release/app-release.aab"}, {}, {}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Two fresh APKs of the same unflavoured release: b.apk, dated 5 s after a.apk, is taken. Packages
// older than the start are listed as stale, by their path relative to the project.
TEST(FindOutputs, TheNewestOfAFlavourIsTakenAndStalePackagesAreListed)
{
    TempDir dir;
    Logger logger;
    AndroidExportExecutor executor({ProjectReader::read(dir.path()), "1", "1", {}, dir.file("out")}, logger);
    touch(dir.write(QStringLiteral("build/outputs/apk/debug/app-debug.apk"), "old"), -3600);
    const QDateTime start = QDateTime::currentDateTime();
    touch(dir.write(QStringLiteral("build/outputs/apk/release/a.apk"), "x"), 5);
    touch(dir.write(QStringLiteral("build/outputs/apk/release/b.apk"), "x"), 10);
    const auto search = executor.findOutputs(AndroidExportType::apk, start);
    ASSERT_EQ(search.packages.size(), 1);
    EXPECT_EQ(search.packages.first().path, dir.file(QStringLiteral("build/outputs/apk/release/b.apk")));
    EXPECT_EQ(search.stale, QStringList{QStringLiteral("build/outputs/apk/debug/app-debug.apk")});
    // The AAB search folders, in the order they are searched.
    EXPECT_EQ(AndroidExportExecutor::searchedFolders(AndroidExportType::aab),
              (QStringList{"build/outputs/bundle", "app/build/outputs/bundle", "launcher/build/outputs/bundle"}));
}

// app_name is looked for in res/values/strings.xml at the root first, then under app/src/main. A
// root file without app_name falls back to the module's name.
TEST(AppName, ReadFromTheStringResourcesInOrder)
{
    TempDir dir;
    // No strings file gives no name.
    EXPECT_FALSE(AndroidExportExecutor::readAppName(dir.path()).has_value());
    dir.write(QStringLiteral("app/src/main/res/values/strings.xml"), "<resources><string name=\"app_name\">Module Game</string></resources>");
    EXPECT_EQ(AndroidExportExecutor::readAppName(dir.path()), std::optional(QStringLiteral("Module Game")));
    dir.write(QStringLiteral("res/values/strings.xml"), "<resources>\n<string name=\"app_name\">消消乐</string>\n</resources>");
    EXPECT_EQ(AndroidExportExecutor::readAppName(dir.path()), std::optional(QStringLiteral("消消乐")));
    dir.write(QStringLiteral("res/values/strings.xml"), "<resources><string name=\"other\">x</string></resources>");
    EXPECT_EQ(AndroidExportExecutor::readAppName(dir.path()), std::optional(QStringLiteral("Module Game")));
}

// The copy is named from the app name, versionName, versionCode, type and a ten-digit time. A
// space or '/' becomes '_', so 'My Game/Lite' turns into 'My_Game_Lite'. Other files already in
// the output folder are left alone.
TEST(CopyOutput, NameFromAppVersionsTypeAndTime)
{
    TempDir dir;
    dir.write(QStringLiteral("Game/res/values/strings.xml"), "<resources><string name=\"app_name\">My Game/Lite</string></resources>");
    const QString package = dir.write(QStringLiteral("Game/build/outputs/apk/release/app-release.apk"), "apk bytes");
    Logger logger;
    AndroidExportExecutor executor({ProjectReader::read(dir.file("Game")), "1.0.0", "100", {AndroidExportType::apk}, dir.mkdir("out")}, logger);
    // An unrelated file that is already in the output folder.
    dir.write(QStringLiteral("out/keep.txt"), "x");
    const QString copy = executor.copyOutput(package, AndroidExportType::apk);
    static const QRegularExpression name(QStringLiteral("^My_Game_Lite_1\\.0\\.0_100_APK_\\d{10}\\.apk$"));
    EXPECT_TRUE(name.match(QFileInfo(copy).fileName()).hasMatch()) << copy.toStdString();
    EXPECT_EQ(QFileInfo(copy).absolutePath(), dir.file("out"));
    EXPECT_EQ(readFile(copy), QByteArray("apk bytes"));

    // Without a name the app is "app"; a "/" in a version never leads out of the output folder.
    Logger other;
    // No strings file, and a versionName with slashes: the name becomes 'app', '1.0/../../x'
    // becomes '1.0_.._.._x', and the copy stays in out.
    AndroidExportExecutor plain({ProjectReader::read(dir.mkdir("Bare")), "1.0/../../x", "7", {}, dir.file("out")}, other);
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
    // A 256 KiB package, copied under a 64 KiB limit below.
    const QString package = dir.write(QStringLiteral("Game/build/outputs/apk/release/app-release.apk"), QByteArray(256 * 1024, 'a'));
    dir.write(QStringLiteral("out/earlier.apk"), "x");
    Logger logger;
    AndroidExportExecutor executor({ProjectReader::read(dir.file("Game")), "1.0.0", "100", {AndroidExportType::apk}, dir.file("out")}, logger);
    try {
        // The limit's lifetime ends with the try block, before the folder is listed.
        FileSizeLimit limit(64 * 1024);
        executor.copyOutput(package, AndroidExportType::apk);
        FAIL() << "a package beyond the limit cannot be copied";
    } catch (const SystemError&) {
    }
    // Only the earlier package remains in the folder.
    EXPECT_EQ(listTree(dir.file("out")), QStringList{QStringLiteral("earlier.apk")});
}

// ---- whole runs with the stand-in

TEST_F(ExportRun, ApkIsBuiltBeforeAabAndTheClosingLineKeepsTheListOrder)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    // The config lists AAB first, yet Gradle runs assembleRelease before bundleRelease. The copies
    // follow the build order, while the closing line follows the list order.
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::aab, AndroidExportType::apk}))) << described(run.error).toStdString();

    // The scripted gradlew records each call's task, versions, flags and environment, separated by
    // '|'.
    const QStringList calls = gradlewCalls(run.project);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].startsWith(QStringLiteral("tasks=assembleRelease|versionName=1.2.3|versionCode=45|noDaemon=yes|")));
    EXPECT_TRUE(calls[1].startsWith(QStringLiteral("tasks=bundleRelease|")));
    const QString jdk = run.tools.tools_(QStringLiteral("jdk-17/jdk-17.0.12+7/Contents/Home"));
    const QString sdk = run.tools.tools_(QStringLiteral("android_sdk"));
    // JAVA_HOME and both SDK variables point into the tools folder, the locale is en_US.UTF-8,
    // PATH starts with Gradle's bin folder and GRADLE_DIST_URL is empty. trimmed() strips the
    // newline from the literal.
    EXPECT_TRUE(calls[0].contains(QStringLiteral("|JAVA_HOME=") + jdk + QStringLiteral("|ANDROID_HOME=") + sdk
                                  + QStringLiteral("|ANDROID_SDK_ROOT=") + sdk + QStringLiteral("|LANG=en_US.UTF-8|LC_ALL=en_US.UTF-8|PATH1=")
                                  + run.tools.tools_(QStringLiteral("gradle-8.10.1/bin")) + QStringLiteral("|GRADLE_DIST_URL=\n").trimmed()))
        << calls[0].toStdString();
    // local.properties holds exactly the header line and sdk.dir.
    EXPECT_EQ(readFile(run.project + QStringLiteral("/local.properties")), ("# Auto-generated by Corvane\nsdk.dir=" + sdk).toUtf8());

    ASSERT_EQ(run.generated.size(), 2);
    EXPECT_TRUE(QFileInfo(run.generated[0]).fileName().startsWith(QStringLiteral("消消乐_1.2.3_45_APK_")));
    EXPECT_TRUE(QFileInfo(run.generated[1]).fileName().startsWith(QStringLiteral("消消乐_1.2.3_45_AAB_")));
    EXPECT_EQ(run.revealed, run.generated);

    const QStringList log = run.log();
    // Index of a log line, or -1 when the line is absent.
    const auto at = [&](const char* line) { return log.indexOf(QString::fromUtf8(line)); };
    EXPECT_LT(at("检查构建环境"), at("环境检查完成"));
    EXPECT_LT(at("环境检查完成"), at("开始更新广告配置"));
    EXPECT_LT(at("开始更新广告配置"), at("构建 APK（assembleRelease）"));
    EXPECT_LT(at("构建 APK（assembleRelease）"), at("构建 AAB（bundleRelease）"));
    EXPECT_EQ(log.last(), QStringLiteral("🎉🎉🎉 AAB + APK 全部导出完成 🎉🎉🎉"));
    // The output folder line comes just before the closing line.
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("📂 输出目录：") + run.config({}).outputDir);
    // Gradle's verdict comes through raw; its task lines do not.
    EXPECT_TRUE(log.contains(QStringLiteral("BUILD SUCCESSFUL in 3s")));
    EXPECT_FALSE(run.logText().contains(QStringLiteral("> Task :")));
    // The ad configuration refresh failed and only warned.
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ 广告配置更新失败：广告配置接口请求失败，HTTP 500：维护中，继续导出")));
    // The running flag is cleared after a successful run.
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

// After a meta-data key in the manifest is renamed, the ad configuration step fails even with a
// working download. The export only warns, and Gradle still runs once.
TEST_F(ExportRun, AMissingUmengKeyOnlyWarnsAndTheBuildStillRuns)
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

// With no types, nothing is built or revealed. The closing line joins an empty list of types,
// hence the two spaces in it.
TEST_F(ExportRun, AnEmptyTypeListBuildsNothingButStillEndsWithTheSummary)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ASSERT_TRUE(run.exec(run.config({})));
    EXPECT_TRUE(gradlewCalls(run.project).isEmpty());
    EXPECT_EQ(run.log().last(), QStringLiteral("🎉🎉🎉  全部导出完成 🎉🎉🎉"));
    EXPECT_TRUE(run.revealed.isEmpty());
}

// The failed APK build stops the export: one gradlew call, no AAB stage, and an error summary
// logged at error level in the APK stage.
TEST_F(ExportRun, AFailingAssembleStopsBeforeTheBundleWithTheSummary)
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
    // The same index is used in logs(), whose entries carry each line's level and stage.
    EXPECT_EQ(run.logger.logs()[heading].level, LogLevel::error);
    EXPECT_EQ(run.logger.logs()[heading].stage, QStringLiteral("APK"));
    EXPECT_FALSE(run.logText().contains(QStringLiteral("构建 AAB")));
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

// The 'fail-plain' mode prints no error lines and exits 3, so the last 30 lines are logged after
// their heading and end with the gradlew's final line.
TEST_F(ExportRun, AFailureWithoutErrorLinesShowsTheLastThirtyLines)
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

// The package is found under app/, and its manifest carries the versions the export passed to
// Gradle.
TEST_F(ExportRun, OutputUnderTheAppModuleIsExported)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv output("STANDIN_GRADLE_OUTPUT", QByteArray("app"));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk}))) << described(run.error).toStdString();
    ASSERT_EQ(run.generated.size(), 1);
    const PackageManifest manifest = manifestOf(run.generated.first());
    EXPECT_EQ(manifest.versionName, QStringLiteral("1.2.3")) << manifest.packageName.toStdString();
    EXPECT_EQ(manifest.versionCode, QStringLiteral("45"));
}

// A build that wrote no release package is a failure that names the type and the folders searched;
// a package of an earlier build (a debug APK, an old release) is never handed over instead.
struct NoPackageCase {
    const char* name;
    const char* mode;                 // STANDIN_GRADLE_MODE
    const char* variant;              // STANDIN_GRADLE_VARIANT
    std::vector<const char*> stale;   // packages of an earlier build
};

class NoPackage : public ::testing::TestWithParam<NoPackageCase> {};

// Only the 'success' mode writes a package that needs signing; the 'no-package' cases run without
// the signing tools.
TEST_P(NoPackage, FailsNamingTheTypeAndTheFolders)
{
    const NoPackageCase& c = GetParam();
    if (QLatin1String(c.mode) == QLatin1String("success"))
        CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS();
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    for (const char* path : c.stale) {
        const QString file = run.project + QLatin1Char('/') + QString::fromUtf8(path);
        writeFile(file, "earlier build");
        // Dated two days back, before this run's start.
        touch(file, -2 * 86400);
    }
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray(c.mode));
    ScopedEnv variant("STANDIN_GRADLE_VARIANT", QByteArray(c.variant));
    EXPECT_FALSE(run.exec(run.config({AndroidExportType::apk})));
    EXPECT_EQ(described(run.error),
              QStringLiteral("未找到本次构建生成的 APK 文件（已搜索：build/outputs/apk、app/build/outputs/apk、launcher/build/outputs/apk）"));
    EXPECT_TRUE(run.generated.isEmpty());
    // Nothing is copied to the output folder, not even a report.
    EXPECT_TRUE(listTree(run.config({}).outputDir).isEmpty());
    EXPECT_FALSE(run.logText().contains(QStringLiteral("全部导出完成")));
    // Each skipped earlier package is named in a warning.
    for (const char* path : c.stale)
        EXPECT_TRUE(run.log().contains(QStringLiteral("⚠️ 跳过此前构建留下的 ") + QString::fromUtf8(path))) << run.logText().toStdString();
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

// In the last case the build succeeds but writes only a debug package, which is not a release.
INSTANTIATE_TEST_SUITE_P(
    Builds, NoPackage,
    ::testing::Values(NoPackageCase{"NothingWritten", "no-package", "release", {}},
                      NoPackageCase{"StaleDebugApkFromAnEarlierBuild", "no-package", "release", {"build/outputs/apk/debug/app-debug.apk"}},
                      NoPackageCase{"StaleReleaseFromAnEarlierBuild", "no-package", "release",
                                    {"app/build/outputs/apk/release/app-release.apk"}},
                      NoPackageCase{"OnlyADebugPackageWritten", "success", "debug", {}}),
    [](const ::testing::TestParamInfo<NoPackageCase>& info) { return std::string(info.param.name); });

// An old debug APK beside the fresh release neither stops nor changes the export.
TEST_F(ExportRun, AStaleDebugApkIsLeftAloneWhenTheReleaseIsBuilt)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    const QString stale = run.project + QStringLiteral("/build/outputs/apk/debug/app-debug.apk");
    writeFile(stale, "debug of yesterday");
    touch(stale, -86400);
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk}))) << described(run.error).toStdString();
    ASSERT_EQ(run.generated.size(), 1);
    const PackageManifest manifest = manifestOf(run.generated.first());
    EXPECT_EQ(manifest.versionName, QStringLiteral("1.2.3")) << manifest.packageName.toStdString();
    EXPECT_EQ(manifest.versionCode, QStringLiteral("45"));
}

// The APK is copied before the AAB build turns out to have written nothing. That copy stays in the
// output folder next to .corvane-outputs.json, and nothing is revealed after the failure.
TEST_F(ExportRun, APackageCopiedBeforeAMissingOneStays)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    // The APK is built; the bundle task ends well but writes nothing.
    writeFile(run.project + QStringLiteral("/gradlew"),
              "#!/bin/sh\ncase \"$1\" in assembleRelease) mkdir -p build/outputs/apk/release && echo apk > build/outputs/apk/release/app-release.apk ;; esac\n"
              "echo 'BUILD SUCCESSFUL in 1s'\n");
    EXPECT_FALSE(run.exec(run.config({AndroidExportType::aab, AndroidExportType::apk})));
    EXPECT_EQ(described(run.error), QStringLiteral("未找到本次构建生成的 AAB 文件（已搜索：build/outputs/bundle、app/build/outputs/bundle、launcher/build/outputs/bundle）"));
    ASSERT_EQ(run.generated.size(), 1);
    EXPECT_EQ(listTree(run.config({}).outputDir),
              QStringList({QStringLiteral(".corvane-outputs.json"), QFileInfo(run.generated.first()).fileName()}));
    EXPECT_TRUE(run.revealed.isEmpty());
}

// The packages come out APK flavours first, then AAB flavours, with the flavours in alphabetical
// order within each type.
TEST_F(ExportRun, EachFlavourIsCopiedWithItsNameInTheCopy)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv flavors("STANDIN_GRADLE_FLAVORS", QByteArray("huawei xiaomi"));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk, AndroidExportType::aab}))) << described(run.error).toStdString();
    QStringList names;
    for (const QString& file : run.generated)
        names << QFileInfo(file).fileName().section(QLatin1Char('_'), 0, 4);
    EXPECT_EQ(names, (QStringList{"消消乐_1.2.3_45_APK_huawei", "消消乐_1.2.3_45_APK_xiaomi", "消消乐_1.2.3_45_AAB_huawei",
                                  "消消乐_1.2.3_45_AAB_xiaomi"}));
    // Each copy is its own flavour's package (the stand-in's flavours add an application id suffix).
    EXPECT_TRUE(manifestOf(run.generated[1]).packageName.endsWith(QStringLiteral(".xiaomi"))) << manifestOf(run.generated[1]).packageName.toStdString();
    EXPECT_TRUE(manifestOf(run.generated[2]).packageName.endsWith(QStringLiteral(".huawei"))) << manifestOf(run.generated[2]).packageName.toStdString();
    // The flavour's package still carries the run's versionCode.
    EXPECT_EQ(manifestOf(run.generated[2]).versionCode, QStringLiteral("45"));
    EXPECT_EQ(run.revealed, run.generated);
}

// An unsigned APK is copied under an 'unsigned' name and then fails the export. The log gets a
// warning about the copy and an error line.
TEST_F(ExportRun, AnUnsignedReleaseIsKeptUnderItsOwnNameAndFailsTheExport)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv signedBuild("STANDIN_GRADLE_SIGNED", QByteArray("no"));
    EXPECT_FALSE(run.exec(run.config({AndroidExportType::apk})));
    EXPECT_EQ(described(run.error), QStringLiteral("APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装"));
    ASSERT_EQ(run.generated.size(), 1);
    const QString name = QFileInfo(run.generated.first()).fileName();
    static const QRegularExpression pattern(QStringLiteral("^消消乐_1\\.2\\.3_45_APK_unsigned_\\d{10}\\.apk$"));
    EXPECT_TRUE(pattern.match(name).hasMatch()) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(run.generated.first()));
    const QStringList log = run.log();
    EXPECT_TRUE(log.contains(QStringLiteral("⚠️ ") + name + QStringLiteral(" 未签名（工程没有 release 签名配置）：签名前任何设备都无法安装")))
        << run.logText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("❌ APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装")));
    EXPECT_FALSE(run.logText().contains(QStringLiteral("全部导出完成")));
}

// Android Studio's runtime beside a JDK 17: taken when the project's Gradle runs on it, else skipped
// (the wrapper's Gradle 8.10.1 runs on Java 23 at most).
TEST_F(ExportRun, AStudioRuntimeTheProjectsGradleCannotRunOnIsSkipped)
{
    // Two rounds, each with a fresh project and fresh tools: a runtime of 21.0.3, which Gradle
    // 8.10.1 runs on, and one of 25.0.1, which it does not.
    for (const auto& [studio, fits] : {std::pair{"21.0.3", true}, std::pair{"25.0.1", false}}) {
        TempDir dir;
        ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
        // The runtime goes into the first well-known JDK home, which the log names as the IDE's
        // own runtime, beside the tools folder's JDK 17.
        const QString studioHome = ToolPlaces::makeJdk(run.tools.locations.wellKnownJdkHomes.first(), studio);
        ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk}))) << studio << ": " << described(run.error).toStdString()
                                                                    << run.logText().toStdString();
        // The JDK that both the gradlew call and the log must show.
        const QString expected = fits ? studioHome : run.tools.tools_(QStringLiteral("jdk-17/jdk-17.0.12+7/Contents/Home"));
        EXPECT_TRUE(gradlewCalls(run.project).first().contains(QStringLiteral("|JAVA_HOME=") + expected + QLatin1Char('|'))) << studio;
        EXPECT_TRUE(run.log().contains(QStringLiteral("JAVA_HOME: ") + expected)) << studio;
        EXPECT_EQ(run.logText().contains(QStringLiteral("⚠️ 跳过 JDK 25.0.1（Android Studio 自带：")), !fits) << run.logText().toStdString();
    }
}

// The wrapper is offline and ignores Gradle on PATH: it builds with the Gradle we placed in its own
// folder under GRADLE_USER_HOME, and a version we do not provide is left to it (and fails offline).
TEST_F(ExportRun, TheOfflineWrapperBuildsWithOurGradle)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk}))) << described(run.error).toStdString() << run.logText().toStdString();
    // The Gradle user home reaches the wrapper and is the last field of the recorded call.
    const QString gradleUserHome = run.tools.locations.gradleUserHome;
    EXPECT_TRUE(gradlewCalls(run.project).first().endsWith(QStringLiteral("|GRADLE_USER_HOME=") + gradleUserHome));
    // The .ok file sits beside the distribution the export placed for the wrapper.
    EXPECT_TRUE(QFileInfo::exists(gradleUserHome
                                  + QStringLiteral("/wrapper/dists/gradle-8.10.1-bin/e90i968nv55tch01zkse4avv3/gradle-8.10.1-bin.zip.ok")));

    // A second project whose wrapper wants Gradle 8.7: the export warns that the wrapper will
    // download it, and the offline wrapper fails with exit 1.
    ExportJob other(writeAndroidExportProject(dir.file(QStringLiteral("Other"))));
    writeWrapperProperties(other.project, QStringLiteral("https://services.gradle.org/distributions/gradle-8.7-bin.zip"));
    EXPECT_FALSE(other.exec(other.config({AndroidExportType::apk})));
    EXPECT_EQ(described(other.error), QStringLiteral("Gradle 任务失败（exit 1）"));
    EXPECT_TRUE(other.logText().contains(QStringLiteral("Gradle Wrapper 将在构建时下载（需要联网）")));
    EXPECT_TRUE(other.logText().contains(QStringLiteral("Exception in thread \"main\" java.net.UnknownHostException: services.gradle.org")))
        << other.logText().toStdString();
}

TEST_F(ExportRun, VersionsReachGradleAsSingleArgumentsWithoutAShell)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    AndroidExportConfig config = run.config({AndroidExportType::apk});
    // Shell syntax in versionName, and an empty versionCode.
    config.versionName = QStringLiteral("1.0 $(touch pwned) `touch pwned2`; rm -rf x");
    config.versionCode = QStringLiteral("");
    ASSERT_TRUE(run.exec(config)) << described(run.error).toStdString();
    const QStringList calls = gradlewCalls(run.project);
    ASSERT_EQ(calls.size(), 1);
    // Both arrive unchanged as single values, and none of the commands in them ran.
    EXPECT_TRUE(calls[0].contains(QStringLiteral("|versionName=1.0 $(touch pwned) `touch pwned2`; rm -rf x|versionCode=|")))
        << calls[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(run.project + QStringLiteral("/pwned")));
    EXPECT_FALSE(QFileInfo::exists(run.project + QStringLiteral("/pwned2")));
}

// A line with bytes that are not UTF-8 is still logged as one line, with its readable start and
// end kept.
TEST_F(ExportRun, OutputThatIsNotUtf8KeepsItsLine)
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

// The 'split' mode cuts a multi-byte character between two writes; the line must still arrive
// intact.
TEST_F(ExportRun, ALineCutInsideACharacterByThePipeArrivesWhole)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("split"));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk})));
    EXPECT_TRUE(run.log().contains(QStringLiteral("Foo.java:1: 错误: bad"))) << run.logText().toStdString();
}

// The export runs on a worker thread while this thread waits; a 20 ms timer on this thread counts
// how often it got to run.
TEST_F(ExportRun, TwoHundredThousandLinesNeverStallTheInterfaceThread)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ScopedEnv mode("STANDIN_GRADLE_MODE", QByteArray("noise"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer fires every 20 ms. The check after the run wants at least a quarter of the ticks
    // that fit in the elapsed time, e.g. 50 of the 200 in a 4000 ms run.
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
    // The ticks are counted while this thread waits in spinUntil, which gives up after 120 s.
    const bool finished = spinUntil([&] { return done.load(); }, 120000);
    worker.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(run.error) << described(run.error).toStdString();
    // The interface thread kept its timer going all the while.
    EXPECT_GE(ticks, int(clock.elapsed() / 20 / 4)) << clock.elapsed() << " ms";
    run.logger.sync();
    EXPECT_TRUE(run.log().contains(QStringLiteral("BUILD SUCCESSFUL in 3s")));
    // The noise lines are filtered out, down to the very last one.
    EXPECT_FALSE(run.logText().contains(QStringLiteral("generated199999")));
}

// The first export blocks inside gradlew until the gate file exists, so the second export starts
// while the first is still running.
TEST_F(ExportRun, ASecondExportWhileOneRunsFailsAtOnceAndLeavesTheFirstAlone)
{
    TempDir dir;
    ExportJob first(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    ExportJob second(writeAndroidExportProject(dir.file(QStringLiteral("Other"))));
    // A slow first build: its wrapper waits for a file before it ends.
    const QString gate = dir.file(QStringLiteral("gate"));
    // The script polls for the gate every 0.05 s, then copies a v2/v3-signed APK into the release
    // folder.
    writeFile(first.project + QStringLiteral("/gradlew"),
              QStringLiteral("#!/bin/sh\nwhile [ ! -f '%1' ]; do sleep 0.05; done\nmkdir -p build/outputs/apk/release\n"
                             "cp '%2' build/outputs/apk/release/a.apk\necho 'BUILD SUCCESSFUL'\n")
                  .arg(gate, writeApk(dir.file(QStringLiteral("signed.apk")), ManifestFields{}, ApkSigning::v2v3))
                  .toUtf8());
    // Owner read, write and execute, so the wrapper can be run.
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
    // Waits until the first run has set the running flag before starting the second.
    ASSERT_TRUE(spinUntil([] { return AndroidExportExecutor::isExportRunning(); }, 10000));

    // The second export fails at once, logs nothing, runs no gradlew and leaves the flag set.
    EXPECT_FALSE(second.exec(second.config({AndroidExportType::apk})));
    EXPECT_EQ(described(second.error), QStringLiteral("已有 Android 导出任务正在执行"));
    EXPECT_TRUE(second.log().isEmpty());
    EXPECT_TRUE(gradlewCalls(second.project).isEmpty());
    EXPECT_TRUE(AndroidExportExecutor::isExportRunning());

    // Creating the gate lets the first run finish with its package.
    writeFile(gate, "go");
    ASSERT_TRUE(spinUntil([&] { return done.load(); }, 30000));
    worker.join();
    EXPECT_FALSE(first.error) << described(first.error).toStdString();
    EXPECT_EQ(first.generated.size(), 1);
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

// ---- the verification stage: every package checked against what the export was given

TEST_F(ExportRun, EveryPackageIsVerifiedIntoTheLogAndTheReportFile)
{
    // With apksigner linked into the SDK's build-tools, the verification stage after the last
    // build checks each package's name, versions, debuggable flag and signing. It logs one line
    // per check and writes one JSON report.
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    // The SDK's build-tools hold apksigner (Debian's, as the SDK would): its verdict is a check too.
    const QString buildTools = run.tools.tools_(QStringLiteral("android_sdk/build-tools/34.0.0"));
    makeDir(buildTools);
    // apksigner from the signing tools is linked in as build-tools/34.0.0/apksigner.
    ASSERT_TRUE(QFile::link(AndroidSigningTools::find().apksigner, buildTools + QStringLiteral("/apksigner")));
    ASSERT_TRUE(run.exec(run.config({AndroidExportType::apk, AndroidExportType::aab}))) << described(run.error).toStdString()
                                                                                         << run.logText().toStdString();
    ASSERT_EQ(run.generated.size(), 2);

    const QStringList log = run.log();
    const qsizetype stage = log.indexOf(QStringLiteral("校验导出的安装包"));
    ASSERT_GT(stage, log.indexOf(QStringLiteral("构建 AAB（bundleRelease）"))) << run.logText().toStdString();
    const QString apk = QFileInfo(run.generated[0]).fileName();
    const QString aab = QFileInfo(run.generated[1]).fileName();
    // The first lines for the APK, in order.
    const QStringList expected{
        QStringLiteral("校验安装包：") + apk, QStringLiteral("✅ 包名：com.example.puzzlegame"), QStringLiteral("✅ versionName：1.2.3"),
        QStringLiteral("✅ versionCode：45"), QStringLiteral("✅ 不可调试（正式包）"), QStringLiteral("✅ 签名方案：v1 + v2 + v3")};
    EXPECT_EQ(log.mid(stage + 1, expected.size()), expected) << run.logText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("✅ apksigner verify 通过"))) << run.logText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("校验安装包：") + aab));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ JAR 签名：META-INF/RELEASE.SF + META-INF/RELEASE.RSA")));
    // Passed checks in the VERIFY stage are logged at info level.
    for (const LogEntry& entry : run.logger.logs()) {
        if (entry.message.startsWith(QStringLiteral("✅ ")) && entry.stage == QStringLiteral("VERIFY")) {
            EXPECT_EQ(entry.level, LogLevel::info);
        }
    }

    // One report file in the output folder, one entry per package, named in the log.
    const QString outputDir = run.config({}).outputDir;
    // Exactly one JSON report in the output folder.
    QStringList reports = QDir(outputDir).entryList({QStringLiteral("*.json")});
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("📄 校验报告：") + outputDir + QLatin1Char('/') + reports.first()));
    const QJsonObject document = QJsonDocument::fromJson(readFile(outputDir + QLatin1Char('/') + reports.first())).object();
    EXPECT_FALSE(document[QStringLiteral("failed")].toBool());
    const QJsonArray packages = document[QStringLiteral("packages")].toArray();
    ASSERT_EQ(packages.size(), 2);
    EXPECT_EQ(packages[0][QStringLiteral("file")].toString(), run.generated[0]);
    EXPECT_EQ(packages[0][QStringLiteral("kind")].toString(), QStringLiteral("apk"));
    // Each entry carries the package's path, kind, SHA-256, versions and signing certificates.
    EXPECT_EQ(packages[0][QStringLiteral("sha256")].toString(), *verification::fileSha256(run.generated[0]));
    EXPECT_EQ(packages[1][QStringLiteral("versions")][QStringLiteral("versionName")].toString(), QStringLiteral("1.2.3"));
    // The certificate digest is that of the keystore the gradlew signs with.
    EXPECT_EQ(packages[1][QStringLiteral("signing")][QStringLiteral("certificateSha256")].toArray().first().toString(),
              QString::fromLatin1(keystoreCertificateSha256(standInKeystorePath()).toHex()));
    // The closing line keeps the list order, which puts APK first here.
    EXPECT_EQ(log.last(), QStringLiteral("🎉🎉🎉 APK + AAB 全部导出完成 🎉🎉🎉"));
    EXPECT_EQ(run.executorReportFile, outputDir + QLatin1Char('/') + reports.first());
}

// One verification failure: the environment switches for the gradlew, and the failure text, which
// is both the export's error and the ❌ line.
struct VerifyFailureCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // the stand-in's switches
    const char* failure;                                    // the export's error, the ❌ line's text
};

class VerifyFailure : public ::testing::TestWithParam<VerifyFailureCase> {
protected:
    void SetUp() override { CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS(); }
};

// Any failed check fails the export only after both packages are copied and the report is written.
TEST_P(VerifyFailure, FailsTheExportWithTheCheckAndKeepsThePackage)
{
    TempDir dir;
    ExportJob run(writeAndroidExportProject(dir.file(QStringLiteral("Game"))));
    // The ScopedEnv objects live in the vector until the test ends.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : GetParam().env)
        env.push_back(std::make_unique<ScopedEnv>(name, QByteArray(value)));
    EXPECT_FALSE(run.exec(run.config({AndroidExportType::apk, AndroidExportType::aab})));
    const QString failure = QString::fromUtf8(GetParam().failure);
    EXPECT_EQ(described(run.error), failure);
    EXPECT_TRUE(run.log().contains(QStringLiteral("❌ ") + failure)) << run.logText().toStdString();
    const auto failed = std::find_if(run.logger.logs().cbegin(), run.logger.logs().cend(),
                                     [&](const LogEntry& e) { return e.message == QStringLiteral("❌ ") + failure; });
    ASSERT_NE(failed, run.logger.logs().cend());
    EXPECT_EQ(failed->level, LogLevel::error);
    EXPECT_EQ(failed->stage, QStringLiteral("VERIFY"));
    // Both packages stay for the user to look at, beside the report that says what is wrong.
    ASSERT_EQ(run.generated.size(), 2);
    for (const QString& file : run.generated)
        EXPECT_TRUE(QFileInfo::exists(file));
    const QStringList reports = QDir(run.config({}).outputDir).entryList({QStringLiteral("*.json")});
    ASSERT_EQ(reports.size(), 1);
    // The report marks the export as failed.
    EXPECT_TRUE(QJsonDocument::fromJson(readFile(run.config({}).outputDir + QLatin1Char('/') + reports.first()))
                    .object()[QStringLiteral("failed")]
                    .toBool());
    EXPECT_FALSE(run.logText().contains(QStringLiteral("全部导出完成")));
    EXPECT_FALSE(AndroidExportExecutor::isExportRunning());
}

// A debuggable release, and a versionName that the build script writes over the one the export
// passed.
INSTANTIATE_TEST_SUITE_P(
    ExportRun, VerifyFailure,
    ::testing::Values(
        VerifyFailureCase{"DebuggableRelease", {{"STANDIN_GRADLE_DEBUGGABLE", "yes"}}, "可调试（android:debuggable=true）：正式包不能开启调试"},
        VerifyFailureCase{"VersionOverriddenByTheBuildScript", {{"STANDIN_GRADLE_WRITTEN_VERSION_NAME", "1.2.2"}},
                          "versionName 为 1.2.2，导出时填写的是 1.2.3"}),
    [](const auto& info) { return std::string(info.param.name); });
