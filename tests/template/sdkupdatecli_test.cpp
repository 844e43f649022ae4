// corvane-cli sdk-update and ad-config as a user runs them: a real process, output into a pipe.
#include "support/CliRunner.h"
#include "support/DevBackend.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"
#include "support/ZipBuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");

CliRun runCli(const DevBackend& backend, const QStringList& arguments, const QString& workingFolder = {})
{
    CliOptions options;
    backend.addTo(options.env);
    options.workingDirectory = workingFolder;
    return runCorvaneCli(arguments, options);
}

struct Workspace {
    TempDir dir;
    QString project = dir.file(QStringLiteral("PuzzleGame"));
    Workspace()
    {
        XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
        fixture.projectName(QStringLiteral("PuzzleGame")).zeqId(kZeqId).dlBuildId(kBuildId);
        fixture.write(project);
    }
};

void serveTemplate(DevBackend& backend, const QString& engineVersion)
{
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos, QStringLiteral("3.1.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    TempDir archives;
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file("t.zip"), ArchiveFormat::zip)),
                        QStringLiteral("t.zip"), engineVersion);
}

} // namespace

TEST(SdkUpdateCommand, PrintsTheLogWithTheFinalProgressLineOnceAndExitsZero)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    serveTemplate(backend, QStringLiteral("3.8.2"));
    Workspace ws;
    const CliRun run = runCli(backend, {QStringLiteral("sdk-update"), ws.project});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    const QStringList lines = run.out.split('\n');
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[INFO] [START] 开始执行 SDK 模板更新"))) << lines.first().toStdString();
    const QStringList progress = lines.filter(QStringLiteral("模板工程下载中"));
    ASSERT_EQ(progress.size(), 1) << run.out.toStdString();
    EXPECT_TRUE(progress.first().endsWith(QStringLiteral("(100%)"))) << progress.first().toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("[DONE] 🎉🎉🎉 SDK 模板更新完成 🎉🎉🎉")).size() == 1);
}

TEST(SdkUpdateCommand, VersionMismatchStopsWithoutATerminalAndGoesOnWithYes)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    serveTemplate(backend, QStringLiteral("3.9.0"));
    Workspace ws;
    const auto before = treeDigest(ws.project);
    const CliRun stopped = runCli(backend, {QStringLiteral("sdk-update"), ws.project});
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_TRUE(stopped.out.contains(QStringLiteral("执行失败：已终止引擎版本变更：当前工程 3.8.2，下发模板 3.9.0"))) << stopped.out.toStdString();
    EXPECT_EQ(treeDigest(ws.project), before);

    const CliRun continued = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--yes"), ws.project});
    EXPECT_EQ(continued.exitCode, 0) << continued.out.toStdString();
    EXPECT_TRUE(continued.out.contains(QStringLiteral("用户确认继续执行引擎版本变更")));
}

TEST(SdkUpdateCommand, AlreadyLatestIsANoticeWithExitZeroAndWrongCallsExitTwo)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    backend.putProjectAnswer(kZeqId, kBuildId, R"({"project_url": ""})");
    Workspace ws;
    const CliRun run = runCli(backend, {QStringLiteral("sdk-update"), ws.project});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains(QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新")));
    EXPECT_EQ(runCli(backend, {QStringLiteral("sdk-update")}).exitCode, 2);
    EXPECT_EQ(runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--force"), ws.project}).exitCode, 2);
    EXPECT_EQ(runCli(backend, {QStringLiteral("ad-config")}).exitCode, 2);
}

// A studio types the folder as the shell completes it: relative, with a trailing slash. The job
// must see the project it names (the scripts and the backup run elsewhere than the shell).
TEST(SdkUpdateCommand, RelativeFolderArgumentsNameTheProjectFromTheWorkingFolder)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    serveTemplate(backend, QStringLiteral("3.8.2"));
    Workspace ws;
    const CliRun update = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("PuzzleGame/")}, ws.dir.path());
    EXPECT_EQ(update.exitCode, 0) << update.out.toStdString() << update.err.toStdString();
    EXPECT_TRUE(update.out.contains(QStringLiteral("SDK 模板更新完成"))) << update.out.toStdString();
    const QStringList backups = QDir(ws.dir.path()).entryList({QStringLiteral("PuzzleGame_backup_*")}, QDir::Dirs);
    EXPECT_EQ(backups.size(), 1) << QDir(ws.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();

    // From inside the project, "." is the project; from a sibling folder, "../PuzzleGame".
    backend.putAdPackage(kZeqId, kBuildId, makeZip({{"adzconfig.json", "{}"}}));
    const CliRun fromInside = runCli(backend, {QStringLiteral("ad-config"), QStringLiteral(".")}, ws.project);
    EXPECT_EQ(fromInside.exitCode, 0) << fromInside.out.toStdString() << fromInside.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ws.project + QStringLiteral("/.template_updater_tmp")));
    QDir(ws.dir.path()).mkdir(QStringLiteral("elsewhere"));
    const CliRun fromSibling = runCli(backend, {QStringLiteral("sdk-update"), QStringLiteral("--dry-run"), QStringLiteral("../PuzzleGame")},
                                      ws.dir.file(QStringLiteral("elsewhere")));
    EXPECT_EQ(fromSibling.exitCode, 0) << fromSibling.out.toStdString() << fromSibling.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ws.dir.file(QStringLiteral("elsewhere/.template_updater_tmp"))));
}
