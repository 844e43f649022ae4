// The IPA export page's widgets bound to its model under the offscreen platform, with the page's
// services answered in memory.
#include "app/pages/IpaExportPageView.h"
#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"
#include "app_support.h"
#include "core/ExecutionState.h"
#include "ipa/IPAExportPageModel.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;
using Alert = IpaExportPageView::Alert;

namespace {

// State shared by the test and the service lambdas, which may run off the test thread; every
// lambda that touches it takes the mutex, so the test can hold the mutex to stall a service call
// mid-flight.
struct Backstage {
    QMutex mutex;
    TempDir temp;
    // When set, downloadSigning throws APIError with this message, which the page shows in the
    // signing-failure alert and in its check lines.
    std::optional<QString> downloadFailure;
    // Returned unchanged by every call to the check service.
    IPAExportStructureCheckResult check{true, {QStringLiteral("🎯 满足导出 ipa 条件，可执行")}, {}, false};
    // needsCertificateInstall reports this, and installCertificate clears it, so after one install
    // the next query answers false.
    bool needsInstall = false;
    // makePlan always reports the current bundle ID as com.example.puzzlegame; changing this value
    // makes the proposed ID differ, which is what the signing-failure test does before the
    // bundle-ID alert appears.
    QString proposedBundleID = QStringLiteral("com.example.puzzlegame");
    // runExport increments this under the mutex; tests wait for it to reach 1.
    int exports = 0;
};

// Every lambda that needs Backstage captures the shared_ptr, so the state stays alive for as long
// as any copy of the returned services exists, including copies held by the page.
IPAExportServices services(const std::shared_ptr<Backstage>& b)
{
    IPAExportServices s;
    s.availableSchemes = [](const QString&) { return QStringList{QStringLiteral("PuzzleGame"), QStringLiteral("PuzzleGame-Dev")}; };
    s.readAppInfo = [](const QString&, const QString&) {
        return AppBuildInfo{QStringLiteral("消消乐"), QStringLiteral("1.0"), QStringLiteral("7")};
    };
    s.readBundleIdentifier = [](const QString&, const QString&) { return QStringLiteral("com.example.puzzlegame"); };
    s.readGameID = [](const Project&) { return QStringLiteral("game"); };
    s.downloadSigning = [b](const QString& bundleID, const QString&, const QList<ExportMethod>&, bool, const CancelToken&) {
        QMutexLocker lock(&b->mutex);
        if (b->downloadFailure)
            throw APIError(*b->downloadFailure);
        ProvisionProfile profile;
        profile.bundleID = bundleID;
        profile.profileType = ProvisionProfileType::adHoc;
        // A function-local static shared by every call of this lambda in the process, across all
        // tests, so each download returns a new folder (signing1, signing2, …) and none is reused.
        static int n = 0;
        return DownloadResult{b->temp.mkdir(QStringLiteral("signing%1").arg(++n)), {profile}, {}};
    };
    s.makePlan = [b](const QString& root, const QString& folder, const QString& scheme, const QList<ExportMethod>& methods) {
        QMutexLocker lock(&b->mutex);
        return ManualSigningPreparation::Plan{root, folder, scheme, methods, QStringLiteral("com.example.puzzlegame"), b->proposedBundleID};
    };
    // The plan is copied with its current ID set to the proposed one, as if the project had been
    // rewritten; nothing on disk changes.
    s.applyPlan = [](const ManualSigningPreparation::Plan& plan) {
        ManualSigningPreparation::Plan fresh = plan;
        fresh.currentBundleID = plan.proposedBundleID;
        return fresh;
    };
    s.check = [b](const Project&, const std::optional<QString>&, const QList<ExportMethod>&, bool, const std::optional<QString>&) {
        QMutexLocker lock(&b->mutex);
        return b->check;
    };
    s.needsCertificateInstall = [b](const QString&, const QList<ExportMethod>&) {
        QMutexLocker lock(&b->mutex);
        return b->needsInstall;
    };
    s.installCertificate = [b](const QString&, Logger&) {
        QMutexLocker lock(&b->mutex);
        b->needsInstall = false;
        return true;
    };
    s.locateProject = [](const QString& folder, const QString& scheme) { return XcodeProjectInfo{folder, folder + "/P.xcodeproj", scheme}; };
    s.updateAppInfo = [](const QString&, const QString&, const AppBuildInfo&) {};
    s.preExportAdConfig = [](const Project&, Logger&) {};
    s.prepareSigningConfig = [](const QString&, ExportMethod method, Logger&) {
        return SigningConfig{QStringLiteral("TEAM123456"), QStringLiteral("com.example.puzzlegame"), QStringLiteral("U"),
                             QStringLiteral("P"), method, QStringLiteral("Apple Distribution")};
    };
    // The completion line is logged before the lock is taken, and it is the same line whichever
    // export types are selected; the first test checks for exactly this message.
    s.runExport = [b](const IPAExportConfig& config, Logger& logger) {
        logger.info(QStringLiteral("🎉🎉🎉 ad-hoc 全部导出完成 🎉🎉🎉"), QStringLiteral("DONE"));
        QMutexLocker lock(&b->mutex);
        ++b->exports;
        return QStringList{config.outputDir + QStringLiteral("/a.ipa")};
    };
    return s;
}

class IpaExportPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExecutionState::shared().setRunning(false);
        // The page gets its own copy of the service table, whose lambdas share this fixture's
        // backstage.
        page = std::make_unique<IpaExportPageView>(context, services(backstage), nullptr, 50ms);
        page->resize(1000, 760);
        page->show();
        // The project folder only has to exist by the time it is chosen, so creating it after the
        // page is shown is enough.
        project = backstage->temp.mkdir(QStringLiteral("Projects/PuzzleGame"));
    }
    void TearDown() override
    {
        // The page is destroyed before the shared flag is cleared, so nothing from this page can
        // change the flag after the reset and the next test starts from not running.
        page.reset();
        ExecutionState::shared().setRunning(false);
    }

    void chooseProject()
    {
        QTest::mouseClick(page->chooseProjectButton(), Qt::LeftButton);
        ASSERT_TRUE(page->folderDialog());
        Q_EMIT page->folderDialog()->fileSelected(project);
        page->folderDialog()->close();
        // Waits until the path is set, the metadata read and signing download have finished, and
        // the check matches the current inputs; the spin's result is not asserted, so callers rely
        // on their own expectations.
        spinUntil([&] {
            return page->model().projectPath() && !page->model().isReadingProjectMetadata() && !page->model().isDownloadingSigning()
                && page->model().isCheckCurrent();
        });
    }
    QStringList checkTexts() const
    {
        QStringList texts;
        for (QLabel* label : page->checkLines()->labels())
            texts << label->text();
        return texts;
    }
    // The buttons of an open alert as "text:role".
    static QStringList buttons(QMessageBox* box)
    {
        QStringList list;
        for (QAbstractButton* button : box->buttons())
            list << button->text() + QLatin1Char(':') + QString::number(int(box->buttonRole(button)));
        // Sorting makes the list independent of the order in which QMessageBox lays out its
        // buttons, which depends on the platform style.
        list.sort();
        return list;
    }
    // Gives the role's integer as text to match the suffix buttons() appends; in Qt, AcceptRole is
    // 0 and RejectRole is 1.
    static QString role(QMessageBox::ButtonRole r) { return QString::number(int(r)); }

    RecordingAnalytics analytics;
    ScriptedPrompt prompt;
    PageContext context{ExecutionState::shared(), analytics, prompt};
    // Held by shared_ptr so the service lambdas built in SetUp can keep their own references.
    std::shared_ptr<Backstage> backstage = std::make_shared<Backstage>();
    std::unique_ptr<IpaExportPageView> page;
    QString project;
};

TEST_F(IpaExportPage, ControlsAndTextsBeforeAndAfterChoosingAProject)
{
    EXPECT_EQ(page->chooseProjectButton()->text(), QStringLiteral("选择工程目录"));
    EXPECT_EQ(page->nameField()->placeholderText(), QStringLiteral("请输入 App 名称"));
    EXPECT_EQ(page->versionField()->placeholderText(), QStringLiteral("例如 1.0"));
    EXPECT_EQ(page->buildField()->placeholderText(), QStringLiteral("请输入构建号"));
    EXPECT_EQ(page->restoreButton()->text(), QStringLiteral("恢复默认配置"));
    EXPECT_EQ(page->adHocToggle()->text(), QStringLiteral("AdHoc"));
    EXPECT_TRUE(page->adHocToggle()->isChecked());
    EXPECT_FALSE(page->appStoreToggle()->isChecked());
    EXPECT_EQ(page->moreButton()->text(), QStringLiteral("更多"));
    QStringList menu;
    for (QAction* action : page->moreButton()->menu()->actions())
        menu << action->text();
    EXPECT_EQ(menu, QStringList({"重新下载证书", "手动选择证书目录"}));
    EXPECT_EQ(checkTexts(), QStringList({IPAExportPageModel::noProjectText()}));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    EXPECT_FALSE(page->redownloadButton()->isVisible());

    chooseProject();
    EXPECT_EQ(analytics.elements().first(), QStringLiteral("IPA导出-选择工程目录"));
    EXPECT_EQ(page->schemePicker()->count(), 2);
    EXPECT_EQ(page->schemePicker()->currentText(), QStringLiteral("PuzzleGame"));
    EXPECT_EQ(page->nameField()->text(), QStringLiteral("消消乐"));
    // Each of the three lines is built from the in-memory services: the first scheme, the Apple
    // Distribution identity and the read app info.
    EXPECT_EQ(checkTexts(), QStringList({"✅ 工程：PuzzleGame  |  Scheme：PuzzleGame",
                                         "✅ 签名证书：已检测到本机可用的 Apple Distribution 证书",
                                         "✅ 应用信息：消消乐  |  版本号：1.0  |  构建号：7"}));
    EXPECT_TRUE(page->exportButton()->isEnabled());

    // Editing shows the write-back note; a bad version shows the rule in red and disables export.
    page->versionField()->setFocus();
    page->versionField()->selectAll();
    QTest::keyClicks(page->versionField(), QStringLiteral("1.0.1"));
    EXPECT_EQ(page->appInfoHint()->text(), QStringLiteral("修改后将先写回工程，再执行导出"));
    EXPECT_TRUE(page->appInfoHint()->styleSheet().contains(QStringLiteral("#E67E22")));
    EXPECT_EQ(checkTexts().last(), QStringLiteral("❌ 版本号必须是两段式，例如 1.0"));
    EXPECT_TRUE(page->checkLines()->labels().last()->styleSheet().contains(QStringLiteral("#D0342C")));
    EXPECT_FALSE(page->exportButton()->isEnabled());
    // Restore sets the fields back to the values read from the project, here version 1.0.
    QTest::mouseClick(page->restoreButton(), Qt::LeftButton);
    EXPECT_EQ(page->versionField()->text(), QStringLiteral("1.0"));
    EXPECT_TRUE(page->exportButton()->isEnabled());

    // No export type: disabled.
    QTest::mouseClick(page->adHocToggle(), Qt::LeftButton);
    EXPECT_FALSE(page->model().exportAdHoc());
    EXPECT_FALSE(page->exportButton()->isEnabled());
    QTest::mouseClick(page->appStoreToggle(), Qt::LeftButton);
    // The test waits for the button here instead of checking at once.
    ASSERT_TRUE(spinUntil([&] { return page->exportButton()->isEnabled(); }));

    QTest::mouseClick(page->exportButton(), Qt::LeftButton);
    // Both conditions are needed: runExport has run once, and the model has left its running
    // state.
    ASSERT_TRUE(spinUntil([&] { return backstage->exports == 1 && !page->model().isRunning(); }));
    EXPECT_EQ(page->console()->logger().logs().last().message, QStringLiteral("🎉🎉🎉 ad-hoc 全部导出完成 🎉🎉🎉"));
}

TEST_F(IpaExportPage, SigningFailureAlertOffersTheManualFolder)
{
    // Set before the project is chosen so the first automatic download fails.
    backstage->downloadFailure = QStringLiteral("未找到签名材料");
    chooseProject();
    ASSERT_TRUE(spinUntil([&] { return page->alertBox(Alert::signingFailure) != nullptr; }));
    QMessageBox* box = page->alertBox(Alert::signingFailure);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("自动获取签名文件失败"));
    EXPECT_EQ(box->text(), QStringLiteral("自动获取签名文件失败"));   // the title is read in the alert itself
    EXPECT_EQ(box->informativeText(), QStringLiteral("未找到签名材料"));
    EXPECT_EQ(buttons(box), QStringList({"取消:" + role(QMessageBox::RejectRole), "手动选择证书:" + role(QMessageBox::AcceptRole)}));
    EXPECT_TRUE(page->redownloadButton()->isVisible());
    EXPECT_TRUE(checkTexts().contains(QStringLiteral("❌ 未找到签名材料")));

    // Picking the manual option turns automatic signing off, clears the alert flag and opens the
    // folder dialog.
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("手动选择证书"))
            button->click();
    ASSERT_TRUE(spinUntil([&] { return page->folderDialog() != nullptr; }));
    EXPECT_FALSE(page->model().usesAutomaticSigning());
    EXPECT_FALSE(page->model().showSigningFailureAlert());
    const QString manual = backstage->temp.mkdir(QStringLiteral("Manual"));
    // Set before the folder is picked so makePlan proposes a different bundle ID and the page must
    // ask before changing the project.
    backstage->proposedBundleID = QStringLiteral("com.example.other");
    Q_EMIT page->folderDialog()->fileSelected(manual);
    page->folderDialog()->close();

    ASSERT_TRUE(spinUntil([&] { return page->alertBox(Alert::bundleIDChange) != nullptr; }));
    box = page->alertBox(Alert::bundleIDChange);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("更新工程包名？"));
    EXPECT_EQ(box->text(), QStringLiteral("更新工程包名？"));   // the title is read in the alert itself
    EXPECT_EQ(box->informativeText(), page->model().bundleIDChangeAlertText());
    EXPECT_EQ(buttons(box),
              QStringList({"取消本次操作:" + role(QMessageBox::RejectRole), "更新包名并继续:" + role(QMessageBox::AcceptRole)}));
    // Rejecting the dialog ends manual preparation, leaves an error text and no signing folder.
    box->reject();   // closing it is the cancel answer
    ASSERT_TRUE(spinUntil([&] { return !page->model().isPreparingManualSigning(); }));
    EXPECT_EQ(page->model().signingPreparationError(), QStringLiteral("已取消本次签名准备，工程包名未修改；请重新选择证书"));
    EXPECT_FALSE(page->model().signingFolder());
}

TEST_F(IpaExportPage, CertificateInstallAlertsAndTheBusyText)
{
    // Makes the first signing check report a missing certificate, so the install alert opens.
    backstage->needsInstall = true;
    chooseProject();
    ASSERT_TRUE(spinUntil([&] { return page->alertBox(Alert::installCertificate) != nullptr; }));
    QMessageBox* box = page->alertBox(Alert::installCertificate);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("自动安装签名证书"));
    EXPECT_EQ(box->text(), QStringLiteral("自动安装签名证书"));   // the title is read in the alert itself
    EXPECT_EQ(box->informativeText(), QStringLiteral("检测到本机未安装签名证书，即将自动安装"));
    EXPECT_EQ(buttons(box), QStringList({"取消:" + role(QMessageBox::RejectRole), "继续安装:" + role(QMessageBox::AcceptRole)}));
    for (QAbstractButton* button : box->buttons())
        if (button->text() == QStringLiteral("继续安装"))
            button->click();
    ASSERT_TRUE(spinUntil([&] { return page->alertBox(Alert::installSuccess) != nullptr; }));
    box = page->alertBox(Alert::installSuccess);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("签名证书安装完成"));
    EXPECT_EQ(box->text(), QStringLiteral("签名证书安装完成"));   // the title is read in the alert itself
    EXPECT_EQ(box->informativeText(), QStringLiteral("签名证书已安装完成"));
    EXPECT_EQ(buttons(box), QStringList({"确定:" + role(QMessageBox::AcceptRole)}));
    // Accepting clears the model's success-alert flag, which the next wait checks.
    box->accept();
    ASSERT_TRUE(spinUntil([&] { return !page->model().showInstallCertificateSuccessAlert(); }));

    // While the materials download, the orange status text stands beside the project button.
    backstage->mutex.lock();
    page->model().redownloadSigning();
    EXPECT_EQ(page->busyLabel()->text(), QStringLiteral("正在下载签名文件…"));
    EXPECT_TRUE(page->busyLabel()->styleSheet().contains(QStringLiteral("#E67E22")));
    EXPECT_TRUE(checkTexts().contains(QStringLiteral("正在下载并校验签名材料…")));
    backstage->mutex.unlock();
    ASSERT_TRUE(spinUntil([&] { return !page->model().isDownloadingSigning(); }));
    EXPECT_TRUE(page->busyLabel()->isHidden());
}

TEST_F(IpaExportPage, LogConsoleIsTheRunLog)
{
    // The console must show the model's own logger object, not a copy, so the run log and the
    // console are the same entries.
    EXPECT_EQ(&page->console()->logger(), &page->model().logger());
    bool titled = false;
    // Any child label with the title text counts.
    for (QLabel* label : page->console()->findChildren<QLabel*>())
        titled = titled || label->text() == QStringLiteral("运行日志");
    EXPECT_TRUE(titled);
}

} // namespace
