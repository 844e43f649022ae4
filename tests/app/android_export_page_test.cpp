// The APK / AAB export page's widgets bound to its model under the offscreen platform.
#include "android/AndroidExportPageModel.h"
#include "android/android_support.h"
#include "app/pages/AndroidExportPageView.h"
#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"
#include "app_support.h"
#include "core/ExecutionState.h"
#include "support/AndroidStandIns.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

const QString kRed = QStringLiteral("#D0342C");

QStringList texts(const QList<QLabel*>& labels)
{
    QStringList list;
    for (const QLabel* label : labels)
        list << label->text();
    return list;
}

class AndroidExportPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExecutionState::shared().setRunning(false);
        page.model().setToolLocations(places.locations);
        page.resize(1000, 800);
        page.show();
    }
    void TearDown() override
    {
        release.release(100);
        spinUntil([this] { return !page.model().isRunning(); }, 10000);
        ExecutionState::shared().setRunning(false);
    }
    QList<QLabel*> lines() const { return page.checkLines()->labels(); }

    ToolPlaces places;
    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    PageContext context{ExecutionState::shared(), analytics, prompt};
    AndroidExportPageView page{context, nullptr, 50ms};
    QSemaphore release;
};

} // namespace

TEST_F(AndroidExportPage, EveryControlAndTextBeforeAFolderIsChosen)
{
    QStringList labels;
    for (const QLabel* label : page.findChildren<QLabel*>())
        labels << label->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("AAB / APK 导出")));
    EXPECT_TRUE(labels.contains(QStringLiteral("运行日志")));
    EXPECT_EQ(texts(lines()), QStringList{QStringLiteral("⌛ 请选择 Android 工程目录")});
    EXPECT_EQ(page.chooseFolderButton()->text(), QStringLiteral("选择工程目录"));
    EXPECT_EQ(page.typesBox()->title(), QStringLiteral("导出类型"));
    EXPECT_EQ(page.apkBox()->text(), QStringLiteral("APK"));
    EXPECT_EQ(page.aabBox()->text(), QStringLiteral("AAB"));
    EXPECT_TRUE(page.apkBox()->isChecked());
    EXPECT_FALSE(page.aabBox()->isChecked());
    EXPECT_EQ(page.versionBox()->title(), QStringLiteral("版本信息"));
    EXPECT_TRUE(labels.contains(QStringLiteral("versionName")));
    EXPECT_TRUE(labels.contains(QStringLiteral("versionCode")));
    EXPECT_EQ(page.versionNameField()->placeholderText(), QStringLiteral("1.0.0"));
    EXPECT_EQ(page.versionCodeField()->placeholderText(), QStringLiteral("1"));
    EXPECT_FALSE(page.restoreButton()->isVisible());
    EXPECT_EQ(page.startButton()->text(), QStringLiteral("开始导出"));
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_FALSE(page.busyIndicator()->isVisible());

    // The console reports under the page's tracking name.
    page.console()->exportButton()->click();
    if (page.console()->exportDialog())
        page.console()->exportDialog()->close();
    ASSERT_FALSE(analytics.events.isEmpty());
    EXPECT_EQ(analytics.events.last().element, QStringLiteral("APK/AAB导出-导出日志"));
    EXPECT_EQ(analytics.events.last().page, QStringLiteral("APK/AAB导出"));
}

TEST_F(AndroidExportPage, AValidCheckShowsOnlyItsGoodLinesAndTheVersionsFromTheManifest)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    page.model().chooseFolder(project);
    ASSERT_TRUE(spinUntil([&] { return page.startButton()->isEnabled(); }));
    EXPECT_EQ(texts(lines()), (QStringList{QStringLiteral("✅ 已识别 Gradle 工程"), QStringLiteral("✅ 已识别 build.gradle（根目录）"),
                                           QStringLiteral("📦 导出类型：APK"), QStringLiteral("🎯 满足导出条件，可执行")}));
    for (const QLabel* label : lines())
        EXPECT_FALSE(label->styleSheet().contains(kRed)) << label->text().toStdString();
    EXPECT_EQ(page.versionNameField()->text(), QStringLiteral("1.2.3"));
    EXPECT_EQ(page.versionCodeField()->text(), QStringLiteral("45"));

    // Typing shows "恢复默认"; pressing it restores the read values and hides it again.
    page.versionNameField()->setFocus();
    QTest::keyClicks(page.versionNameField(), QStringLiteral(".1"));
    EXPECT_EQ(page.model().versionName(), QStringLiteral("1.2.3.1"));
    EXPECT_TRUE(page.restoreButton()->isVisible());
    page.versionCodeField()->clear();
    QTest::keyClicks(page.versionCodeField(), QStringLiteral("x"));
    QTest::keyClick(page.versionCodeField(), Qt::Key_Backspace);
    EXPECT_FALSE(page.startButton()->isEnabled());  // an empty versionCode
    page.restoreButton()->click();
    EXPECT_FALSE(page.restoreButton()->isVisible());
    EXPECT_EQ(page.versionNameField()->text(), QStringLiteral("1.2.3"));
    EXPECT_EQ(page.versionCodeField()->text(), QStringLiteral("45"));
    EXPECT_TRUE(page.startButton()->isEnabled());

    // Ticking AAB re-checks at once.
    page.aabBox()->click();
    ASSERT_TRUE(spinUntil([&] { return texts(lines()).contains(QStringLiteral("📦 导出类型：APK + AAB")); }));
}

TEST_F(AndroidExportPage, InvalidLinesAreAllShownWithOnlyTheMissingOnesInRed)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    page.model().chooseFolder(project);
    ASSERT_TRUE(spinUntil([&] { return page.startButton()->isEnabled(); }));

    page.apkBox()->click();  // no type left
    ASSERT_TRUE(spinUntil([&] { return lines().size() == 1; }));
    EXPECT_EQ(lines().first()->text(), QStringLiteral("❌ 请至少选择一种导出类型（APK / AAB）"));
    EXPECT_TRUE(lines().first()->styleSheet().contains(kRed));
    EXPECT_FALSE(page.startButton()->isEnabled());

    QFile::remove(project + QStringLiteral("/gradlew"));
    page.apkBox()->click();
    ASSERT_TRUE(spinUntil([&] { return lines().size() == 7; }));
    for (const QLabel* label : lines())
        EXPECT_EQ(label->styleSheet().contains(kRed), label->text().contains(QStringLiteral("❌"))) << label->text().toStdString();
    EXPECT_TRUE(texts(lines()).contains(QStringLiteral("⬇️ JDK 17 将在执行时自动下载")));
    EXPECT_FALSE(page.startButton()->isEnabled());
}

TEST_F(AndroidExportPage, WhileRunningTheInputsAreLockedAndTheBusyIndicatorAndDownloadShow)
{
    const QString project = writeAndroidExportProject(places.dir.file(QStringLiteral("Game")));
    page.model().chooseFolder(project);
    ASSERT_TRUE(spinUntil([&] { return page.startButton()->isEnabled(); }));
    page.model().setExportFn([&](const AndroidExportConfig&, Logger& logger, const AndroidEnvironmentProvisioner::ProgressFn& progress) {
        logger.info(QStringLiteral("未检测到 JDK，开始下载 JDK 17..."), QStringLiteral("ENV"));
        progress(AndroidEnvironmentProvisioner::Component::jdk, 95 * 1048576, 190 * 1048576);
        release.acquire();
    });
    QTest::mouseClick(page.startButton(), Qt::LeftButton);
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_FALSE(page.chooseFolderButton()->isEnabled());
    EXPECT_FALSE(page.apkBox()->isEnabled());
    EXPECT_FALSE(page.aabBox()->isEnabled());
    EXPECT_TRUE(page.busyIndicator()->isVisible());
    ASSERT_TRUE(spinUntil([&] { return page.downloadBar()->isVisible(); }));
    EXPECT_EQ(page.downloadBar()->text(), QStringLiteral("JDK 17 95.0 / 190.0 MB (50%)"));

    release.release();
    ASSERT_TRUE(spinUntil([&] { return page.startButton()->isEnabled(); }, 10000));
    EXPECT_TRUE(page.chooseFolderButton()->isEnabled());
    EXPECT_TRUE(page.apkBox()->isEnabled());
    EXPECT_FALSE(page.busyIndicator()->isVisible());
    EXPECT_FALSE(page.downloadBar()->isVisible());
    EXPECT_EQ(page.model().logger().logs().last().message, QStringLiteral("🎉🎉🎉 Android 导出完成 🎉🎉🎉"));
}
