// The Cocos import page's widgets bound to its model under the offscreen platform.
#include "app/pages/CocosEncryptionPageView.h"
#include "app_support.h"
#include "cocos/CocosEncryptionPageModel.h"
#include "core/ExecutionState.h"
#include "support/TestSupport.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

TEST(CocosEncryptionPage, FolderPickerCheckPanelAndStartButtonFollowTheModel)
{
    // ExecutionState::shared() is one process-wide object that other tests also use, so it is set
    // to not running before the page is built and reads it.
    ExecutionState::shared().setRunning(false);
    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    PageContext context{ExecutionState::shared(), analytics, prompt};
    // 50ms is passed as the page's timing argument; the test later waits for a check to notice a
    // folder created on disk, so a short interval keeps those waits brief.
    CocosEncryptionPageView page(context, nullptr, 50ms);
    page.resize(900, 700);
    page.show();

    EXPECT_EQ(page.folderLabel()->text(), QStringLiteral("请选择工程目录"));
    EXPECT_TRUE(page.resultLabels().isEmpty());
    EXPECT_FALSE(page.startButton()->isEnabled());

    // The project gets an Xcode project, CocosLibraries and a source file but no game_resources,
    // so the check reports one failed line (index 2) and start stays disabled.
    TempDir dir;
    dir.mkdir(QStringLiteral("p/Game.xcodeproj"));
    dir.mkdir(QStringLiteral("p/CocosLibraries"));
    dir.write(QStringLiteral("p/Classes/Game.cpp"), "entry");
    QTest::mouseClick(page.chooseFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(page.folderDialog());
    EXPECT_EQ(analytics.events.last().element, QStringLiteral("Cocos解密-选择工程目录"));
    // Emitting fileSelected drives the page as if the user had picked the folder, with no
    // interaction with the dialog under the offscreen platform.
    Q_EMIT page.folderDialog()->fileSelected(dir.file(QStringLiteral("p")));
    page.folderDialog()->close();

    // The check results appear only after the event loop runs, so the test spins until labels
    // exist.
    ASSERT_TRUE(spinUntil([&] { return !page.resultLabels().isEmpty(); }));
    EXPECT_EQ(page.folderLabel()->toolTip(), dir.file(QStringLiteral("p")));
    EXPECT_FALSE(page.startButton()->isEnabled());
    const QLabel* missing = page.resultLabels().at(2);
    EXPECT_TRUE(missing->text().startsWith(QStringLiteral("❌")));
    EXPECT_TRUE(missing->styleSheet().contains(QStringLiteral("#D0342C")));
    EXPECT_FALSE(page.resultLabels().at(0)->styleSheet().contains(QStringLiteral("#D0342C")));

    // The user adds the folder while the page is open; the polling check notices.
    dir.mkdir(QStringLiteral("p/game_resources"));
    ASSERT_TRUE(spinUntil([&] { return page.startButton()->isEnabled(); }));
    EXPECT_EQ(page.resultLabels().last()->text(), QStringLiteral("🎯 满足 Cocos 解密前置条件，可执行"));

    // The import function blocks on the semaphore, holding the run open until the test has seen
    // both buttons disabled; release() lets it return.
    QSemaphore release;
    page.model().setImportFn([&](const QString&, const QString&, CocosEngineVersion, Logger&) { release.acquire(); });
    QTest::mouseClick(page.startButton(), Qt::LeftButton);
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_FALSE(page.chooseFolderButton()->isEnabled());
    release.release();
    // Once the import returns, the page re-enables its buttons and the model logs the completion
    // line.
    ASSERT_TRUE(spinUntil([&] { return page.startButton()->isEnabled(); }));
    EXPECT_TRUE(page.chooseFolderButton()->isEnabled());
    EXPECT_EQ(page.model().logger().logs().last().message, QStringLiteral("🎉🎉🎉 Cocos 加密资源导入完成 🎉🎉🎉"));
}

} // namespace
