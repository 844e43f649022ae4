#include "adconfig/AdConfigFlow.h"
#include "adconfig/AdConfigPageModel.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "core/Logger.h"
#include "support/RecordingAnalytics.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const char* kManifest = R"(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android" package="com.studio.game">
  <application android:label="Game">
    <meta-data android:name="UMENG_APPKEY" android:value="zeq123"/>
    <meta-data android:name="DL_Build_ID" android:value="build-9"/>
  </application>
</manifest>
)";

// An Android template project inside a workspace folder.
struct AndroidProject {
    TempDir dir;
    QString root = dir.mkdir(QStringLiteral("Game"));
    AndroidProject()
    {
        writeFile(root + "/AndroidManifest.xml", kManifest);
        writeFile(root + "/libs/SDK-release.aar", "aar");
        writeFile(root + "/assets/app.json", "old");
    }
};

QStringList messages(const Logger& logger)
{
    QStringList list;
    for (const LogEntry& e : logger.logs())
        list << e.message;
    return list;
}

// A download that records what it was asked for and answers with `answer` (or throws `error`).
struct FakeDownload {
    QByteArray answer;
    QString error;
    QStringList asked;
    AdConfigPackageDownload fn()
    {
        return [this](const QString& zeqId, const QString& dlBuildId) {
            asked << zeqId << dlBuildId;
            if (!error.isEmpty())
                throw Error(error);
            return answer;
        };
    }
};

} // namespace

TEST(AdConfigPageModel, StartRuleNeedsAValidCheckedFolderAndNoRunningJob)
{
    RecordingAnalytics analytics;
    FakeDownload download;
    AdConfigPageModel page(ExecutionState::shared(), analytics, download.fn());
    EXPECT_FALSE(page.canStart());
    EXPECT_EQ(page.projectPathText(), QStringLiteral("请选择 iOS 或者 Android 工程根目录"));
    EXPECT_EQ(page.startButtonText(), QStringLiteral("开始执行"));
    page.start();  // no folder: nothing happens
    EXPECT_FALSE(page.isRunning());
    EXPECT_TRUE(analytics.events.isEmpty());

    TempDir notAProject;
    page.folderChooserRequested();
    page.chooseFolder(notAProject.path());
    ASSERT_TRUE(page.structureResult());
    EXPECT_FALSE(page.structureResult()->isValid);
    EXPECT_FALSE(page.canStart());
    EXPECT_TRUE(AdConfigPageModel::isAlarming(page.structureResult()->messages.first()));
    EXPECT_EQ(analytics.elements(), QStringList{QStringLiteral("广告配置更新-选择工程目录")});

    AndroidProject project;
    page.chooseFolder(project.root);
    EXPECT_TRUE(page.canStart());
    EXPECT_EQ(page.projectPathText(), project.root);
}

TEST(AdConfigPageModel, SuccessfulJobUpdatesTheProjectThenLowersBothFlags)
{
    RecordingAnalytics analytics;
    FakeDownload download{makeZip({{"app.json", "new"}, {"3.json", "three"}}), {}, {}};
    AdConfigPageModel page(ExecutionState::shared(), analytics, download.fn());
    AndroidProject project;
    page.chooseFolder(project.root);
    page.logger().appendRaw(QStringLiteral("stale line"));

    bool finished = false, succeeded = false;
    QObject::connect(&page, &AdConfigPageModel::jobFinished, [&](bool ok) { finished = true; succeeded = ok; });
    page.start();
    EXPECT_TRUE(page.isRunning());
    EXPECT_TRUE(ExecutionState::shared().isRunning());
    EXPECT_EQ(page.startButtonText(), QStringLiteral("执行中"));
    EXPECT_FALSE(page.canStart());
    ASSERT_TRUE(spinUntil([&] { return finished; }, 20000));

    EXPECT_TRUE(succeeded);
    EXPECT_FALSE(page.isRunning());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_EQ(download.asked, (QStringList{"zeq123", "build-9"}));
    EXPECT_EQ(readFile(project.root + "/assets/app.json"), QByteArray("new"));
    const QStringList log = messages(page.logger());
    EXPECT_FALSE(log.contains("stale line"));
    EXPECT_EQ(log.mid(0, 4), (QStringList{"开始执行广告配置更新", "已识别工程类型：Android", "读取工程配置信息", "广告配置下载完成"}));
    EXPECT_EQ(log.last(), QStringLiteral("🎉🎉🎉 Android 广告配置更新完成 🎉🎉🎉"));
    EXPECT_EQ(analytics.elements(), (QStringList{"广告配置更新-开始执行", "广告配置更新-执行成功"}));
    ASSERT_TRUE(analytics.events.last().summary);
    EXPECT_EQ(analytics.events.last().summary->zeqId, QStringLiteral("zeq123"));
    EXPECT_FALSE(QFileInfo::exists(project.dir.file(".template_updater_tmp")));
}

TEST(AdConfigPageModel, BackendFailureIsLoggedAndThePageIsUsableAgain)
{
    RecordingAnalytics analytics;
    FakeDownload download{{}, QStringLiteral("广告配置接口请求失败，HTTP 500：维护中"), {}};
    AdConfigPageModel page(ExecutionState::shared(), analytics, download.fn());
    AndroidProject project;
    page.chooseFolder(project.root);
    bool finished = false, succeeded = true;
    QObject::connect(&page, &AdConfigPageModel::jobFinished, [&](bool ok) { finished = true; succeeded = ok; });
    page.start();
    ASSERT_TRUE(spinUntil([&] { return finished; }, 20000));
    EXPECT_FALSE(succeeded);
    const LogEntry& last = page.logger().logs().last();
    EXPECT_EQ(last.message, QStringLiteral("执行失败：广告配置接口请求失败，HTTP 500：维护中"));
    EXPECT_EQ(last.level, LogLevel::error);
    EXPECT_EQ(last.stage, QStringLiteral("ERROR"));
    EXPECT_EQ(analytics.elements().last(), QStringLiteral("广告配置更新-执行失败"));
    EXPECT_TRUE(page.canStart());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_EQ(readFile(project.root + "/assets/app.json"), QByteArray("old"));
}

TEST(AdConfigUpdateJob, UnrecognisedProjectFailsWithItsPath)
{
    TempDir dir;
    Logger logger;
    FakeDownload download;
    try {
        AdConfigUpdateJob::run(ProjectReader::read(dir.path()), logger, download.fn());
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.description(), QStringLiteral("无法识别工程类型，请确认选择的是有效工程根目录：") + dir.path());
    }
    EXPECT_TRUE(download.asked.isEmpty());
}

TEST(PreExportAdConfigStep, FailureBecomesAWarningInEachExportsWords)
{
    AndroidProject project;
    FakeDownload download{{}, QStringLiteral("广告配置接口请求地址无效"), {}};
    Logger logger;
    EXPECT_NO_THROW(PreExportAdConfigStep::run(PreExportAdConfigStep::Export::android, ProjectReader::read(project.root), logger, download.fn()));
    EXPECT_EQ(messages(logger), (QStringList{"开始更新广告配置", "⚠️ 广告配置更新失败：广告配置接口请求地址无效，继续导出"}));
    EXPECT_EQ(logger.logs().last().level, LogLevel::warn);
    EXPECT_EQ(logger.logs().last().stage, QStringLiteral("ADZ"));

    // The IPA export only refreshes iOS projects, and says nothing for others.
    Logger ipaLog;
    PreExportAdConfigStep::run(PreExportAdConfigStep::Export::ipa, ProjectReader::read(project.root), ipaLog, download.fn());
    EXPECT_EQ(ipaLog.count(), 0);
}

TEST(PreExportAdConfigStep, AndroidSuccessWritesTheUpdatersLinesOnly)
{
    AndroidProject project;
    FakeDownload download{makeZip({{"app.json", "fresh"}}), {}, {}};
    Logger logger;
    PreExportAdConfigStep::run(PreExportAdConfigStep::Export::android, ProjectReader::read(project.root), logger, download.fn());
    EXPECT_EQ(messages(logger).first(), QStringLiteral("开始更新广告配置"));
    EXPECT_EQ(messages(logger).last(), QStringLiteral("🎉🎉🎉 Android 广告配置更新完成 🎉🎉🎉"));
    EXPECT_EQ(readFile(project.root + "/assets/app.json"), QByteArray("fresh"));
}
