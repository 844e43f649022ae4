// The SDK template update and ad configuration pages: widgets bound to their models.
#include "adconfig/AdConfigPageModel.h"
#include "app/pages/AdConfigPageView.h"
#include "app/pages/PageWidgets.h"
#include "app/pages/SdkUpdatePageView.h"
#include "app/ui/Alert.h"
#include "app_support.h"
#include "core/ExecutionState.h"
#include "support/DevBackend.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"
#include "template/SdkUpdatePageModel.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");

// A generated iOS Cocos 3 project at `dir`/Game that the development backend knows.
void writeCocosGame(const TempDir& dir)
{
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
    fixture.zeqId(kZeqId).dlBuildId(kBuildId);
    fixture.write(dir.file("Game"));
}

// The SDK update page, shown, with its own analytics and prompt.
struct ShownSdkUpdatePage {
    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    PageContext context{ExecutionState::shared(), analytics, prompt};
    SdkUpdatePageView page{context};

    ShownSdkUpdatePage()
    {
        page.resize(1000, 700);
        page.show();
    }
};

} // namespace

TEST(SdkUpdatePage, VersionAlertShowsTheQuestionAndStopEndsTheJob)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    TempDir dir;
    writeCocosGame(dir);
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos);
    sdk.setIdentity(kZeqId, kBuildId);
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(dir.file("t.zip"), ArchiveFormat::zip)), "t.zip", "3.9.0");

    ShownSdkUpdatePage shown;
    SdkUpdatePageView& page = shown.page;
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_TRUE(page.checkLines()->labels().isEmpty());

    page.model().chooseFolder(dir.file("Game"));
    EXPECT_TRUE(page.startButton()->isEnabled());
    page.startButton()->click();
    EXPECT_FALSE(page.startButton()->isEnabled());
    EXPECT_FALSE(page.chooseFolderButton()->isEnabled());

    ASSERT_TRUE(spinUntil([&] { return page.openAlert() != nullptr; }, 20000));
    QMessageBox* alert = page.openAlert();
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("引擎版本不一致"));
    EXPECT_EQ(alert->text(), QStringLiteral("引擎版本不一致")) << "the title is read in the alert itself";
    EXPECT_EQ(alert->informativeText(),
              QStringLiteral("当前工程 Cocos 版本：3.8.2\n下发模板版本：3.9.0\n当前支持更换引擎版本，是否继续执行模板更新？"));
    const QList<QAbstractButton*> buttons = alert->buttons();
    ASSERT_EQ(buttons.size(), 2);
    QAbstractButton* stop = buttons[0]->text() == QStringLiteral("终止") ? buttons[0] : buttons[1];
    EXPECT_LT(stop->mapToGlobal(QPoint()).x(), (stop == buttons[0] ? buttons[1] : buttons[0])->mapToGlobal(QPoint()).x())
        << "\"终止\" comes first";
    stop->click();

    ASSERT_TRUE(spinUntil([&] { return !page.model().isRunning(); }, 20000));
    EXPECT_EQ(page.model().logger().logs().last().message,
              QStringLiteral("执行失败：已终止引擎版本变更：当前工程 3.8.2，下发模板 3.9.0"));
    EXPECT_TRUE(page.startButton()->isEnabled());
    EXPECT_FALSE(page.progressBar()->isVisible());
}

TEST(SdkUpdatePage, AlreadyLatestNoticeCarriesItsTitleInTheAlert)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    TempDir dir;
    writeCocosGame(dir);
    backend.putProjectAnswer(kZeqId, kBuildId, R"({"project_url": "", "engine_version": "3.8.2"})");

    ShownSdkUpdatePage shown;
    SdkUpdatePageView& page = shown.page;
    page.model().chooseFolder(dir.file("Game"));
    page.startButton()->click();

    ASSERT_TRUE(spinUntil([&] { return page.openAlert() != nullptr; }, 20000));
    QMessageBox* alert = page.openAlert();
    EXPECT_EQ(alert->text(), QStringLiteral("提示"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新"));
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons()[0]->text(), QStringLiteral("确定"));
    alert->buttons()[0]->click();
    ASSERT_TRUE(spinUntil([&] { return page.openAlert() == nullptr; }, 5000));
    EXPECT_FALSE(page.model().latestVersionAlertMessage());
}

// macOS shows no window title on a message box: an alert built anywhere but the shared helper
// would lose its title there, so no view builds one itself.
TEST(Alerts, EveryAlertIsMadeByTheHelperThatShowsItsTitle)
{
    QStringList offenders;
    QDirIterator it(sourceDir() + QStringLiteral("/app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    const QRegularExpression construction(QStringLiteral(R"(new\s+QMessageBox\s*\(|QMessageBox\s+\w+\s*[({]|QMessageBox::(information|warning|critical|question)\s*\()"));
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith(QLatin1String("/app/ui/Alert.cpp")))
            continue;
        if (construction.match(QString::fromUtf8(readFile(path))).hasMatch())
            offenders << path;
    }
    EXPECT_TRUE(offenders.isEmpty()) << offenders.join(QLatin1Char('\n')).toStdString();

    QMessageBox* box = Alert::make(nullptr, QMessageBox::Warning, QStringLiteral("有任务正在执行"), QStringLiteral("正文"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("有任务正在执行"));
    EXPECT_EQ(box->text(), QStringLiteral("有任务正在执行"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("正文"));
    delete box;
}

TEST(AdConfigPage, CheckLinesAreRedForProblemsAndTheStartButtonFollowsTheRule)
{
    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    PageContext context{ExecutionState::shared(), analytics, prompt};
    AdConfigPageView page(context);
    page.show();
    EXPECT_EQ(page.startButton()->text(), QStringLiteral("开始执行"));
    EXPECT_FALSE(page.startButton()->isEnabled());

    TempDir dir;
    dir.write("Classes/x.cpp", "");  // an iOS sign, but no manifest, no .xcodeproj, no ZEQAllLib
    page.model().chooseFolder(dir.path());
    const QList<QLabel*> labels = page.checkLines()->labels();
    ASSERT_FALSE(labels.isEmpty());
    bool sawRed = false;
    for (QLabel* label : labels) {
        const bool red = label->styleSheet().contains(QStringLiteral("#D0342C"));
        EXPECT_EQ(red, CheckLinesView::isProblemLine(label->text())) << label->text().toStdString();
        sawRed = sawRed || red;
    }
    EXPECT_TRUE(sawRed);
    EXPECT_FALSE(page.startButton()->isEnabled());
}

TEST(SdkUpdatePage, PreviewShowsCountsThenListsAndRollbackPutsTheBackupBack)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    const QString zeq = QStringLiteral("5f1e2d3c4b5a69788796a5b4"), build = QStringLiteral("DL20250101");
    TempDir dir;
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
    fixture.zeqId(zeq).dlBuildId(build);
    const QString project = dir.file("Game");
    fixture.write(project);
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos);
    sdk.setIdentity(zeq, build);
    sdk.writeOlderParts(project);
    backend.putTemplate(zeq, build, readFile(sdk.writeArchive(dir.file("archives/t.zip"), ArchiveFormat::zip)), "t.zip");
    const auto before = treeDigest(project);

    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    PageContext context{ExecutionState::shared(), analytics, prompt};
    SdkUpdatePageView page(context);
    page.resize(1000, 700);
    page.show();
    EXPECT_FALSE(page.previewButton()->isEnabled());
    EXPECT_FALSE(page.restoreButton()->isVisible()) << "nothing to undo before an update";

    page.model().chooseFolder(project);
    ASSERT_TRUE(page.previewButton()->isEnabled());
    page.previewButton()->click();
    ASSERT_TRUE(spinUntil([&] { return page.previewDialog() != nullptr; }, 60000));
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    const QLabel* counts = page.previewDialog()->findChild<QLabel*>(QStringLiteral("previewCounts"));
    const QPlainTextEdit* lists = page.previewDialog()->findChild<QPlainTextEdit*>(QStringLiteral("previewLists"));
    ASSERT_TRUE(counts && lists);
    EXPECT_TRUE(counts->text().startsWith(QStringLiteral("新增文件："))) << counts->text().toStdString();
    EXPECT_TRUE(lists->toPlainText().contains(QStringLiteral("📂 ")));
    EXPECT_EQ(treeDigest(project), before);
    page.previewDialog()->close();

    page.startButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !page.model().isRunning(); }, 120000));
    ASSERT_TRUE(page.model().lastBackup().has_value()) << page.model().logger().plainText().toStdString();
    EXPECT_TRUE(page.restoreButton()->isVisible());
    EXPECT_TRUE(page.restoreButton()->isEnabled());
    EXPECT_NE(treeDigest(project), before);

    page.restoreButton()->click();
    ASSERT_TRUE(spinUntil([&] { return page.openAlert() != nullptr; }, 5000));
    QMessageBox* confirm = page.openAlert();
    EXPECT_EQ(confirm->text(), QStringLiteral("撤销本次更新"));
    QStringList texts;
    for (QAbstractButton* button : confirm->buttons())
        texts << button->text();
    texts.sort();
    EXPECT_EQ(texts, QStringList({QStringLiteral("取消"), QStringLiteral("确认")}));
    for (QAbstractButton* button : confirm->buttons())
        if (button->text() == QStringLiteral("确认"))
            button->click();
    ASSERT_TRUE(spinUntil([&] {
        return page.openAlert() != nullptr && page.openAlert() != confirm && !page.model().isRunning();
    }, 60000));
    EXPECT_EQ(treeDigest(project), before);
    ASSERT_TRUE(page.model().lastSetAside().has_value());
    EXPECT_TRUE(QFileInfo(*page.model().lastSetAside()).isDir());
    EXPECT_TRUE(page.openAlert()->informativeText().contains(*page.model().lastSetAside()));
    EXPECT_FALSE(page.restoreButton()->isVisible()) << "the backup is back in place: nothing left to undo";
    EXPECT_FALSE(ExecutionState::shared().isRunning());
}
