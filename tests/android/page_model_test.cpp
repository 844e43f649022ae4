// The APK / AAB export page without widgets: inputs, derived values, polling and the job.
#include "android/AndroidExportPageModel.h"
#include "android_support.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "support/AndroidPackages.h"
#include "support/AndroidStandIns.h"
#include "support/RecordingAnalytics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <gtest/gtest.h>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// Fixture with a fresh page model built on the process-wide execution state, the recording
// analytics and a 50 ms duration.
class AndroidPageModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The execution state is shared by the whole process, so it is reset in case an earlier
        // test left it running and start() would refuse.
        ExecutionState::shared().setRunning(false);
        model->setToolLocations(places.locations);
    }
    void TearDown() override
    {
        // Gives the semaphore plenty of permits so that any export function still blocked in
        // acquire() returns. It then waits up to 10 s for the job to end before the model is
        // destroyed.
        release.release(100);
        spinUntil([this] { return !model->isRunning(); }, 10000);
        // Reset again, since a job that ran may have set the shared state.
        ExecutionState::shared().setRunning(false);
    }
    // Waits for a check result with these flags' lines.
    bool waitForCheck() { return spinUntil([this] { return model->structureResult().has_value(); }, 5000); }
    // The message texts of the model's logger, in order.
    QStringList log() const { return messages(model->logger()); }

    // Temporary directory and tool locations handed to the model in SetUp.
    ToolPlaces places;
    RecordingAnalytics analytics;
    // Starts with no permits, so an export function that calls acquire() holds the job running
    // until the test releases it.
    QSemaphore release;
    // Declared last so it is destroyed first, before the members it was built with.
    std::unique_ptr<AndroidExportPageModel> model =
        std::make_unique<AndroidExportPageModel>(ExecutionState::shared(), analytics, 50ms);
};

} // namespace

TEST_F(AndroidPageModel, StartsWithApkOnlyAndNothingToExport)
{
    EXPECT_TRUE(model->exportAPK());
    EXPECT_FALSE(model->exportAAB());
    EXPECT_FALSE(model->projectPath().has_value());
    EXPECT_FALSE(model->visibleCheckLines().has_value());
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->isVersionModified());
    // start() returns false when nothing can be exported.
    EXPECT_FALSE(model->start());
}

TEST_F(AndroidPageModel, ChoosingAFolderReadsTheVersionsAndChecks)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    model->beginChooseFolder();
    // The versions are read during chooseFolder (they are asserted at once), while the structure
    // check arrives later and has to be waited for.
    model->chooseFolder(project);
    EXPECT_EQ(model->versionName(), QStringLiteral("1.2.3"));
    EXPECT_EQ(model->versionCode(), QStringLiteral("45"));
    ASSERT_TRUE(waitForCheck());
    EXPECT_TRUE(model->structureResult()->isValid);
    EXPECT_TRUE(model->canExport());
    // A valid result shows only its ✅, 🎯 and 📦 lines (the tools will be downloaded here).
    EXPECT_EQ(model->visibleCheckLines(), (QStringList{QStringLiteral("✅ 已识别 Gradle 工程"), QStringLiteral("✅ 已识别 build.gradle（根目录）"),
                                                       QStringLiteral("📦 导出类型：APK"), QStringLiteral("🎯 满足导出条件，可执行")}));
    // Choosing a folder records one analytics element, and the event carries the page name.
    EXPECT_EQ(analytics.elements(), QStringList{QStringLiteral("APK/AAB导出-选择工程目录")});
    EXPECT_EQ(analytics.events.first().page, QStringLiteral("APK/AAB导出"));
}

TEST_F(AndroidPageModel, UntickingBothTypesGivesTheSingleLineAndDisablesTheStart)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    model->chooseFolder(project);
    ASSERT_TRUE(waitForCheck());
    // Ticking AAB triggers a new check. The wait is for a result whose type line lists both types,
    // not just any result.
    model->setExportAAB(true);
    ASSERT_TRUE(spinUntil([&] {
        return model->structureResult() && model->structureResult()->messages.contains(QStringLiteral("📦 导出类型：APK + AAB"));
    }));
    model->setExportAPK(false);
    model->setExportAAB(false);
    // With neither type ticked, the result turns invalid.
    ASSERT_TRUE(spinUntil([&] { return model->structureResult() && !model->structureResult()->isValid; }));
    EXPECT_EQ(model->visibleCheckLines(), QStringList{QStringLiteral("❌ 请至少选择一种导出类型（APK / AAB）")});
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->start());
}

TEST_F(AndroidPageModel, AnInvalidResultShowsEveryLineAndPollingFollowsTheFix)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    // Without gradlew the project fails the structure check.
    QFile::remove(project + QStringLiteral("/gradlew"));
    model->chooseFolder(project);
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(model->visibleCheckLines(), model->structureResult()->messages);
    // All seven lines of this invalid result are shown, not only the ✅, 🎯 and 📦 ones.
    EXPECT_EQ(model->visibleCheckLines()->size(), 7);
    // Polling stays on while the result is invalid.
    EXPECT_TRUE(model->isPolling());
    // Polling picks up the new gradlew without choosing the folder again.
    installGradlewStandIn(project);
    EXPECT_TRUE(spinUntil([&] { return model->structureResult()->isValid; }, 5000));
}

TEST_F(AndroidPageModel, AManifestWithoutVersionNameLeavesBothFieldsEmptyUntilTyped)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    QByteArray manifest = readFile(project + QStringLiteral("/AndroidManifest.xml"));
    // Renaming the attribute leaves the manifest with no versionName.
    manifest.replace("android:versionName", "android:versionLabel");
    writeFile(project + QStringLiteral("/AndroidManifest.xml"), manifest);
    model->chooseFolder(project);
    ASSERT_TRUE(waitForCheck());
    EXPECT_EQ(model->versionName(), QString());
    // versionCode is left empty too, although the manifest still has one.
    EXPECT_EQ(model->versionCode(), QString());
    EXPECT_FALSE(model->canExport());
    model->setVersionName(QStringLiteral(" "));  // no trimming: a space is a value
    // Still not exportable, because versionCode is empty.
    EXPECT_FALSE(model->canExport());
    model->setVersionCode(QStringLiteral("7"));
    // Both fields are set, so the export is possible.
    EXPECT_TRUE(model->canExport());
}

TEST_F(AndroidPageModel, EditingMarksTheVersionsModifiedAndRestoreBringsTheReadValuesBack)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    model->chooseFolder(project);
    model->setVersionName(QStringLiteral("2.0.0"));
    // Modified means different from the values read from the project; setting the read value back
    // clears it.
    EXPECT_TRUE(model->isVersionModified());
    model->setVersionName(QStringLiteral("1.2.3"));
    EXPECT_FALSE(model->isVersionModified());
    model->setVersionCode(QStringLiteral("46"));
    EXPECT_TRUE(model->isVersionModified());
    // Restores both fields to the values read, so versionCode goes back to 45.
    model->restoreDefaults();
    EXPECT_FALSE(model->isVersionModified());
    EXPECT_EQ(model->versionCode(), QStringLiteral("45"));
}

TEST_F(AndroidPageModel, OutputFolderIsBesideTheProject)
{
    // The output folder is a sibling named AndroidExport; a trailing slash on the project path
    // gives the same result.
    EXPECT_EQ(AndroidExportPageModel::outputDirFor(QStringLiteral("/work/Game")), QStringLiteral("/work/AndroidExport"));
    EXPECT_EQ(AndroidExportPageModel::outputDirFor(QStringLiteral("/work/Game/")), QStringLiteral("/work/AndroidExport"));
}

TEST_F(AndroidPageModel, TheJobGetsTheTypesAabFirstAndEndsWithTheVerdictLine)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    model->chooseFolder(project);
    // AAB is ticked beside the default APK.
    model->setExportAAB(true);
    model->setVersionName(QStringLiteral("3.0"));
    // Waits because the check after the type change arrives later.
    ASSERT_TRUE(spinUntil([&] { return model->canExport(); }));
    std::optional<AndroidExportConfig> seen;
    // Replaces the real export. It logs, reports progress, then blocks on the semaphore so the
    // test can observe the running state.
    model->setExportFn([&](const AndroidExportConfig& config, Logger& logger, const AndroidEnvironmentProvisioner::ProgressFn& progress) {
        seen = config;
        logger.info(QStringLiteral("building"), QStringLiteral("APK"));
        // JDK progress of 10 out of 100, which should make downloadProgress non-empty.
        progress(AndroidEnvironmentProvisioner::Component::jdk, 10, 100);
        release.acquire();
    });
    // -1 means not yet finished; the bool signal is stored as 0 or 1.
    int finished = -1;
    QObject::connect(model.get(), &AndroidExportPageModel::finished, [&](bool ok) { finished = ok; });
    ASSERT_TRUE(model->start());
    EXPECT_TRUE(model->isRunning());
    // While a job runs, the shared state is marked running and the inputs are locked.
    EXPECT_TRUE(ExecutionState::shared().isRunning());
    EXPECT_FALSE(model->canExport());
    EXPECT_FALSE(model->canEditInputs());
    EXPECT_TRUE(spinUntil([&] { return model->downloadProgress().has_value(); }));
    // A type change while running is ignored, so exportAPK stays true.
    model->setExportAPK(false);  // ignored while running
    EXPECT_TRUE(model->exportAPK());
    // One permit lets the export function return.
    release.release();
    ASSERT_TRUE(spinUntil([&] { return finished != -1; }, 10000));
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(seen.has_value());
    // AAB comes before APK whatever order the types were ticked in.
    EXPECT_EQ(seen->exportTypes, (QList<AndroidExportType>{AndroidExportType::aab, AndroidExportType::apk}));
    EXPECT_EQ(seen->versionName, QStringLiteral("3.0"));
    // The typed versionName goes to the job, while versionCode stays the 45 read from the project.
    EXPECT_EQ(seen->versionCode, QStringLiteral("45"));
    // The project sits at places.dir/Game, so the output goes to places.dir/AndroidExport.
    EXPECT_EQ(seen->outputDir, places.dir.file(QStringLiteral("AndroidExport")));
    // After the function's own lines, the model adds the completion line, logged at stage DONE.
    EXPECT_EQ(log(), (QStringList{QStringLiteral("building"), QStringLiteral("🎉🎉🎉 Android 导出完成 🎉🎉🎉")}));
    EXPECT_EQ(model->logger().logs().last().stage, QStringLiteral("DONE"));
    EXPECT_FALSE(model->isRunning());
    // Download progress is cleared once the job ends.
    EXPECT_FALSE(model->downloadProgress().has_value());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    // A start event and a success event, the last one carrying a summary.
    EXPECT_EQ(analytics.elements(), (QStringList{QStringLiteral("APK/AAB导出-开始导出"), QStringLiteral("APK/AAB导出-执行成功")}));
    ASSERT_TRUE(analytics.events.last().summary.has_value());
}

TEST_F(AndroidPageModel, AFailureIsLoggedAfterTheFailurePrefixAndTheInputsStay)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    model->chooseFolder(project);
    ASSERT_TRUE(spinUntil([&] { return model->canExport(); }));
    model->setExportFn([](const AndroidExportConfig&, Logger&, const AndroidEnvironmentProvisioner::ProgressFn&) {
        // The thrown Error ends the job; the model reports it through finished(false).
        throw Error(QStringLiteral("Gradle 任务失败（exit 1）"));
    });
    int finished = -1;
    QObject::connect(model.get(), &AndroidExportPageModel::finished, [&](bool ok) { finished = ok; });
    ASSERT_TRUE(model->start());
    ASSERT_TRUE(spinUntil([&] { return finished != -1; }, 10000));
    EXPECT_EQ(finished, 0);
    // The error's text is logged after the failure prefix, at error level and stage ERROR.
    EXPECT_EQ(log(), QStringList{QStringLiteral("导出失败：Gradle 任务失败（exit 1）")});
    EXPECT_EQ(model->logger().logs().last().level, LogLevel::error);
    EXPECT_EQ(model->logger().logs().last().stage, QStringLiteral("ERROR"));
    EXPECT_EQ(analytics.elements().last(), QStringLiteral("APK/AAB导出-执行失败"));
    // After a failure, export is possible again and the typed inputs are kept.
    EXPECT_TRUE(model->canExport());
    EXPECT_EQ(model->versionName(), QStringLiteral("1.2.3"));
}

TEST_F(AndroidPageModel, AnotherJobRunningKeepsTheExportFromStarting)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    model->chooseFolder(project);
    ASSERT_TRUE(spinUntil([&] { return model->canExport(); }));
    // Another job marks the shared state running, so start() refuses and the model does not run.
    ExecutionState::shared().setRunning(true);
    EXPECT_FALSE(model->start());
    EXPECT_FALSE(model->isRunning());
}

// The page's own export (no stand-in for the job) on a provisioned machine, with the gradlew
// stand-in writing what a real build writes: the verdict, the analytics event and the packages.
struct PageExportCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;  // the stand-in's switches
    const char* studioJdk;                                   // Android Studio's runtime version; "" none
    bool succeeds;
    std::vector<const char*> copies;                         // the copies' names up to the timestamp
    const char* lastLine;                                    // the page's verdict line
};

// Uses no fixture: each case builds its own tool places and page.
class PageExport : public ::testing::TestWithParam<PageExportCase> {};

TEST_P(PageExport, EndsAsTheBuildWent)
{
    const PageExportCase& c = GetParam();
    // The gradlew stand-in signs the packages it writes with the real tools.
    if (!c.copies.empty())
        CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS();
    // Reset by hand, since the AndroidPageModel fixture does not run here.
    ExecutionState::shared().setRunning(false);
    ToolPlaces places;
    // JDK 17, a gradle script and an SDK are placed where the page's tool locations point.
    ToolPlaces::makeJdk(places.tools_(QStringLiteral("jdk-17/jdk-17.0.12+7/Contents/Home")));
    writeFile(places.tools_(QStringLiteral("gradle-8.10.1/bin/gradle")), "#!/bin/sh\n");
    ToolPlaces::makeSdk(places.tools_(QStringLiteral("android_sdk")));
    // An empty studioJdk has '\0' as its first character and is skipped. Only the 25.0.1 case adds
    // a JDK at the first well-known JDK home, and it still expects success.
    if (*c.studioJdk)
        ToolPlaces::makeJdk(places.locations.wellKnownJdkHomes.first(), c.studioJdk);
    // Each ScopedEnv is held in a unique_ptr so it stays alive, with its variable set, until the
    // test ends.
    std::vector<std::unique_ptr<ScopedEnv>> switches;
    for (const auto& [name, value] : c.env)
        switches.push_back(std::make_unique<ScopedEnv>(name, QByteArray(value)));

    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    // An artefact of an earlier debug build, which must never be handed over.
    const QString staleDebug = project + QStringLiteral("/build/outputs/apk/debug/app-debug.apk");
    writeFile(staleDebug, "yesterday");
    QFile stale(staleDebug);
    ASSERT_TRUE(stale.open(QIODevice::ReadWrite));
    // Backdated one day so the file predates the build.
    stale.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    stale.close();

    RecordingAnalytics analytics;
    AndroidExportPageModel page(ExecutionState::shared(), analytics, 50ms);
    page.setToolLocations(places.locations);
    // The ad config download always throws, yet the success cases still succeed, so that failure
    // does not fail the export.
    page.setAdConfigDownload([](const QString&, const QString&) -> QByteArray { throw Error(QStringLiteral("离线")); });
    page.chooseFolder(project);
    page.setExportAAB(true);
    ASSERT_TRUE(spinUntil([&] { return page.canExport(); }, 5000));
    int finished = -1;
    QObject::connect(&page, &AndroidExportPageModel::finished, [&](bool ok) { finished = ok; });
    ASSERT_TRUE(page.start());
    // Allows up to 60 s for the full build and verification.
    ASSERT_TRUE(spinUntil([&] { return finished != -1; }, 60000));
    const QStringList lines = messages(page.logger());
    EXPECT_EQ(finished, int(c.succeeds)) << lines.join('\n').toStdString();
    // The last log line is the page's verdict.
    EXPECT_EQ(lines.last(), QString::fromUtf8(c.lastLine)) << lines.join('\n').toStdString();
    EXPECT_EQ(analytics.elements().last(), c.succeeds ? QStringLiteral("APK/AAB导出-执行成功") : QStringLiteral("APK/AAB导出-执行失败"));

    QStringList copies;
    // The packages; the verification report is beside them.
    for (const QString& file : QDir(places.dir.file(QStringLiteral("AndroidExport")))
                                   .entryList({QStringLiteral("*.apk"), QStringLiteral("*.aab")}, QDir::Files, QDir::Name))
        copies << file.left(file.lastIndexOf(QLatin1Char('_')));
    QStringList expected;
    for (const char* name : c.copies)
        expected << QString::fromUtf8(name);
    // Sorted because entryList returns the copies by name.
    expected.sort();
    EXPECT_EQ(copies, expected);
    // The stale debug APK is never overwritten or taken.
    EXPECT_EQ(readFile(staleDebug), QByteArray("yesterday"));
}

// In the unsigned case the copies are still written while the export fails, and the APK copy's
// name carries "_unsigned".
INSTANTIATE_TEST_SUITE_P(
    Builds, PageExport,
    ::testing::Values(
        PageExportCase{"Flavoured", {{"STANDIN_GRADLE_FLAVORS", "free paid"}}, "", true,
                       {"消消乐_1.2.3_45_AAB_free", "消消乐_1.2.3_45_AAB_paid", "消消乐_1.2.3_45_APK_free", "消消乐_1.2.3_45_APK_paid"},
                       "🎉🎉🎉 Android 导出完成 🎉🎉🎉"},
        // Kept for the user to look at, but no release: the verification fails the export.
        PageExportCase{"UnsignedRelease", {{"STANDIN_GRADLE_SIGNED", "no"}}, "", false,
                       {"消消乐_1.2.3_45_AAB", "消消乐_1.2.3_45_APK_unsigned"},
                       "导出失败：APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装"},
        PageExportCase{"NothingWrittenBesideAStaleDebugApk", {{"STANDIN_GRADLE_MODE", "no-package"}}, "", false, {},
                       "导出失败：未找到本次构建生成的 APK 文件（已搜索：build/outputs/apk、app/build/outputs/apk、launcher/build/outputs/apk）"},
        PageExportCase{"Studio25BesideJdk17", {}, "25.0.1", true, {"消消乐_1.2.3_45_AAB", "消消乐_1.2.3_45_APK"},
                       "🎉🎉🎉 Android 导出完成 🎉🎉🎉"}),
    [](const ::testing::TestParamInfo<PageExportCase>& info) { return std::string(info.param.name); });
