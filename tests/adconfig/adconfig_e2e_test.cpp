// The ad configuration update end to end: the page model against the development backend, with the
// real sync script editing a generated Xcode project.
#include "adconfig/AdConfigPageModel.h"
#include "core/ExecutionState.h"
#include "support/DevBackend.h"
#include "support/RecordingAnalytics.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"
#include "support/ZipBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");

struct Page {
    RecordingAnalytics analytics;
    AdConfigPageModel model{ExecutionState::shared(), analytics, defaultAdConfigPackageDownload()};
    bool finished = false;
    bool succeeded = false;
    Page()
    {
        QObject::connect(&model, &AdConfigPageModel::jobFinished, [this](bool ok) {
            finished = true;
            succeeded = ok;
        });
    }
    bool run(const QString& project)
    {
        finished = false;
        model.chooseFolder(project);
        if (!model.canStart())
            return false;
        model.start();
        return spinUntil([this] { return finished; }, 60000);
    }
    QString lastMessage() { return model.logger().logs().last().message; }
    QString log()
    {
        QStringList lines;
        for (const LogEntry& e : model.logger().logs())
            lines << e.message;
        return lines.join('\n');
    }
};

} // namespace

TEST(AdConfigEndToEnd, IosFilesAreWrittenAndListedOnceAsResourcesAfterTwoRuns)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    TempDir dir;
    const QString project = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
    fixture.projectName(QStringLiteral("PuzzleGame")).zeqId(kZeqId).dlBuildId(kBuildId);
    const QString pbxproj = fixture.write(project) + QStringLiteral("/project.pbxproj");
    writeFile(project + "/ios/12.json", "old");
    backend.putAdPackage(kZeqId, kBuildId,
                         makeZip({{"cfg/", {}}, {"cfg/adzconfig.json", "{}"}, {"cfg/app.json", "{}"}, {"cfg/readme.txt", "not ad config"}}));

    Page page;
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(page.run(project)) << round;
        ASSERT_TRUE(page.succeeded) << page.log().toStdString();
        EXPECT_EQ(page.lastMessage(), QStringLiteral("🎉🎉🎉 iOS 广告配置更新完成 🎉🎉🎉"));
    }
    EXPECT_FALSE(QFileInfo::exists(project + "/ios/12.json"));
    EXPECT_FALSE(QFileInfo::exists(project + "/ios/readme.txt"));
    const QByteArray pbx = readFile(pbxproj);
    EXPECT_EQ(pbx.count("adzconfig.json in Resources */ = {"), 1);
    EXPECT_EQ(pbx.count("app.json in Resources */ = {"), 1);
    EXPECT_FALSE(pbx.contains("readme.txt"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(".template_updater_tmp")));
    EXPECT_EQ(page.analytics.elements().mid(0, 2), (QStringList{"广告配置更新-开始执行", "广告配置更新-执行成功"}));
}

TEST(AdConfigEndToEnd, AndroidPackageReplacesTheAdConfigFiles)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    TempDir dir;
    const QString project = TemplateProjectBuilder::android(dir.file("Game")).zeqId(kZeqId).dlBuildId(kBuildId).build();
    writeFile(project + "/assets/12.json", "old");
    writeFile(project + "/assets/config.json", "game");
    backend.putAdPackage(kZeqId, kBuildId, makeZip({{"adzconfig.json", "{}"}, {"readme.txt", "hello"}}));
    Page page;
    ASSERT_TRUE(page.run(project));
    ASSERT_TRUE(page.succeeded) << page.log().toStdString();
    EXPECT_EQ(listTree(project + "/assets").filter(QRegularExpression("json$|txt$")),
              (QStringList{"adzconfig.json", "config.json", "readme.txt"}));
}

TEST(AdConfigEndToEnd, BackendFailureEndsInOneFailureLineAndTheGuardIsLowered)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    TempDir dir;
    const QString project = TemplateProjectBuilder::android(dir.file("Game")).zeqId(kZeqId).dlBuildId(kBuildId).build();
    DevBackend::Fault fault;
    fault.status = 500;
    fault.body = QByteArray(R"({"error": "服务维护中"})");
    backend.setFault(QStringLiteral("/Varnholt/ad/downloadAppCfg"), fault);
    Page page;
    ASSERT_TRUE(page.run(project));
    EXPECT_FALSE(page.succeeded);
    EXPECT_EQ(page.lastMessage(), QStringLiteral("执行失败：广告配置接口请求失败，HTTP 500：服务维护中"));
    EXPECT_TRUE(page.model.canStart());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
}
