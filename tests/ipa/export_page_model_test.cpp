/*
 * Drives IPAExportPageModel through its project, scheme, signing-material, certificate and export
 * flows against an in-memory World whose service lambdas record every call and can be held at
 * Gates. Each PageModel test builds a fresh World, wires it in through servicesFor, and pumps the
 * event loop with settle or spinUntil until the page's background reads, downloads and plans have
 * finished. A test can close a Gate to freeze a background call mid-flight, change the World or
 * the page, and then open it again. That is how stale results for an earlier project, scheme or
 * folder are shown to be dropped. Two parameterized suites cover the two-part version rule and
 * checkGameResources on its own.
 */
#include "adconfig/AdConfigFlow.h"
#include "core/ExecutionState.h"
#include "core/Logger.h"
#include "ipa/CodeSignIdentity.h"
#include "ipa/IPAExportPageModel.h"
#include "export_support.h"
#include "support/RecordingAnalytics.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>

using namespace corvane;
using namespace corvane::test;
using Plan = ManualSigningPreparation::Plan;

namespace {

// A switch that background work waits at while it is closed.
class Gate {
public:
    // Only flips the flag: threads already waiting stay waiting, and threads that arrive later
    // block in pass until open is called.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    // The flag is set inside its own scope, so the lock is released before notify_all and woken
    // waiters can take the mutex at once.
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    // Counts the caller as waiting for as long as it blocks, so a test can poll waiting() to learn
    // that a background call has reached the gate. With the gate open it returns at once, though
    // the count is still raised and lowered under the lock.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        // The predicate form rechecks m_open after every wake-up, so a spurious wake-up does not
        // let a caller through a closed gate.
        m_cv.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    // Read under the mutex because pass changes the count from background threads.
    int waiting()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Starts open, so services pass straight through unless a test closes the gate first.
    bool m_open = true;
    int m_waiting = 0;
};

// The world the page talks to: projects, the backend, the keychain and the export, all in memory.
// Background calls lock `mutex`.
struct World {
    // Guards the fields that the background lambdas read and write. Tests that change the World
    // while work may be in flight lock it too, as in the scheme swaps below.
    QMutex mutex;
    TempDir temp;
    // The first entry is the scheme the page selects after reading, as the first test expects.
    QStringList schemes = {QStringLiteral("PuzzleGame"), QStringLiteral("PuzzleGame-Dev")};
    // Keyed by scheme; readAppInfo throws a parser error for any scheme not listed here.
    QMap<QString, AppBuildInfo> appInfo = {
        {QStringLiteral("PuzzleGame"), {QStringLiteral("消消乐"), QStringLiteral("1.0"), QStringLiteral("7")}},
        {QStringLiteral("PuzzleGame-Dev"), {QStringLiteral("消消乐 Dev"), QStringLiteral("1.1"), QStringLiteral("8")}}};
    // makePlan reads this as the current ID and applyPlan overwrites it with the plan's proposed
    // ID, so a confirmed change shows up in later plans and in readBundleIdentifier.
    QString bundleID = QStringLiteral("com.example.puzzlegame");
    Gate metadataGate, downloadGate, planGate;
    std::optional<QString> downloadFailure;        // thrown as an APIError
    bool downloadThrowsOther = false;
    // One entry per downloadSigning call, appended before any failure is thrown, so its size
    // counts attempts, failed ones included.
    QList<QList<ExportMethod>> downloads;          // the methods of each download
    // Only downloads that succeed add a folder here, so tests can check that a folder the page
    // dropped is gone from disk.
    QStringList downloadedFolders;
    // Returned in each DownloadResult as the methods the backend did not supply, each with its
    // reason.
    QMap<ExportMethod, QString> unavailable;
    IPAExportStructureCheckResult checkResult = valid();
    QList<QPair<std::optional<QString>, bool>> checks;   // signing folder and "downloaded automatically"
    bool needsInstall = false;
    std::optional<bool> installAnswer = true;      // none: the install fails
    QString proposedBundleID = QStringLiteral("com.example.puzzlegame");
    // Counts applyPlan calls; it stays zero when a bundle ID change is cancelled.
    int plansApplied = 0;
    // the export
    QList<AppBuildInfo> writtenBack;
    // Raised before the optional adConfig hook runs, even when no hook is set.
    int adConfigRuns = 0;
    QList<IPAExportConfig> exports;
    // The bundle ID that prepareSigningConfig hands to the export. The mismatch test sets it apart
    // from the resource file name to make the export fail.
    QString exportBundleID = QStringLiteral("com.example.puzzlegame");
    std::function<void(const Project&, Logger&)> adConfig;
    // When set, runExport records the config first and then throws this text as an
    // IPAExportExecutorError.
    std::optional<QString> exportFailure;

    // A passing check: two project messages, one profile message and the last field false.
    static IPAExportStructureCheckResult valid()
    {
        return {true, {QStringLiteral("✅ 已识别工程：PuzzleGame.xcodeproj"), QStringLiteral("🎯 满足导出 ipa 条件，可执行")},
                {QStringLiteral("✅ AdHoc 描述文件校验通过（到期时间：2027-01-01 00:00:00 GMT+08:00）")}, false};
    }
    // A failing check that places `line` between the project line and a closing failure line;
    // `materials` fills the last field.
    static IPAExportStructureCheckResult invalid(const QString& line, bool materials)
    {
        return {false, {QStringLiteral("✅ 已识别工程：PuzzleGame.xcodeproj"), line, QStringLiteral("⛔ 不满足导出 ipa 条件，请修复以上问题")}, {}, materials};
    }
};

// Builds the page's services as lambdas that share ownership of the World. A background call that
// outlives the page or the fixture's pointer therefore still has a live World to write to.
IPAExportServices servicesFor(const std::shared_ptr<World>& world)
{
    IPAExportServices s;
    s.availableSchemes = [world](const QString&) {
        // Passes the gate before taking the mutex, so a held metadata read does not block other
        // services or a test's own locked edits of the World.
        world->metadataGate.pass();
        QMutexLocker lock(&world->mutex);
        return world->schemes;
    };
    s.readAppInfo = [world](const QString&, const QString& scheme) {
        QMutexLocker lock(&world->mutex);
        if (!world->appInfo.contains(scheme))
            throw XcodeProjectParserError(QStringLiteral("读取应用信息失败"));
        return world->appInfo.value(scheme);
    };
    s.readBundleIdentifier = [world](const QString&, const QString&) {
        QMutexLocker lock(&world->mutex);
        return world->bundleID;
    };
    // A fixed value, whatever the project.
    s.readGameID = [](const Project&) { return QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d"); };
    s.downloadSigning = [world](const QString& bundleID, const QString&, const QList<ExportMethod>& methods, bool prepareOthers,
                                const CancelToken&) {
        // Every automatic download the page makes is expected to ask for the other methods as
        // well.
        EXPECT_TRUE(prepareOthers);
        // Waits at the gate unlocked, as in availableSchemes, so tests can reach into the World
        // while a download is held.
        world->downloadGate.pass();
        QMutexLocker lock(&world->mutex);
        // Recorded before the failure checks, so a download that then throws still counts as an
        // attempt.
        world->downloads.append(methods);
        if (world->downloadFailure)
            throw APIError(*world->downloadFailure);
        if (world->downloadThrowsOther)
            throw SigningMaterialDownloadError(QStringLiteral("证书文件下载失败，请检查网络后重试"));
        // The folder name takes the attempt count, so each download gets its own directory: the
        // first is Corvane-Signing-1, the second Corvane-Signing-2.
        const QString folder = world->temp.mkdir(QStringLiteral("Corvane-Signing-%1").arg(world->downloads.size()));
        writeFile(folder + QStringLiteral("/password.txt"), "secret");
        world->downloadedFolders << folder;
        ProvisionProfile profile;
        profile.uuid = QStringLiteral("U1");
        profile.teamID = QStringLiteral("TEAM123456");
        profile.bundleID = bundleID;
        profile.profileType = ProvisionProfileType::adHoc;
        // The single profile carries the requested bundle ID and is always AdHoc, whatever methods
        // were asked for.
        return DownloadResult{folder, {profile}, world->unavailable};
    };
    s.makePlan = [world](const QString& root, const QString& folder, const QString& scheme, const QList<ExportMethod>& methods) {
        // The gate comes before the lock, so a held plan can be overtaken by a second call.
        // LatePlanForAnotherSchemeIsDropped counts both calls through planGate.waiting().
        world->planGate.pass();
        QMutexLocker lock(&world->mutex);
        // Current is the World's bundle ID and proposed is the one the test set, so the page is
        // expected to ask about a change only when the two differ.
        return Plan{root, folder, scheme, methods, world->bundleID, world->proposedBundleID};
    };
    s.applyPlan = [world](const Plan& plan) {
        QMutexLocker lock(&world->mutex);
        ++world->plansApplied;
        // Writing the proposed ID back makes later readBundleIdentifier calls and plans see the
        // change.
        world->bundleID = plan.proposedBundleID;
        Plan fresh = plan;
        // The returned plan reports the proposed ID as current, so it has nothing left to change.
        fresh.currentBundleID = plan.proposedBundleID;
        return fresh;
    };
    s.check = [world](const Project&, const std::optional<QString>& folder, const QList<ExportMethod>&, bool automatic,
                      const std::optional<QString>&) {
        QMutexLocker lock(&world->mutex);
        // Records the signing folder and whether it was downloaded automatically; tests look for
        // such pairs with contains.
        world->checks.append({folder, automatic});
        return world->checkResult;
    };
    s.needsCertificateInstall = [world](const QString&, const QList<ExportMethod>&) {
        QMutexLocker lock(&world->mutex);
        return world->needsInstall;
    };
    // Logs completion before looking at the answer, so the line is there even when the install
    // then throws.
    s.installCertificate = [world](const QString&, Logger& logger) {
        logger.info(QStringLiteral("签名证书安装完成"), QStringLiteral("SIGN"));
        QMutexLocker lock(&world->mutex);
        if (!world->installAnswer)
            throw SigningCertificateInstallerError(QStringLiteral("证书密码文件为空"));
        // A successful install clears the need, so later needsCertificateInstall calls return
        // false.
        world->needsInstall = false;
        return *world->installAnswer;
    };
    s.locateProject = [](const QString& folder, const QString& scheme) {
        // Builds the project file path from the folder name without touching the file system.
        return XcodeProjectInfo{folder, folder + QStringLiteral("/PuzzleGame.xcodeproj"), scheme};
    };
    s.updateAppInfo = [world](const QString&, const QString&, const AppBuildInfo& info) {
        QMutexLocker lock(&world->mutex);
        world->writtenBack << info;
    };
    // The counter is raised in its own locked scope, so the hook runs without the non-recursive
    // mutex held and may call back into the World.
    s.preExportAdConfig = [world](const Project& project, Logger& logger) {
        {
            QMutexLocker lock(&world->mutex);
            ++world->adConfigRuns;
        }
        if (world->adConfig)
            world->adConfig(project, logger);
    };
    s.prepareSigningConfig = [world](const QString&, ExportMethod method, Logger&) {
        QMutexLocker lock(&world->mutex);
        // Every signing uses the same team and UUID; only the export method passed in varies.
        return SigningConfig{QStringLiteral("TEAM123456"), world->exportBundleID, QStringLiteral("U1"), QStringLiteral("P"), method,
                             QStringLiteral("Apple Distribution")};
    };
    s.runExport = [world](const IPAExportConfig& config, Logger&) {
        QMutexLocker lock(&world->mutex);
        world->exports << config;
        if (world->exportFailure)
            throw IPAExportExecutorError(*world->exportFailure);
        QStringList ipas;
        // One path per signing under the output directory, named after the method's raw value, so
        // an AdHoc plus AppStore export yields two paths.
        for (const SigningConfig& signing : config.signings)
            ipas << config.outputDir + QStringLiteral("/App_") + rawValue(signing.exportMethod) + QStringLiteral(".ipa");
        return ipas;
    };
    return s;
}

// Each test gets a new World, page and analytics recorder. The page is built with a 40 ms
// interval, and tests spin 200 ms where they want several polling rounds to pass.
class PageModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shared execution state is global, so it is reset before each test in case an earlier
        // test left it running.
        ExecutionState::shared().setRunning(false);
        // Two sibling project folders under the World's temp directory, so tests can switch from
        // one to the other.
        project = world->temp.mkdir(QStringLiteral("Projects/PuzzleGame"));
        other = world->temp.mkdir(QStringLiteral("Projects/Other"));
        page = std::make_unique<IPAExportPageModel>(ExecutionState::shared(), analytics, servicesFor(world),
                                                    std::chrono::milliseconds(40));
    }
    // Every gate is opened first so any background call still blocked can finish; destroying the
    // page while a call is parked at a closed gate would leave that thread waiting.
    void TearDown() override
    {
        world->metadataGate.open();
        world->downloadGate.open();
        world->planGate.open();
        page.reset();
        // The short spin lets work queued by the destroyed page run out before the shared state is
        // reset for the next test.
        spinFor(50);
        ExecutionState::shared().setRunning(false);
    }

    // Chooses `folder` and waits until the page is ready to export (or has settled).
    void choose(const QString& folder)
    {
        page->projectFolderChosen(folder);
        settle();
    }
    // Settled means no read, download or manual preparation is running and a structure result
    // exists. The extra 30 ms lets results queued behind that state land.
    void settle()
    {
        spinUntil([&] {
            return !page->isReadingProjectMetadata() && !page->isDownloadingSigning() && !page->isPreparingManualSigning()
                && page->structureResult().has_value();
        });
        spinFor(30);
    }
    // Locked because download attempts are appended on background threads.
    int downloads()
    {
        QMutexLocker lock(&world->mutex);
        return int(world->downloads.size());
    }
    // Each line is the level text, stage and message joined by single spaces, the form the tests
    // match, such as "INFO SIGN" followed by the message.
    QStringList logLines() const
    {
        QStringList lines;
        for (const LogEntry& entry : page->logger().logs())
            lines << logLevelText(entry.level) + QLatin1Char(' ') + entry.stage + QLatin1Char(' ') + entry.message;
        return lines;
    }
    // Connects before starting, so a finish signalled during startExport is not missed. A refused
    // start returns false without waiting.
    bool exportAndWait()
    {
        bool finished = false, success = false;
        QObject::connect(page.get(), &IPAExportPageModel::exportFinished, page.get(), [&](bool ok) {
            finished = true;
            success = ok;
        });
        if (!page->startExport())
            return false;
        // EXPECT rather than ASSERT: a timeout is reported, and the helper still returns whatever
        // success value was last seen.
        EXPECT_TRUE(spinUntil([&] { return finished; }, 20000));
        return success;
    }

    // Shared so that the service lambdas keep it alive after the fixture releases its copy.
    std::shared_ptr<World> world = std::make_shared<World>();
    RecordingAnalytics analytics;
    QString project, other;
    std::unique_ptr<IPAExportPageModel> page;
};

TEST_F(PageModel, ChoosingAProjectReadsItAndDownloadsTheSigningMaterialsOnce)
{
    page->beginChooseProject();
    choose(project);
    EXPECT_EQ(page->availableSchemes(), world->schemes);
    EXPECT_EQ(page->selectedScheme(), QStringLiteral("PuzzleGame"));
    EXPECT_EQ(page->appDisplayName(), QStringLiteral("消消乐"));
    EXPECT_EQ(page->marketingVersion(), QStringLiteral("1.0"));
    EXPECT_EQ(page->buildNumber(), QStringLiteral("7"));
    EXPECT_EQ(page->projectBundleID(), world->bundleID);
    ASSERT_EQ(downloads(), 1);
    EXPECT_EQ(world->downloads.first(), QList<ExportMethod>({ExportMethod::adHoc}));
    ASSERT_TRUE(page->signingFolder());
    EXPECT_EQ(page->signingFolder(), page->downloadedSigningFolder());
    // The key is the project path and the scheme joined by a newline, so choosing another scheme
    // gives another key and a new download, as SchemeChangeReadsItsAppInformation shows.
    EXPECT_EQ(page->downloadedSigningKey(), project + QStringLiteral("\nPuzzleGame"));
    EXPECT_TRUE(world->checks.contains({page->signingFolder(), true}));
    EXPECT_TRUE(page->canExport());
    EXPECT_EQ(page->statusLines(),
              QStringList({"✅ 工程：PuzzleGame  |  Scheme：PuzzleGame", "✅ 签名证书：已检测到本机可用的 Apple Distribution 证书",
                           "✅ 应用信息：消消乐  |  版本号：1.0  |  构建号：7"}));
    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("INFO SIGN 正在自动下载 证书相关资料")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO SIGN 签名材料校验通过：P12 有效，描述文件包名、类型和有效期匹配")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO SIGN 导出前校验通过：描述文件有效，本机签名证书可用")));
    EXPECT_EQ(analytics.elements(), QStringList({"IPA导出-选择工程目录"}));

    // The same scheme again: the materials are current, nothing is downloaded.
    page->startAutomaticSigning(false);
    settle();
    EXPECT_EQ(downloads(), 1);
    // "重新下载证书" always downloads, and the old folder goes.
    const QString first = *page->downloadedSigningFolder();
    page->redownloadSigning();
    settle();
    EXPECT_EQ(downloads(), 2);
    // The replaced folder is deleted from disk before the new one is taken.
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo(*page->downloadedSigningFolder()).isDir());
}

TEST_F(PageModel, WithoutExportTypeTheDownloadAsksForBothAndExportIsDisabled)
{
    // With AdHoc off and AppStore not yet on, no method is selected, and the download then asks
    // for both.
    page->setExportAdHoc(false);
    choose(project);
    ASSERT_EQ(downloads(), 1);
    EXPECT_EQ(world->downloads.first(), QList<ExportMethod>({ExportMethod::adHoc, ExportMethod::appStore}));
    EXPECT_FALSE(page->canExport());
    page->setExportAppStore(true);
    settle();
    EXPECT_TRUE(page->canExport());
    // A type change only rechecks the folder already downloaded for both methods.
    EXPECT_EQ(downloads(), 1);   // changing the types does not download again
}

TEST_F(PageModel, LateDownloadForAnEarlierProjectLeavesNothingBehind)
{
    // Holding the download keeps the first project's request in flight while the second project is
    // chosen.
    world->downloadGate.close();
    page->projectFolderChosen(project);
    ASSERT_TRUE(spinUntil([&] { return world->downloadGate.waiting() == 1; }));
    // Holding metadata for the second project keeps its own download from starting, so the only
    // download to finish is the stale one.
    world->metadataGate.close();
    page->projectFolderChosen(other);   // the first download is now stale
    world->downloadGate.open();
    ASSERT_TRUE(spinUntil([&] { return downloads() == 1; }));
    spinFor(100);
    const QString lateFolder = world->downloadedFolders.first();
    // A folder that arrives for a project no longer chosen is deleted rather than adopted.
    EXPECT_FALSE(QFileInfo::exists(lateFolder));
    EXPECT_FALSE(page->signingFolder());
    EXPECT_FALSE(page->downloadedSigningFolder());
    EXPECT_EQ(page->projectPath(), other);
    world->metadataGate.open();
    settle();
    // Once its metadata is released, the second project gets its own download.
    EXPECT_EQ(downloads(), 2);
    EXPECT_EQ(page->projectPath(), other);
    EXPECT_TRUE(page->signingFolder());
}

TEST_F(PageModel, LateMetadataOfAnEarlierProjectIsDropped)
{
    world->metadataGate.close();
    page->projectFolderChosen(project);
    // Both parked reads will return the changed schemes, so the results are told apart only by the
    // download count: one download means the first project's result was dropped.
    ASSERT_TRUE(spinUntil([&] { return world->metadataGate.waiting() == 1; }));
    {
        QMutexLocker lock(&world->mutex);
        world->schemes = {QStringLiteral("Other")};
        world->appInfo.insert(QStringLiteral("Other"), {QStringLiteral("Other"), QStringLiteral("3.0"), QStringLiteral("1")});
    }
    page->projectFolderChosen(other);
    ASSERT_TRUE(spinUntil([&] { return world->metadataGate.waiting() == 2; }));
    world->metadataGate.open();
    settle();
    EXPECT_EQ(page->projectPath(), other);
    EXPECT_EQ(page->selectedScheme(), QStringLiteral("Other"));
    EXPECT_EQ(page->appDisplayName(), QStringLiteral("Other"));
    EXPECT_EQ(downloads(), 1);
}

// Choosing another project empties the scheme list at once; the picker takes no choice until the
// new project's schemes are read, so an old scheme picked meanwhile cannot drop the new metadata.
TEST_F(PageModel, SecondProjectClearsSchemesUntilItsOwnAreRead)
{
    choose(project);
    ASSERT_EQ(page->availableSchemes(), (QStringList{QStringLiteral("PuzzleGame"), QStringLiteral("PuzzleGame-Dev")}));
    EXPECT_TRUE(page->schemePickerEnabled());
    {
        QMutexLocker lock(&world->mutex);
        world->schemes = {QStringLiteral("Other")};
        world->appInfo.insert(QStringLiteral("Other"), {QStringLiteral("Other"), QStringLiteral("3.0"), QStringLiteral("1")});
        world->bundleID = QStringLiteral("com.example.other");
    }
    world->metadataGate.close();
    page->projectFolderChosen(other);
    // The old list is cleared as soon as the new folder is chosen, before any read returns.
    EXPECT_TRUE(page->availableSchemes().isEmpty());
    EXPECT_TRUE(page->selectedScheme().isEmpty());
    EXPECT_FALSE(page->schemePickerEnabled());
    ASSERT_TRUE(spinUntil([&] { return world->metadataGate.waiting() == 1; }));
    page->schemeChanged(QStringLiteral("PuzzleGame-Dev"));   // what the old list offered
    // The change is refused while the list is empty, so the selection stays blank.
    EXPECT_TRUE(page->selectedScheme().isEmpty());
    world->metadataGate.open();
    settle();
    EXPECT_EQ(page->selectedScheme(), QStringLiteral("Other"));
    EXPECT_EQ(page->projectBundleID(), QStringLiteral("com.example.other"));
    EXPECT_EQ(page->appDisplayName(), QStringLiteral("Other"));
    EXPECT_TRUE(page->schemePickerEnabled());
    EXPECT_TRUE(page->signingFolder());   // the automatic download ran for the new project
    // Two downloads in all: one for each project.
    EXPECT_EQ(downloads(), 2);
}

// Cancelling the folder panel of "手动选择证书目录" while the materials download: the download was
// stopped for the panel and starts again, so the page does not wait for ever.
TEST_F(PageModel, CancelledFolderPanelRestartsTheDownload)
{
    world->downloadGate.close();
    page->projectFolderChosen(project);
    ASSERT_TRUE(spinUntil([&] { return world->downloadGate.waiting() == 1; }));
    // Opening the panel stops the held download, so the flag drops at once.
    page->beginChooseSigningFolder();
    EXPECT_FALSE(page->isDownloadingSigning());
    // With no materials yet, cancelling starts the download again.
    page->signingFolderPanelCancelled();
    EXPECT_TRUE(page->isDownloadingSigning());
    world->downloadGate.open();
    settle();
    EXPECT_TRUE(page->signingFolder());
    EXPECT_TRUE(page->usesAutomaticSigning());
    ASSERT_TRUE(page->structureResult());
    EXPECT_TRUE(page->structureResult()->isValid);
    // With materials in place, a cancelled panel changes nothing.
    const int before = downloads();
    page->beginChooseSigningFolder();
    page->signingFolderPanelCancelled();
    spinFor(100);
    EXPECT_EQ(downloads(), before);
    EXPECT_TRUE(page->signingFolder());
}

// A check that only waits for the signing folder is no failed check: nothing is logged for it.
TEST_F(PageModel, WaitingCheckLogsNoFailedCheckLine)
{
    // A failing result whose only problem line is the waiting marker; the messages are set again
    // to drop the closing failure line that invalid adds.
    world->checkResult = World::invalid(QStringLiteral("⌛ 等待准备签名文件"), false);
    world->checkResult.messages = {QStringLiteral("✅ 已识别工程：PuzzleGame.xcodeproj"), QStringLiteral("⌛ 等待准备签名文件")};
    // The download fails, so no folder ever arrives and the check keeps reporting that it waits.
    world->downloadFailure = QStringLiteral("该游戏未配置签名材料");
    choose(project);
    spinFor(200);   // several polling rounds
    EXPECT_TRUE(logLines().filter(QStringLiteral("导出前校验未通过")).isEmpty()) << logLines().join('\n').toStdString();
}

TEST_F(PageModel, FailureAlertIsShownOncePerDistinctMessage)
{
    world->downloadFailure = QStringLiteral("该游戏未配置签名材料");
    choose(project);
    EXPECT_TRUE(page->showSigningFailureAlert());
    EXPECT_EQ(page->signingFailureAlertText(), QStringLiteral("该游戏未配置签名材料"));
    EXPECT_TRUE(page->showsRedownloadButton());
    EXPECT_TRUE(logLines().contains(QStringLiteral("ERROR SIGN 该游戏未配置签名材料")));
    page->dismissSigningFailureAlert();

    // The same failure again: no second alert.
    page->redownloadSigning();
    settle();
    spinUntil([&] { return page->signingPreparationError().has_value(); });
    EXPECT_EQ(page->lastPresentedSigningFailure(), QStringLiteral("该游戏未配置签名材料"));
    // redownload resets the memory of the last alert, so this one is shown again: that is a new attempt.
    EXPECT_TRUE(page->showSigningFailureAlert());
    page->dismissSigningFailureAlert();

    // The repeating check reports the same invalid materials over and over: one alert.
    world->downloadFailure.reset();
    // The signing error is built from this problem line, as the expectation after the redownload
    // shows.
    world->checkResult = World::invalid(QStringLiteral("❌ 缺少 AdHoc provisioning profile"), true);
    page->redownloadSigning();
    settle();
    EXPECT_TRUE(page->showSigningFailureAlert());
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("自动签名材料校验失败：❌ 缺少 AdHoc provisioning profile"));
    page->dismissSigningFailureAlert();
    // Polling keeps returning the same invalid result: the dismissed alert stays down and the
    // failed-check line is logged only once.
    spinFor(200);   // several polling rounds
    EXPECT_FALSE(page->showSigningFailureAlert());
    EXPECT_EQ(logLines().filter(QStringLiteral("导出前校验未通过")).size(), 1);

    // A different message is shown again.
    {
        // Locked because the repeating check reads this field from a background thread.
        QMutexLocker lock(&world->mutex);
        world->checkResult = World::invalid(QStringLiteral("❌ AdHoc 描述文件校验失败：过期"), true);
    }
    EXPECT_TRUE(spinUntil([&] { return page->showSigningFailureAlert(); }));
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("自动签名材料校验失败：❌ AdHoc 描述文件校验失败：过期"));
}

TEST_F(PageModel, UnavailableMethodsExplainTheFailure)
{
    // The backend reports AppStore as unavailable; once AppStore is selected and the check fails,
    // the error quotes that reason instead of the check's own line.
    world->unavailable = {{ExportMethod::appStore, QStringLiteral("接口未提供对应描述文件")}};
    choose(project);
    EXPECT_FALSE(page->showSigningFailureAlert());
    world->checkResult = World::invalid(QStringLiteral("❌ 缺少 AppStore provisioning profile"), true);
    page->setExportAppStore(true);
    EXPECT_TRUE(spinUntil([&] { return page->showSigningFailureAlert(); }));
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("自动签名材料校验失败：AppStore：接口未提供对应描述文件"));
}

TEST_F(PageModel, OtherDownloadFailuresAreWrapped)
{
    // A download error other than APIError gets a general prefix before its text, whereas an
    // APIError's text is shown as it is in FailureAlertIsShownOncePerDistinctMessage.
    world->downloadThrowsOther = true;
    choose(project);
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("自动获取或校验签名材料失败：证书文件下载失败，请检查网络后重试"));
}

TEST_F(PageModel, LeavingThePageDeletesTheDownloadedFolder)
{
    choose(project);
    ASSERT_TRUE(page->downloadedSigningFolder());
    const QString folder = *page->downloadedSigningFolder();
    ASSERT_TRUE(QFileInfo(folder).isDir());
    // The folder is gone right after the page is destroyed, with no spinning in between.
    page.reset();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(PageModel, DownloadFinishingAfterThePageWentAwayLeavesNoFolder)
{
    world->downloadGate.close();
    page->projectFolderChosen(project);
    ASSERT_TRUE(spinUntil([&] { return world->downloadGate.waiting() == 1; }));
    // The page is destroyed while the download is held; the World outlives it through the lambdas'
    // shared pointer.
    page.reset();
    world->downloadGate.open();
    ASSERT_TRUE(spinUntil([&] { return downloads() == 1; }));
    spinFor(100);
    // The download still writes its folder, and it is removed even with no page left to adopt it.
    EXPECT_FALSE(QFileInfo::exists(world->downloadedFolders.first()));
}

TEST_F(PageModel, ManualFolderWithTheProjectsBundleIDIsAcceptedWithoutAlert)
{
    choose(project);
    const QString downloaded = *page->downloadedSigningFolder();
    const QString manual = world->temp.mkdir(QStringLiteral("Manual"));
    page->beginChooseSigningFolder();
    // makePlan proposes the World's current bundle ID, so no change is needed and no alert is
    // raised.
    page->manualFolderChosen(manual);
    settle();
    EXPECT_FALSE(page->showBundleIDChangeAlert());
    EXPECT_EQ(page->signingFolder(), manual);
    EXPECT_FALSE(page->usesAutomaticSigning());
    // Switching to a manual folder deletes the downloaded one.
    EXPECT_FALSE(QFileInfo::exists(downloaded));
    EXPECT_TRUE(world->checks.contains({manual, false}));
    EXPECT_FALSE(world->checks.contains({manual, true}));
    EXPECT_EQ(page->signingFolderMenuText(), QStringLiteral("更换证书目录"));
    EXPECT_TRUE(logLines().contains(QStringLiteral("INFO SIGN 手动描述文件包名校验通过：com.example.puzzlegame")));
    EXPECT_TRUE(analytics.elements().contains(QStringLiteral("IPA导出-选择证书目录")));
}

TEST_F(PageModel, BundleIDChangeAsksAndCancelLeavesTheProjectAlone)
{
    choose(project);
    // A proposed ID that differs from the project's makes the plan ask before anything is changed.
    world->proposedBundleID = QStringLiteral("com.example.other");
    page->manualFolderChosen(world->temp.mkdir(QStringLiteral("Manual")));
    ASSERT_TRUE(spinUntil([&] { return page->showBundleIDChangeAlert(); }));
    EXPECT_TRUE(page->isPreparingManualSigning());
    EXPECT_EQ(page->bundleIDChangeAlertText(),
              QStringLiteral("当前工程包名：com.example.puzzlegame\n证书包名：com.example.other\n\n确认后将更新当前应用的包名为证书的包名，并重新校验。"));
    page->cancelBundleIDChange();
    EXPECT_FALSE(page->signingFolder());
    EXPECT_FALSE(page->isPreparingManualSigning());
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("已取消本次签名准备，工程包名未修改；请重新选择证书"));
    // Cancelling never reaches applyPlan, so the World's bundle ID stays as it was.
    EXPECT_EQ(world->plansApplied, 0);
    EXPECT_TRUE(logLines().contains(QStringLiteral("WARN SIGN 已取消本次签名准备，工程包名未修改；请重新选择证书")));
}

TEST_F(PageModel, ConfirmedBundleIDChangeIsWrittenAndAccepted)
{
    choose(project);
    world->proposedBundleID = QStringLiteral("com.example.other");
    const QString manual = world->temp.mkdir(QStringLiteral("Manual"));
    page->manualFolderChosen(manual);
    ASSERT_TRUE(spinUntil([&] { return page->showBundleIDChangeAlert(); }));
    page->confirmBundleIDChange();
    // Waits for the folder itself, since the plan is applied and checked on a background thread
    // after confirmation.
    ASSERT_TRUE(spinUntil([&] { return page->signingFolder() == manual; }));
    EXPECT_EQ(world->plansApplied, 1);
    EXPECT_EQ(page->projectBundleID(), QStringLiteral("com.example.other"));
    EXPECT_TRUE(logLines().contains(QStringLiteral("INFO SIGN 工程包名已更新：com.example.puzzlegame → com.example.other")));
}

TEST_F(PageModel, LatePlanForAnotherSchemeIsDropped)
{
    choose(project);
    world->planGate.close();
    const QString manual = world->temp.mkdir(QStringLiteral("Manual"));
    page->manualFolderChosen(manual);
    ASSERT_TRUE(spinUntil([&] { return world->planGate.waiting() == 1; }));
    // Changing the scheme while a plan is held starts a second plan and raises the generation by
    // one. Once both plans finish, only the newer one's result is accepted, so the pass line
    // appears once.
    const quint64 generation = page->manualSigningGeneration();
    page->schemeChanged(QStringLiteral("PuzzleGame-Dev"));   // manual signing: prepares the folder again
    ASSERT_TRUE(spinUntil([&] { return world->planGate.waiting() == 2; }));
    EXPECT_EQ(page->manualSigningGeneration(), generation + 1);
    world->planGate.open();
    settle();
    EXPECT_EQ(page->signingFolder(), manual);
    EXPECT_EQ(page->selectedScheme(), QStringLiteral("PuzzleGame-Dev"));
    EXPECT_EQ(logLines().filter(QStringLiteral("手动描述文件包名校验通过")).size(), 1);
}

TEST_F(PageModel, AnotherProjectWhileAFolderIsCheckedEndsThatCheck)
{
    choose(project);
    world->planGate.close();
    page->manualFolderChosen(world->temp.mkdir(QStringLiteral("Manual")));
    ASSERT_TRUE(spinUntil([&] { return world->planGate.waiting() == 1; }));
    // Choosing another project ends the manual preparation at once, even though its plan is still
    // held.
    page->projectFolderChosen(other);
    EXPECT_FALSE(page->isPreparingManualSigning());
    world->planGate.open();
    settle();
    EXPECT_FALSE(page->isPreparingManualSigning());
    EXPECT_TRUE(page->usesAutomaticSigning());
    EXPECT_TRUE(page->signingFolder());   // the new project's materials were downloaded
    EXPECT_TRUE(logLines().filter(QStringLiteral("手动描述文件包名校验通过")).isEmpty());
}

TEST_F(PageModel, ManualFolderWithoutSchemeIsRefused)
{
    // No schemes means no selected scheme, so the manual folder is refused with an error.
    world->schemes.clear();
    choose(project);
    page->manualFolderChosen(world->temp.mkdir(QStringLiteral("Manual")));
    EXPECT_FALSE(page->signingFolder());
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("请先选择有效的工程和 Scheme"));
}

TEST_F(PageModel, CertificateInstallIsOfferedOncePerFolder)
{
    world->needsInstall = true;
    // The missing-certificate result is what the install offer is about.
    world->checkResult = World::invalid(QStringLiteral("❌ 未检测到 TeamID=TEAM123456 的签名证书"), false);
    choose(project);
    ASSERT_TRUE(spinUntil([&] { return page->showInstallCertificateAlert(); }));
    // The missing certificate is what the offered installation is about: no failed check is
    // logged while the question is open.
    spinFor(200);
    EXPECT_TRUE(logLines().filter(QStringLiteral("导出前校验未通过")).isEmpty()) << logLines().join('\n').toStdString();
    page->dismissInstallCertificateAlert();
    // Declined: now it is a failed check.
    EXPECT_TRUE(spinUntil([&] { return !logLines().filter(QStringLiteral("导出前校验未通过：❌ 未检测到 TeamID=TEAM123456")).isEmpty(); }))
        << logLines().join('\n').toStdString();
    // Changing the export types rechecks the same folder; the install question is not asked again
    // for it.
    page->setExportAppStore(true);   // asks again for the same folder: no second prompt
    spinFor(200);
    EXPECT_FALSE(page->showInstallCertificateAlert());

    world->checkResult = World::valid();
    // With the check now passing and the install answering false, the page still shows the success
    // alert and stops offering an automatic install for this folder.
    world->installAnswer = false;
    page->installCertificate();
    ASSERT_TRUE(spinUntil([&] { return page->showInstallCertificateSuccessAlert(); }));
    EXPECT_EQ(page->installCertificateSuccessMessage(), QStringLiteral("签名证书已安装完成，如后续系统弹出钥匙串授权提示请允许"));
    EXPECT_FALSE(page->isInstallingCertificate());
    EXPECT_FALSE(page->shouldAutoInstallForSigningFolder());
}

TEST_F(PageModel, FailedCertificateInstallIsReported)
{
    choose(project);
    // An empty answer makes installCertificate throw, which the page reports both as a preparation
    // error and as an ERROR log line.
    world->installAnswer.reset();
    page->installCertificate();
    ASSERT_TRUE(spinUntil([&] { return !page->isInstallingCertificate() && page->signingPreparationError(); }));
    EXPECT_EQ(page->signingPreparationError(), QStringLiteral("本机签名证书安装失败：证书密码文件为空；可重新下载或手动选择证书目录"));
    EXPECT_TRUE(logLines().contains(QStringLiteral("ERROR SIGN 签名证书自动安装失败：证书密码文件为空")));
}

// ---- app information -------------------------------------------------------------------------

struct VersionCase {
    const char* name;
    const char* version;
    bool ok;
};

// The case's name, so that test listings stay stable.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// Reuses the PageModel fixture, so each version case runs against a freshly chosen project.
class VersionRule : public PageModel, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionRule, OnlyTwoPartVersionsPass)
{
    choose(project);
    page->setMarketingVersion(QString::fromUtf8(GetParam().version));
    // A message exists exactly when the case fails, and the export follows the same verdict.
    EXPECT_EQ(page->appInfoValidationMessage().has_value(), !GetParam().ok);
    EXPECT_EQ(page->canExport(), GetParam().ok);
    if (!GetParam().ok) {
        EXPECT_EQ(page->appInfoValidationMessage(), QStringLiteral("❌ 版本号必须是两段式，例如 1.0"));
    }
}

// The cases show that surrounding whitespace is trimmed and that parts may have several digits,
// while one part, three parts, a letter or an empty string fails.
INSTANTIATE_TEST_SUITE_P(Versions, VersionRule,
                         ::testing::Values(VersionCase{"OneZero", "1.0", true}, VersionCase{"TenTwentyFive", "10.25", true},
                                           VersionCase{"TrimmedSpaces", " 2.3 \n", true}, VersionCase{"OnePart", "1", false},
                                           VersionCase{"ThreeParts", "1.0.0", false}, VersionCase{"LeadingLetter", "v1.0", false},
                                           VersionCase{"LetterPart", "1.a", false}, VersionCase{"Empty", "", false}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(PageModel, NameAndBuildRulesAndTheSummaryDashes)
{
    EXPECT_FALSE(page->appInfoValidationMessage());   // no project: nothing to say
    EXPECT_EQ(IPAExportPageModel::noProjectText(), QStringLiteral("请选择工程目录，签名材料将自动下载；失败后可手动选择证书目录"));
    choose(project);
    // Whitespace alone counts as an empty name.
    page->setAppDisplayName(QStringLiteral("  "));
    EXPECT_EQ(page->appInfoValidationMessage(), QStringLiteral("❌ App 名称不能为空"));
    page->setAppDisplayName(QStringLiteral("新名字"));
    page->setBuildNumber(QString());
    EXPECT_EQ(page->appInfoValidationMessage(), QStringLiteral("❌ 构建号不能为空"));
    // An empty build number shows as a dash in the summary line.
    EXPECT_EQ(page->statusLines().last(), QStringLiteral("✅ 应用信息：新名字  |  版本号：1.0  |  构建号：-"));
    EXPECT_TRUE(page->hasAppInfoChanges());
    // Restore brings back the values read from the project, clearing the change flag.
    page->restoreDefaultAppInfo();
    EXPECT_FALSE(page->hasAppInfoChanges());
    EXPECT_EQ(page->appDisplayName(), QStringLiteral("消消乐"));
}

TEST_F(PageModel, SchemeChangeReadsItsAppInformation)
{
    choose(project);
    page->schemeChanged(QStringLiteral("PuzzleGame-Dev"));
    settle();
    EXPECT_EQ(page->appDisplayName(), QStringLiteral("消消乐 Dev"));
    EXPECT_EQ(page->marketingVersion(), QStringLiteral("1.1"));
    EXPECT_EQ(downloads(), 2);   // another request key
}

// ---- the export job --------------------------------------------------------------------------

TEST_F(PageModel, ExportWritesBackEveryTimeAndRestoreGivesTheWrittenValues)
{
    choose(project);
    page->setExportAppStore(true);
    settle();
    ASSERT_TRUE(exportAndWait()) << logLines().join('\n').toStdString();
    ASSERT_EQ(world->writtenBack.size(), 1);   // unchanged values are written too
    EXPECT_EQ(world->writtenBack.first(), (AppBuildInfo{"消消乐", "1.0", "7"}));
    ASSERT_EQ(world->exports.size(), 1);
    const IPAExportConfig& config = world->exports.first();
    // The output folder is IPAOutput beside the project folder, both under Projects.
    EXPECT_EQ(config.outputDir, world->temp.file(QStringLiteral("Projects/IPAOutput")));
    ASSERT_EQ(config.signings.size(), 2);
    EXPECT_EQ(config.signings[0].exportMethod, ExportMethod::adHoc);
    EXPECT_EQ(config.signings[1].exportMethod, ExportMethod::appStore);
    EXPECT_EQ(page->lastExportedIPAs().size(), 2);
    EXPECT_FALSE(page->isRunning());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    const QStringList log = logLines();
    EXPECT_EQ(log.first(), QStringLiteral("INFO START 开始导出 IPA"));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO AppInfo 写回应用信息：消消乐 / 1.0 / 7")));
    EXPECT_TRUE(log.contains(QStringLiteral("INFO XcodeProject 已检测到 Scheme：PuzzleGame")));
    EXPECT_EQ(analytics.elements().filter(QStringLiteral("IPA导出-")),
              QStringList({"IPA导出-开始导出", "IPA导出-执行成功"}));

    // Edited values are written and become the defaults.
    page->setAppDisplayName(QStringLiteral("  消消乐 Pro "));
    // The name is trimmed before write-back, and a successful export makes the written values the
    // new defaults that restore returns to.
    page->setMarketingVersion(QStringLiteral("2.0"));
    ASSERT_TRUE(exportAndWait());
    EXPECT_EQ(world->writtenBack.last(), (AppBuildInfo{"消消乐 Pro", "2.0", "7"}));
    page->setAppDisplayName(QStringLiteral("临时"));
    page->restoreDefaultAppInfo();
    EXPECT_EQ(page->appDisplayName(), QStringLiteral("消消乐 Pro"));
    EXPECT_EQ(page->marketingVersion(), QStringLiteral("2.0"));
}

TEST_F(PageModel, GameResourcesMismatchFailsAfterWriteBackWithTheAlert)
{
    // The resource file name without .bin gives com.a.b, while the export signing uses com.a.c, so
    // the check fails.
    writeFile(project + QStringLiteral("/game_resources/com.a.b.bin"), "encrypted");
    world->exportBundleID = QStringLiteral("com.a.c");
    choose(project);
    EXPECT_FALSE(exportAndWait());
    // The failure comes after write-back and the ad-config step, but before any export is run.
    EXPECT_EQ(world->writtenBack.size(), 1);
    EXPECT_EQ(world->adConfigRuns, 1);
    EXPECT_TRUE(world->exports.isEmpty());
    const QString message = QStringLiteral("当前资源加密包名为com.a.b，工程导出包名为com.a.c，不一致，导出的包无法运行，请确认后再执行");
    EXPECT_TRUE(page->showGameResourcesBundleMismatchAlert());
    EXPECT_EQ(page->gameResourcesBundleMismatchMessage(), message);
    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR AppInfo ") + message));
    EXPECT_TRUE(log.contains(QStringLiteral("WARN AppInfo 工程中已写回的应用信息、广告配置和签名设置保持不变")));
    EXPECT_EQ(log.last(), QStringLiteral("ERROR ERROR 导出失败：") + message);
    EXPECT_TRUE(analytics.elements().contains(QStringLiteral("IPA导出-执行失败")));
    EXPECT_FALSE(ExecutionState::shared().isRunning());
}

TEST_F(PageModel, AdConfigurationFailureOnlyWarns)
{
    // The real pre-export step on an iOS project whose package cannot be fetched.
    const QString root = TestProject().write(world->temp.file(QStringLiteral("Projects/Real")));
    // The fetch callback always throws, so the step's failure may surface only as a warning while
    // the export goes on.
    world->adConfig = [](const Project& project, Logger& logger) {
        PreExportAdConfigStep::run(PreExportAdConfigStep::Export::ipa, project, logger, [](const QString&, const QString&) -> QByteArray {
            throw SystemError(QStringLiteral("网络不可用"));
        });
    };
    choose(root);
    ASSERT_TRUE(exportAndWait()) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().contains(QStringLiteral("WARN ADZ 广告配置更新失败，本次继续导出：网络不可用")));
    EXPECT_EQ(world->exports.size(), 1);
}

TEST_F(PageModel, ExportFailureIsLoggedAndTheFlagsComeDown)
{
    world->exportFailure = QStringLiteral("xcodebuild 失败（exit 65）");
    choose(project);
    EXPECT_FALSE(exportAndWait());
    EXPECT_EQ(logLines().last(), QStringLiteral("ERROR ERROR 导出失败：xcodebuild 失败（exit 65）"));
    EXPECT_FALSE(page->isRunning());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_EQ(page->originalAppInfo(), (AppBuildInfo{"消消乐", "1.0", "7"}));
}

TEST_F(PageModel, ExportIsBlockedByAFailingCheck)
{
    choose(project);
    // The failing result set after settling reaches startExport, which refuses to start and writes
    // nothing back.
    world->checkResult = World::invalid(QStringLiteral("❌ 缺少 AdHoc provisioning profile"), true);
    EXPECT_FALSE(page->startExport());
    EXPECT_TRUE(logLines().contains(QStringLiteral("ERROR SIGN 导出已阻止：❌ 缺少 AdHoc provisioning profile")));
    EXPECT_TRUE(world->writtenBack.isEmpty());
    EXPECT_FALSE(page->canExport());
}

struct ResourcesCase {
    const char* name;
    QList<const char*> files;   // under game_resources; a trailing "/" makes a folder
    const char* bundleID;
    const char* error;          // empty: passes
    // True when the case expects the log line that names the file chosen among several.
    bool multipleLine = false;
};

// The case's name, so that test listings stay stable.
void PrintTo(const ResourcesCase& c, std::ostream* os) { *os << c.name; }

// Calls only the static checkGameResources, so no page or World is built.
class GameResourcesRule : public ::testing::TestWithParam<ResourcesCase> {};

TEST_P(GameResourcesRule, Decides)
{
    TempDir dir;
    for (const char* file : GetParam().files) {
        const QString path = dir.file(QStringLiteral("game_resources/") + QString::fromUtf8(file));
        // A path ending in "/" is created as a directory; any other path as a file holding one
        // byte.
        if (path.endsWith(QLatin1Char('/')))
            QDir().mkpath(path);
        else
            writeFile(path, "x");
    }
    Logger logger;
    QString error;
    // Only GameResourcesMismatchError is caught; any other exception fails the test.
    try {
        IPAExportPageModel::checkGameResources(dir.path(), QString::fromUtf8(GetParam().bundleID), logger);
    } catch (const GameResourcesMismatchError& mismatch) {
        error = mismatch.description();
        EXPECT_EQ(mismatch.domain(), QStringLiteral("Corvane.IPAExport"));
    }
    logger.sync();
    EXPECT_EQ(error, QString::fromUtf8(GetParam().error));
    bool multiple = false;
    for (const LogEntry& entry : logger.logs())
        multiple = multiple || entry.message.startsWith(QStringLiteral("检测到多个加密包名文件，使用："));
    EXPECT_EQ(multiple, GetParam().multipleLine);
}

// The cases show that no folder or an empty bundle ID passes, that the extension matches in any
// letter case, that other files and folders named like files are ignored, and that with several
// files the first in name order is used and logged.
INSTANTIATE_TEST_SUITE_P(
    Projects, GameResourcesRule,
    ::testing::Values(
        ResourcesCase{"NoFolder", {}, "com.a.b", ""},
        ResourcesCase{"EmptyBundleID", {"com.x.y.bin"}, "", ""},
        ResourcesCase{"Match", {"com.a.b.bin", "readme.txt"}, "com.a.b", ""},
        ResourcesCase{"UpperCaseExtension", {"com.a.b.BIN"}, "com.a.b", ""},
        ResourcesCase{"FolderNamedLikeAFileIsIgnored", {"com.x.y.bin/", "com.a.b.bin"}, "com.a.b", ""},
        ResourcesCase{"Mismatch", {"com.a.b.bin"}, "com.a.c",
                      "当前资源加密包名为com.a.b，工程导出包名为com.a.c，不一致，导出的包无法运行，请确认后再执行"},
        ResourcesCase{"FirstOfSeveralInNameOrder", {"com.b.b.bin", "com.a.b.bin"}, "com.a.b", "", true}),
    [](const ::testing::TestParamInfo<ResourcesCase>& info) { return std::string(info.param.name); });

} // namespace
