// `corvane-cli check --cocos` and `corvane-cli cocos-import` as a user runs them.
#include "cocos_support.h"
#include "support/CliRunner.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

CliRun runCli(const QStringList& arguments, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    return runCorvaneCli(arguments, {env});
}

class CocosCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    }
};

TEST_F(CocosCliTest, CheckCocosPrintsThePreflightLinesAndAnswersWithTheVerdict)
{
    TempDir dir;
    const QString root = writeCocosProject(dir.file(QStringLiteral("Game")), XcodeProjectFixture::Engine::cocos3);
    CliRun run = runCli({QStringLiteral("check"), QStringLiteral("--cocos"), root});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("✅ 已检测到 Xcode 工程文件（.xcodeproj）"), QStringLiteral("✅ 已检测到 Cocos 启动入口（Game.cpp）"),
                           QStringLiteral("✅ 已检测到 game_resources"), QStringLiteral("🎯 满足 Cocos 解密前置条件，可执行")}));

    ASSERT_TRUE(QDir(root + QStringLiteral("/game_resources")).removeRecursively());
    run = runCli({QStringLiteral("check"), QStringLiteral("--cocos"), root});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains(QStringLiteral("❌  未检测到 game_resources，请将 game_resources 放在工程根目录")));
    EXPECT_TRUE(run.out.trimmed().endsWith(QStringLiteral("⛔ 不满足 Cocos 解密条件，请修复以上问题")));

    EXPECT_EQ(runCli({QStringLiteral("check"), QStringLiteral("--unity"), root}).exitCode, 2);
}

TEST_F(CocosCliTest, CocosImportRunsTheJobAndPrintsItsLog)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    backend.putCdnFile(QStringLiteral("sdk/CocosCreator/CocosDecode.zip"), makeZip(decodeLibraryEntries(QStringLiteral("CocosDecode/"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    backend.addTo(env);
    env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());

    TempDir dir;
    const QString root = writeCocosProject(dir.file(QStringLiteral("Game")), XcodeProjectFixture::Engine::cocos2);
    CliRun run = runCli({QStringLiteral("cocos-import"), root}, env);
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("Step 1：配置 game_resources")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("解密库已同步到：") + root + QStringLiteral("/CocosDecode")));
    EXPECT_TRUE(run.out.trimmed().endsWith(QStringLiteral("🎉🎉🎉 Cocos 加密资源导入完成 🎉🎉🎉")));
    EXPECT_TRUE(readXcodeFacts(root).frameworks.contains(QStringLiteral("CocosDecode/libCocosDecode.a")));

    // A failing download ends with the failure line and status 1.
    backend.setFault(QStringLiteral("/sdk/CocosCreator/CocosDecode.zip"), DevBackend::Fault{.status = 404});
    run = runCli({QStringLiteral("cocos-import"), root}, env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.trimmed().endsWith(QStringLiteral("执行失败：下载解密库失败"))) << run.out.toStdString();

    // A folder that fails the pre-flight check is not touched.
    const QString empty = dir.mkdir(QStringLiteral("empty"));
    run = runCli({QStringLiteral("cocos-import"), empty}, env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains(QStringLiteral("⛔ 不满足 Cocos 解密条件，请修复以上问题")));
    EXPECT_TRUE(QDir(empty).isEmpty());
    EXPECT_EQ(runCli({QStringLiteral("cocos-import")}, env).exitCode, 2);
}

} // namespace
