/*
 * Tests CocosEncryptionPageModel, which turns a chosen folder into a structure check repeated at
 * the interval passed to its constructor until the result is valid. It decides when a start is
 * allowed and runs an import function off the test's thread while the shared ExecutionState
 * running flag is raised. It also logs the job's lines and records analytics events. Tests inject
 * import functions that block on a semaphore, so they can watch the model and the global flag
 * mid-job. TearDown frees any blocked job and waits for it, so the shared flag is down before the
 * next test.
 */
#include "cocos/CocosEncryptionPageModel.h"
#include "core/Error.h"
#include "core/ExecutionState.h"
#include "project/CocosDetection.h"
#include "project/ProjectIdentity.h"
#include "support/RecordingAnalytics.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>

using namespace corvane;
using namespace corvane::test;
using namespace std::chrono_literals;

namespace {

// The page name carried by analytics events. It is also the prefix of the recorded element names.
const QString kPage = QStringLiteral("Cocos解密");

// A folder that passes the pre-flight check (with `withResources`) and is a 2.x or 3.x project.
QString writeProject(const TempDir& dir, const QString& name, bool v2, bool withResources = true)
{
    // The .xcodeproj folder, CocosLibraries and an entry file satisfy the first checks.
    // AppDelegate.cpp makes the model detect v2x and Game.cpp v3x.
    dir.mkdir(name + QStringLiteral("/Game.xcodeproj"));
    dir.mkdir(name + QStringLiteral("/CocosLibraries"));
    dir.write(name + (v2 ? QStringLiteral("/Classes/AppDelegate.cpp") : QStringLiteral("/Classes/Game.cpp")), "entry");
    // readProjectSummary takes the quoted value in this file as the project's zeqId, which the
    // success test checks on the analytics events.
    dir.write(name + QStringLiteral("/ios/ProductIOS.mm"), "static const char* UMENG_KEY = \"5f3c2a1b9e8d7c6b5a4f3e2d\";\n");
    // Without game_resources the check reports missingGameResources, which keeps the model
    // polling.
    if (withResources)
        dir.mkdir(name + QStringLiteral("/game_resources"));
    return dir.file(name);
}

class PageModelTest : public ::testing::Test {
protected:
    // ExecutionState is shared across tests, so each test starts with the flag down.
    void SetUp() override { ExecutionState::shared().setRunning(false); }
    void TearDown() override
    {
        // Freeing 100 permits, more than any test takes, releases an import function still blocked
        // on acquire, for example after a failed assertion, so the job can end.
        release.release(100);
        // A job still running must finish before the next test looks at the global flag.
        spinUntil([this] { return !model->isRunning(); }, 10000);
        // This lowers the flag a second time in case a test raised it by hand and never lowered
        // it.
        ExecutionState::shared().setRunning(false);
    }

    // structureResult stays empty until the first check result has been delivered.
    bool hasResult() const { return model->structureResult().has_value(); }
    bool isValid() const { return hasResult() && model->structureResult()->isValid; }
    // Each entry is formatted as "LEVEL STAGE message" so a whole log can be compared as one list.
    QStringList lines() const
    {
        QStringList list;
        for (const LogEntry& entry : model->logger().logs())
            list.append(logLevelText(entry.level) + QLatin1Char(' ') + entry.stage + QLatin1Char(' ') + entry.message);
        return list;
    }

    TempDir dir;
    RecordingAnalytics analytics;
    // The semaphore starts with no permits, so an injected import blocks until the test releases
    // it.
    QSemaphore release;
    // 50 ms is the polling interval; the timings below count in multiples of it.
    std::unique_ptr<CocosEncryptionPageModel> model =
        std::make_unique<CocosEncryptionPageModel>(ExecutionState::shared(), analytics, 50ms);
};

// While the folder fails, each repeated check emits structureResultChanged again, so at least
// three deliveries arrive before anything is fixed.
TEST_F(PageModelTest, CheckIsRepeatedUntilTheFolderPassesThenStops)
{
    const QString root = writeProject(dir, QStringLiteral("p"), false, /*withResources=*/false);
    int deliveries = 0;
    QObject::connect(model.get(), &CocosEncryptionPageModel::structureResultChanged, [&] { ++deliveries; });

    model->chooseFolder(root);
    ASSERT_TRUE(spinUntil([&] { return deliveries >= 3; }));
    EXPECT_FALSE(isValid());
    EXPECT_TRUE(model->structureResult()->issues.contains(ProjectStructureCheckResult::Issue::missingGameResources));
    EXPECT_FALSE(model->canStart());

    dir.mkdir(QStringLiteral("p/game_resources"));  // the user fixes the folder while the page is open
    ASSERT_TRUE(spinUntil([&] { return isValid(); }));
    EXPECT_TRUE(model->canStart());
    // 400 ms is eight 50 ms intervals; if polling went on, the count would grow.
    const int settled = deliveries;
    spinFor(400);  // eight intervals: an acceptable result ends the polling
    EXPECT_EQ(deliveries, settled);
}

// A valid first result ends polling at once, so exactly one signal is emitted.
TEST_F(PageModelTest, ValidFirstResultIsDeliveredOnce)
{
    const QString root = writeProject(dir, QStringLiteral("p"), false);
    QSignalSpy spy(model.get(), &CocosEncryptionPageModel::structureResultChanged);
    model->chooseFolder(root);
    ASSERT_TRUE(spinUntil([&] { return isValid(); }));
    spinFor(300);
    EXPECT_EQ(spy.count(), 1);
}

// A start needs a chosen folder, a valid result, a lowered global flag and no job of this page
// running.
TEST_F(PageModelTest, StartRuleAndASuccessfulImport)
{
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->start());  // no folder

    const QString root = writeProject(dir, QStringLiteral("p"), /*v2=*/true);
    struct Call {
        QString root, gameResources;
        CocosEngineVersion version;
    };
    std::optional<Call> call;
    std::atomic_bool globalFlagSeenByJob = false;
    // The import records its arguments, logs under the STEP1 stage, then blocks so the test can
    // inspect the model mid-job.
    model->setImportFn([&](const QString& r, const QString& g, CocosEngineVersion v, Logger& logger) {
        call = Call{r, g, v};
        logger.info(QStringLiteral("step line"), QStringLiteral("STEP1"));
        globalFlagSeenByJob = true;
        release.acquire();
    });
    model->beginChooseFolder();
    model->chooseFolder(root);
    // This line is expected to disappear, because starting clears the log.
    model->logger().info(QStringLiteral("line from before the start"));
    ASSERT_TRUE(spinUntil([&] { return isValid(); }));

    // Another page's job blocks this one.
    ExecutionState::shared().setRunning(true);
    // Another page's job holds the global flag, so start refuses.
    EXPECT_FALSE(model->start());
    ExecutionState::shared().setRunning(false);

    QSignalSpy finished(model.get(), &CocosEncryptionPageModel::finished);
    // A successful start raises both the model's and the global flag. It then blocks another start
    // or a folder change until the job ends.
    ASSERT_TRUE(model->start());
    EXPECT_TRUE(model->isRunning());
    EXPECT_TRUE(ExecutionState::shared().isRunning());
    EXPECT_FALSE(model->canStart());
    EXPECT_FALSE(model->canChooseFolder());
    EXPECT_FALSE(model->start());  // a second click while running
    // Waiting until the job is inside its body makes the ignored folder change below land while
    // the job really runs.
    ASSERT_TRUE(spinUntil([&] { return globalFlagSeenByJob.load(); }));
    model->chooseFolder(dir.file(QStringLiteral("elsewhere")));  // ignored while running
    EXPECT_EQ(model->projectPath(), root);

    release.release();
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    // The first argument of finished is the job's success.
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_TRUE(model->canStart());

    ASSERT_TRUE(call);
    EXPECT_EQ(call->root, root);
    // The game_resources argument is the folder locateGameResources finds in the root.
    EXPECT_EQ(call->gameResources, locateGameResources(root));
    EXPECT_EQ(call->version, CocosEngineVersion::v2x);
    // The log started over at the start; the verdict follows the job's own lines.
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("INFO STEP1 step line"),
                                    QStringLiteral("INFO DONE 🎉🎉🎉 Cocos 加密资源导入完成 🎉🎉🎉")}));

    // Three events are expected: the folder choice without a summary, then start and success, both
    // tagged with the page and the summary read from the root.
    const QList<RecordingAnalytics::Event> events = analytics.events;
    ASSERT_EQ(analytics.elements(), (QStringList{QStringLiteral("Cocos解密-选择工程目录"), QStringLiteral("Cocos解密-开始执行"),
                                                 QStringLiteral("Cocos解密-执行成功")}));
    EXPECT_FALSE(events.at(0).summary);
    const ProjectSummary expected = ProjectIdentityReader::readProjectSummary(root);
    EXPECT_EQ(expected.zeqId, QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d"));
    for (int i : {1, 2}) {
        EXPECT_EQ(events.at(i).page, kPage);
        ASSERT_TRUE(events.at(i).summary);
        EXPECT_EQ(events.at(i).summary->zeqId, expected.zeqId);
    }
}

// The executor here is the real one, pointed at a resources folder whose scripts folder is empty,
// so step 1 fails on the missing Ruby script. Its error is then logged again under the ERROR
// stage.
TEST_F(PageModelTest, FailureIsLoggedAfterTheExecutorLinesAndLowersTheFlags)
{
    // The real executor, with the application's scripts missing.
    TempDir noResources;
    noResources.mkdir(QStringLiteral("scripts"));
    // The override applies only while this ScopedSettings object lives.
    ScopedSettings settings([&](Settings& s) { s.resourcesDir = noResources.path(); });
    const QString root = writeProject(dir, QStringLiteral("p"), false);
    model->chooseFolder(root);
    ASSERT_TRUE(spinUntil([&] { return isValid(); }));

    QSignalSpy finished(model.get(), &CocosEncryptionPageModel::finished);
    ASSERT_TRUE(model->start());
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(lines(), (QStringList{QStringLiteral("INFO INIT 开始执行 Cocos 资源解密自动配置"),
                                    QStringLiteral("INFO STEP1 Step 1：配置 game_resources"),
                                    QStringLiteral("ERROR RUBY 缺少 Ruby 脚本：cocos_add_game_resources.rb"),
                                    QStringLiteral("ERROR ERROR 执行失败：缺少 Ruby 脚本：cocos_add_game_resources.rb")}));
    EXPECT_FALSE(model->isRunning());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_EQ(analytics.elements().last(), QStringLiteral("Cocos解密-执行失败"));
    EXPECT_TRUE(model->canStart());  // back to the folder-chosen state
}

// Before any choice there is no path, and the version defaults to v3x.
TEST_F(PageModelTest, ChoosingAnotherFolderClearsTheLogAndDetectsTheGenerationAgain)
{
    EXPECT_EQ(model->engineVersion(), CocosEngineVersion::v3x);
    EXPECT_FALSE(model->projectPath());
    model->chooseFolder(writeProject(dir, QStringLiteral("two"), true));
    EXPECT_EQ(model->engineVersion(), CocosEngineVersion::v2x);
    model->logger().info(QStringLiteral("old line"));
    ASSERT_TRUE(spinUntil([&] { return isValid(); }));

    const QString three = writeProject(dir, QStringLiteral("three"), false, false);
    model->chooseFolder(three);
    // Choosing a folder empties the log at once, before any new check result arrives.
    EXPECT_EQ(model->logger().count(), 0);
    EXPECT_EQ(model->engineVersion(), CocosEngineVersion::v3x);
    EXPECT_EQ(model->projectPath(), three);
    // The new folder's own result replaces the old one.
    ASSERT_TRUE(spinUntil([&] { return hasResult() && !isValid(); }));
}

// Destroying the model mid-job leaves the flag up until the job itself returns, which then lowers
// it.
TEST_F(PageModelTest, PageGoingAwayDuringTheImportStillLowersTheGlobalFlag)
{
    const QString root = writeProject(dir, QStringLiteral("p"), false);
    model->setImportFn([&](const QString&, const QString&, CocosEngineVersion, Logger& logger) {
        release.acquire();
        logger.info(QStringLiteral("late line"));
    });
    model->chooseFolder(root);
    ASSERT_TRUE(spinUntil([&] { return isValid(); }));
    ASSERT_TRUE(model->start());
    model.reset();
    EXPECT_TRUE(ExecutionState::shared().isRunning());
    release.release();
    EXPECT_TRUE(spinUntil([] { return !ExecutionState::shared().isRunning(); }));
    // A new model is needed because TearDown calls model->isRunning().
    model = std::make_unique<CocosEncryptionPageModel>(ExecutionState::shared(), analytics, 50ms);
}

} // namespace
