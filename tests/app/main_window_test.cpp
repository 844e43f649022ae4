// The main window under the offscreen platform: pages and their lifetime, the side-bar lock,
// the header's status line, the quit guard, the dependency alert, the version label and the guide.
#include "app/pages/PlaceholderPage.h"
#include "app/shell/GuideTexts.h"
#include "app/ui/GuiPrompt.h"
#include "app/ui/LogConsoleView.h"
#include "app/ui/MainWindow.h"
#include "app/ui/OverallGuideView.h"
#include "app/ui/SideBar.h"
#include "app_support.h"
#include "core/ExecutionState.h"
#include "core/Logger.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>

using namespace corvane;
using namespace corvane::test;

namespace {

struct RunningFlag {
    explicit RunningFlag(bool running) { ExecutionState::shared().setRunning(running); }
    ~RunningFlag() { ExecutionState::shared().setRunning(false); }
};

// A window with recording analytics, a counted beep, a scripted quit answer and a gem check.
struct WindowFixture {
    explicit WindowFixture(MissingDependency missing = MissingDependency::none, QString shortVersion = QStringLiteral("1.2.0"),
                           QString build = QStringLiteral("42"))
    {
        MainWindow::Options options;
        options.analytics = &analytics;
        options.prompt = &prompt;
        options.beep = [this] { ++beeps; };
        options.gemCheck = [missing] { return missing; };
        options.shortVersion = shortVersion;
        options.buildNumber = build;
        window = std::make_unique<MainWindow>(options);
    }
    void show()
    {
        window->show();
        QApplication::processEvents();
    }
    void click(ToolMode mode)
    {
        SideBarRow* row = window->sideBar()->row(mode);
        QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, row->rect().center());
        QApplication::processEvents();
    }

    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    int beeps = 0;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST(MainWindow, OpensOnTheSdkPageAtTheMinimumSizeAndReportsOneVisit)
{
    WindowFixture f;
    f.show();
    EXPECT_EQ(f.window->windowTitle(), QStringLiteral("模板工程自动化工具"));
    EXPECT_EQ(f.window->minimumSize(), QSize(1280, 800));
    EXPECT_GE(f.window->width(), 1280);
    EXPECT_GE(f.window->height(), 800);
    ASSERT_NE(f.window->currentPage(), nullptr);
    EXPECT_EQ(f.window->currentPage()->mode(), ToolMode::sdkUpdate);
    EXPECT_EQ(f.analytics.pageOpens(), QStringList{"SDK模板工程更新"});
    EXPECT_TRUE(f.window->sideBar()->row(ToolMode::sdkUpdate)->isSelected());
    EXPECT_EQ(f.window->guideButton()->toolTip(), QStringLiteral("使用说明"));

    f.window->hide();
    f.show();  // showing again is not a new visit
    EXPECT_EQ(f.analytics.pageOpens().size(), 1);
}

TEST(MainWindow, EveryPageIsCreatedAfreshWhenSelectedAndDestroyedWhenLeft)
{
    WindowFixture f;
    f.show();
    QPointer<PageView> first = f.window->currentPage();
    ASSERT_NE(first, nullptr);
    auto* firstConsole = first->findChild<LogConsoleView*>();
    ASSERT_NE(firstConsole, nullptr);
    firstConsole->logger().info(QStringLiteral("state of the first visit"));

    for (ToolMode mode : allToolModes()) {
        f.click(mode);
        PageView* page = f.window->currentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->mode(), mode);
        EXPECT_TRUE(page->isVisible());
        EXPECT_TRUE(f.window->sideBar()->row(mode)->isSelected());
        // Every page embeds its log console; one not written yet also shows its title.
        EXPECT_NE(page->findChild<LogConsoleView*>(), nullptr);
        if (qobject_cast<PlaceholderPage*>(page)) {
            const auto labels = page->findChildren<QLabel*>();
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                                    [&](QLabel* l) { return l->text() == toolModeTitle(mode); }));
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the page left must be destroyed";

    f.click(ToolMode::sdkUpdate);
    auto* again = f.window->currentPage()->findChild<LogConsoleView*>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->logger().count(), 0) << "coming back starts with an empty log";
    EXPECT_EQ(f.analytics.pageOpens(),
              (QStringList{"SDK模板工程更新", "广告配置更新", "Cocos解密", "IPA导出", "APK/AAB导出", "SDK模板工程更新"}));
}

TEST(MainWindow, ReselectingTheCurrentPageKeepsItAndSendsNothing)
{
    WindowFixture f;
    f.show();
    f.click(ToolMode::ipaExport);
    PageView* page = f.window->currentPage();
    f.click(ToolMode::ipaExport);
    EXPECT_EQ(f.window->currentPage(), page);
    EXPECT_EQ(f.analytics.pageOpens(), (QStringList{"SDK模板工程更新", "IPA导出"}));
}

TEST(MainWindow, RunningJobLocksTheSideBarWithABeepFadedRowsAndTheStatusLine)
{
    WindowFixture f;
    f.show();
    EXPECT_EQ(f.window->statusLabel()->text(), QStringLiteral("🟢 当前无任务在执行"));
    f.click(ToolMode::adConfigUpdate);
    PageView* page = f.window->currentPage();
    const qsizetype events = f.analytics.events.size();
    {
        RunningFlag running(true);
        EXPECT_EQ(f.window->statusLabel()->text(), QStringLiteral("⏳ 任务执行中，模块切换已锁定"));
        f.click(ToolMode::androidExport);
        EXPECT_EQ(f.beeps, 1);
        EXPECT_EQ(f.window->model().mode(), ToolMode::adConfigUpdate);
        EXPECT_EQ(f.window->currentPage(), page);
        EXPECT_EQ(f.analytics.events.size(), events);
        for (ToolMode mode : allToolModes()) {
            SideBarRow* row = f.window->sideBar()->row(mode);
            EXPECT_DOUBLE_EQ(row->opacity(), mode == ToolMode::adConfigUpdate ? 1.0 : 0.6);
            EXPECT_EQ(row->isSelected(), mode == ToolMode::adConfigUpdate);
        }
        EXPECT_NE(f.window->statusLabel()->palette().color(QPalette::WindowText),
                  QColor(0x2E, 0x9E, 0x44));
    }
    EXPECT_EQ(f.window->statusLabel()->text(), QStringLiteral("🟢 当前无任务在执行"));
    for (ToolMode mode : allToolModes())
        EXPECT_DOUBLE_EQ(f.window->sideBar()->row(mode)->opacity(), 1.0);
    f.click(ToolMode::androidExport);
    EXPECT_EQ(f.window->model().mode(), ToolMode::androidExport);
    EXPECT_EQ(f.beeps, 1);
}

TEST(MainWindow, ClosingDuringAJobAsksAndOnlyForceQuitCloses)
{
    {
        WindowFixture f;
        f.show();
        EXPECT_TRUE(f.window->close());  // no job: closes without a question
        EXPECT_TRUE(f.prompt.asked.isEmpty());
    }
    struct Case {
        int answer;
        bool closes;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        WindowFixture f;
        f.prompt.answer = c.answer;
        f.show();
        RunningFlag running(true);
        EXPECT_EQ(f.window->close(), c.closes);
        EXPECT_EQ(f.window->isVisible(), !c.closes);
        ASSERT_EQ(f.prompt.asked.size(), 1);
        EXPECT_EQ(f.prompt.asked[0].title, QStringLiteral("有任务正在执行"));
        EXPECT_EQ(f.prompt.asked[0].buttons, (QStringList{"继续等待", "强制退出"}));
        EXPECT_TRUE(ExecutionState::shared().isRunning()) << "the job is left alone either way";
    }
}

TEST(MainWindow, ApplicationQuitDuringAJobGoesThroughTheSameGuard)
{
    // Quitting the application (the menu's quit, the platform's quit request) closes the windows
    // first, so the window's guard decides. exec() returns 3 when the quit was refused.
    struct Case {
        int answer;
        int exitCode;
    } cases[] = {{0, 3}, {1, 0}};
    for (const Case& c : cases) {
        WindowFixture f;
        f.prompt.answer = c.answer;
        f.show();
        RunningFlag running(true);
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QTimer::singleShot(300, [] { QCoreApplication::exit(3); });
        EXPECT_EQ(QApplication::exec(), c.exitCode);
        EXPECT_EQ(f.prompt.asked.size(), 1);
        EXPECT_EQ(f.window->isVisible(), c.answer == 0);
        QTest::qWait(350);  // let the fallback timer of a quit that succeeded fire outside exec()
    }
    // That late exit() leaves the application marked as quitting, which would make every later
    // event loop (an alert's exec()) return at once; one short exec() clears the mark.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
}

TEST(GuiPrompt, AlertKeepsTheButtonOrderWithTheFirstAsDefault)
{
    QList<QAbstractButton*> buttons;
    std::unique_ptr<QMessageBox> box(GuiPrompt::buildAlert(
        nullptr, {QStringLiteral("有任务正在执行"), QStringLiteral("text"), {"继续等待", "强制退出"}}, &buttons));
    box->show();
    QApplication::processEvents();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("继续等待"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("强制退出"));
    EXPECT_LT(buttons[0]->mapToGlobal(QPoint()).x(), buttons[1]->mapToGlobal(QPoint()).x());
    EXPECT_EQ(box->defaultButton(), buttons[0]);
    EXPECT_EQ(box->escapeButton(), buttons[0]);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
}

TEST(GuiPrompt, AJobThreadWaitsForTheAnswerGivenOnTheInterfaceThread)
{
    GuiPrompt prompt;
    std::atomic<int> answer{-1};
    // The alert runs its own event loop on the interface thread; the "user" answers from a timer
    // that fires inside it.
    QString shownText;
    int answerWhileOpen = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        user.stop();
        shownText = box->informativeText();
        answerWhileOpen = answer.load();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("继续"))
                b->click();
    });
    user.start(20);
    QThread* job = QThread::create([&] {
        answer = prompt.ask({QStringLiteral("版本不一致"), QStringLiteral("继续吗？"), {"取消", "继续"}});
    });
    job->start();
    ASSERT_TRUE(spinUntil([&] { return job->isFinished(); }));
    delete job;
    EXPECT_EQ(answerWhileOpen, -1) << "the job must wait while the alert is open";
    EXPECT_EQ(shownText, QStringLiteral("继续吗？"));
    EXPECT_EQ(answer.load(), 1);
}

TEST(MainWindow, MissingGemRaisesTheDependencyAlertUntilDismissed)
{
    WindowFixture f(MissingDependency::xcodeprojGem);
    f.show();
    ASSERT_TRUE(spinUntil([&] { return f.window->missingGemAlertBox() != nullptr; }));
    QMessageBox* box = f.window->missingGemAlertBox();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("环境依赖缺失"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("需要依赖「xcodeproj」，当前未安装。\n请在终端执行以下命令安装：\n\nsudo gem install xcodeproj"));
    ASSERT_EQ(box->buttons().size(), 1);
    QAbstractButton* ok = box->buttons().first();
    EXPECT_EQ(ok->text(), QStringLiteral("好的"));
    EXPECT_EQ(box->buttonRole(ok), QMessageBox::RejectRole);
    // The alert only informs: pages can still be chosen.
    ok->click();
    ASSERT_TRUE(spinUntil([&] { return f.window->missingGemAlertBox() == nullptr; }));
    EXPECT_FALSE(f.window->model().missingGemAlert().has_value());
    f.click(ToolMode::cocosEncryption);
    EXPECT_EQ(f.window->model().mode(), ToolMode::cocosEncryption);
}

TEST(MainWindow, InstalledGemRaisesNoAlert)
{
    WindowFixture f;
    f.show();
    ASSERT_TRUE(spinUntil([&] { return !f.window->model().dependencyCheckRunning(); }));
    QApplication::processEvents();
    EXPECT_EQ(f.window->missingGemAlertBox(), nullptr);
    EXPECT_TRUE(f.window->findChildren<QMessageBox*>().isEmpty());
}

TEST(MainWindow, VersionLabelShowsAnEnDashForAMissingShortVersion)
{
    WindowFixture f(MissingDependency::none, QString(), QStringLiteral("42"));
    EXPECT_EQ(f.window->versionLabel()->text(), QStringLiteral("v– (42)"));
    WindowFixture g;
    EXPECT_EQ(g.window->versionLabel()->text(), QStringLiteral("v1.2.0 (42)"));
}

TEST(MainWindow, GuideOpensOnTheSdkSectionWhateverPageIsSelected)
{
    WindowFixture f;
    f.show();
    f.click(ToolMode::ipaExport);
    f.window->guideButton()->click();
    QApplication::processEvents();
    EXPECT_TRUE(f.window->model().showOverallGuide());
    OverallGuideView* guide = f.window->guideView();
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_EQ(guide->selectedMode(), ToolMode::sdkUpdate);
    EXPECT_EQ(guide->shownText(), guideText(ToolMode::sdkUpdate));

    guide->pageList()->setCurrentRow(3);
    EXPECT_EQ(guide->selectedMode(), ToolMode::ipaExport);
    EXPECT_EQ(guide->shownText(), guideText(ToolMode::ipaExport));

    guide->closeButton()->click();
    ASSERT_TRUE(spinUntil([&] { return f.window->guideView() == nullptr; }));
    EXPECT_FALSE(f.window->model().showOverallGuide());

    f.window->guideButton()->click();  // a new sheet starts over
    QApplication::processEvents();
    ASSERT_NE(f.window->guideView(), nullptr);
    EXPECT_EQ(f.window->guideView()->selectedMode(), ToolMode::sdkUpdate);
}

TEST(MainWindow, PageConsolesReportExportsUnderThePageName)
{
    WindowFixture f;
    f.show();
    f.click(ToolMode::cocosEncryption);
    auto* console = f.window->currentPage()->findChild<LogConsoleView*>();
    ASSERT_NE(console, nullptr);
    console->setRevealHandler([](const QString&) {});
    console->exportButton()->click();
    ASSERT_NE(console->exportDialog(), nullptr);
    console->exportDialog()->reject();
    EXPECT_EQ(f.analytics.events.last(),
              (RecordingAnalytics::Event{"element_use", "Cocos解密", "Cocos解密-导出日志"}));
}
