// The SDK template update job end to end: the page model against the development backend, the
// real updaters and the real project-editing scripts.
#include "core/ExecutionState.h"
#include "core/Logger.h"
#include "project/XcodeProjectParser.h"
#include "support/DevBackend.h"
#include "support/ForeignProjectLock.h"
#include "support/RecordingAnalytics.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"
#include "support/TemplateProjectBuilder.h"
#include "support/XcodeFixtures.h"
#include "support/ZipBuilder.h"
#include "template/SdkUpdatePageModel.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kZeqId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
const QString kBuildId = QStringLiteral("DL20250101");

QStringList messages(const Logger& logger)
{
    QStringList list;
    for (const LogEntry& e : logger.logs())
        list << e.message;
    return list;
}

struct Page {
    RecordingAnalytics analytics;
    SdkUpdatePageModel model{ExecutionState::shared(), analytics};
    bool finished = false;
    bool succeeded = false;
    Page()
    {
        QObject::connect(&model, &SdkUpdatePageModel::jobFinished, [this](bool ok) {
            finished = true;
            succeeded = ok;
        });
    }
    // Chooses the folder, starts the job and waits for its finish step.
    bool run(const QString& project, int timeoutMs = 120000)
    {
        finished = false;
        model.chooseFolder(project);
        if (!model.canStart())
            return false;
        model.start();
        return spinUntil([this] { return finished; }, timeoutMs);
    }
    const LogEntry& last() { return model.logger().logs().last(); }
};

// A generated iOS template project under a workspace folder.
struct IosWorkspace {
    TempDir dir;
    QString project = dir.file(QStringLiteral("PuzzleGame"));
    explicit IosWorkspace(XcodeProjectFixture::Engine engine)
    {
        XcodeProjectFixture fixture(engine);
        fixture.projectName(QStringLiteral("PuzzleGame")).zeqId(kZeqId).dlBuildId(kBuildId);
        fixture.write(project);
    }
    QString pbxproj() const
    {
        const QStringList bundles = QDir(project).entryList({QStringLiteral("*.xcodeproj")}, QDir::Dirs);
        return bundles.isEmpty() ? QString() : project + QLatin1Char('/') + bundles.first() + QStringLiteral("/project.pbxproj");
    }
    QStringList backups() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("PuzzleGame_backup_*")}, QDir::Dirs);
    }
};

// A newer template for the generated projects' game.
TemplateArchiveBuilder newerTemplate(TemplateKind kind)
{
    TemplateArchiveBuilder sdk(kind, QStringLiteral("3.1.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    return sdk;
}

// The decryption library that the Cocos restore step downloads from the CDN.
void serveDecodeLibrary(DevBackend& backend)
{
    backend.putCdnFile(QStringLiteral("sdk/CocosCreator/CocosDecode.zip"),
                       makeZip({{"CocosDecode/EngineAdapter.h", "#pragma once\n"},
                                {"CocosDecode/ExFileUtilsv5.h", "#pragma once\n"},
                                {"CocosDecode/ExFileUtilsv5.mm", "// decode\n"},
                                {"CocosDecode/libCocosDecode.a", "!<arch>\n"}}));
}

} // namespace

TEST(SdkUpdateFlow, IosCocosProjectIsUpdatedRewiredAndASecondRunChangesNothingFurther)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    IosWorkspace ws(XcodeProjectFixture::Engine::cocos3);
    writeFile(ws.project + "/game_resources/assets/main.bin", "encrypted");
    serveDecodeLibrary(backend);
    TemplateArchiveBuilder sdk = newerTemplate(TemplateKind::iosCocos);
    TempDir archives;
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file("t.zip"), ArchiveFormat::zip)),
                        QStringLiteral("t.zip"), QStringLiteral("cocos-3.8.2"));

    Page page;
    // The updated project carries the template's own engine files, so the second run is asked
    // about the version; go on both times.
    QObject::connect(&page.model, &SdkUpdatePageModel::engineVersionMismatchChanged, [&] {
        if (page.model.engineVersionMismatchConfirmation())
            QMetaObject::invokeMethod(&page.model, [&] { page.model.answerEngineVersionMismatch(true); }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(page.run(ws.project)) << messages(page.model.logger()).join('\n').toStdString();
    ASSERT_TRUE(page.succeeded) << messages(page.model.logger()).join('\n').toStdString();
    EXPECT_EQ(page.last().message, QStringLiteral("🎉🎉🎉 SDK 模板更新完成 🎉🎉🎉"));
    EXPECT_EQ(page.last().stage, QStringLiteral("DONE"));
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_FALSE(QFileInfo::exists(ws.dir.file(".template_updater_tmp")));
    EXPECT_EQ(ws.backups().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(ws.dir.file("build_actions.json")));
    EXPECT_TRUE(QFileInfo::exists(ws.dir.file("project_policy.json")));
    EXPECT_EQ(page.analytics.elements(), (QStringList{"SDK模板工程更新-开始执行", "SDK模板工程更新-执行成功"}));

    const QStringList log = messages(page.model.logger());
    EXPECT_TRUE(log.contains("已识别工程类型：iOS - Cocos"));
    EXPECT_TRUE(log.contains("下发模板引擎版本：cocos-3.8.2"));
    EXPECT_TRUE(log.contains("已检测到 game_resources，开始执行 Cocos 解密恢复（3.x.x）"));

    // The new SDK sources and libraries are referenced; the embedded framework is embedded.
    const QByteArray pbx = readFile(ws.pbxproj());
    for (const QString& path : sdk.newSdkPaths()) {
        const QString name = QFileInfo(path).fileName();
        if (name.endsWith(QLatin1String(".m")) || name.endsWith(QLatin1String(".mm")) || name.endsWith(QLatin1String(".a"))) {
            EXPECT_TRUE(pbx.contains(name.toUtf8() + " in ")) << path.toStdString();
        }
    }
    EXPECT_TRUE(pbx.contains("ZEQPay.xcframework in Embed Frameworks"));
    EXPECT_TRUE(pbx.contains("IPHONEOS_DEPLOYMENT_TARGET = 15.0;"));
    // The Cocos import survived the update.
    EXPECT_EQ(pbx.count("game_resources in Resources */ = {"), 1);
    EXPECT_EQ(pbx.count("libCocosDecode.a in Frameworks */ = {"), 1);
    EXPECT_TRUE(readFile(ws.project + "/Classes/Game.cpp").contains("CorvaneDecode v3"));
    // Nothing inside the removed SDK folder is referenced or built any more.
    const QStringList stale = QString::fromUtf8(pbx).split('\n').filter(QRegularExpression("KOVSDKCallBack/|CallBack\\.[mh] in "));
    EXPECT_TRUE(stale.isEmpty()) << stale.join('\n').toStdString();

    // A second update with the same template leaves the Xcode project as it is.
    ASSERT_TRUE(page.run(ws.project, 60000)) << messages(page.model.logger()).join('\n').toStdString();
    ASSERT_TRUE(page.succeeded) << messages(page.model.logger()).join('\n').toStdString();
    EXPECT_EQ(readFile(ws.pbxproj()), pbx);
    EXPECT_EQ(ws.backups().size(), 2);
}

TEST(SdkUpdateFlow, AlreadyLatestAnswerEndsWithTheNoticeAndNoFailure)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    IosWorkspace ws(XcodeProjectFixture::Engine::cocos3);
    backend.putProjectAnswer(kZeqId, kBuildId, R"({"project_url": "", "engine_version": "3.8.2"})");
    const auto before = treeDigest(ws.project);

    Page page;
    ASSERT_TRUE(page.run(ws.project));
    EXPECT_TRUE(page.succeeded);
    ASSERT_TRUE(page.model.latestVersionAlertMessage());
    EXPECT_EQ(*page.model.latestVersionAlertMessage(), QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新"));
    EXPECT_EQ(page.last().message, QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新"));
    EXPECT_EQ(page.last().stage, QStringLiteral("DONE"));
    EXPECT_EQ(page.analytics.elements(), QStringList{"SDK模板工程更新-开始执行"});
    EXPECT_TRUE(page.model.canStart());
    page.model.dismissLatestVersionAlert();
    EXPECT_FALSE(page.model.latestVersionAlertMessage());
    EXPECT_EQ(treeDigest(ws.project), before);
    EXPECT_TRUE(ws.backups().isEmpty());
}

TEST(SdkUpdateFlow, EngineVersionMismatchWaitsForTheUserAndStopStopsBeforeAnyChange)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    IosWorkspace ws(XcodeProjectFixture::Engine::cocos3);
    writeFile(ws.project + "/CocosLibraries/native/cocos/cocos-version.h", "#define COCOS_VERSION_STRING \"3.8.2\"\n");
    TemplateArchiveBuilder sdk(TemplateKind::iosCocos);
    TempDir archives;
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file("t.zip"), ArchiveFormat::zip)),
                        QStringLiteral("t.zip"), QStringLiteral("3.8.3"));
    const auto before = treeDigest(ws.project);

    Page page;
    int asked = 0;
    QObject::connect(&page.model, &SdkUpdatePageModel::engineVersionMismatchChanged, [&] {
        const auto& confirmation = page.model.engineVersionMismatchConfirmation();
        if (!confirmation)
            return;
        ++asked;
        EXPECT_EQ(confirmation->message(),
                  QStringLiteral("当前工程 Cocos 版本：3.8.2\n下发模板版本：3.8.3\n当前支持更换引擎版本，是否继续执行模板更新？"));
        QMetaObject::invokeMethod(&page.model, [&] { page.model.answerEngineVersionMismatch(false); }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(page.run(ws.project));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(page.succeeded);
    EXPECT_EQ(page.last().message, QStringLiteral("执行失败：已终止引擎版本变更：当前工程 3.8.2，下发模板 3.8.3"));
    EXPECT_EQ(page.last().level, LogLevel::error);
    EXPECT_TRUE(messages(page.model.logger()).contains("Cocos 引擎版本对比：本地 3.8.2，模板 3.8.3（3.8.3）"));
    EXPECT_FALSE(page.model.engineVersionMismatchConfirmation());
    EXPECT_EQ(treeDigest(ws.project), before);
    EXPECT_EQ(page.analytics.elements().last(), QStringLiteral("SDK模板工程更新-执行失败"));
}

TEST(SdkUpdateFlow, WhileAnotherProcessWorksOnTheProjectTheUpdateIsRefusedAndLeavesItsWorkAlone)
{
    // The window beside a command line (or a second executor) on one project.
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    IosWorkspace ws(XcodeProjectFixture::Engine::cocos3);
    ForeignProjectLock holder(ws.project, QStringLiteral("SDK 模板工程更新"));
    ASSERT_TRUE(holder.isHeld());
    // The running update's download folder beside the project.
    writeFile(ws.dir.file(".template_updater_tmp/template.zip"), "half a download");
    const auto before = treeDigest(ws.dir.path());

    Page page;
    ASSERT_TRUE(page.run(ws.project));
    EXPECT_FALSE(page.succeeded);
    EXPECT_TRUE(page.last().message.startsWith(QStringLiteral("执行失败：工程正被“SDK 模板工程更新”（进程 ")
                                               + QString::number(holder.pid())))
        << page.last().message.toStdString();
    EXPECT_TRUE(page.last().message.endsWith(QStringLiteral("使用，请等它结束后再试：") + QFileInfo(ws.project).canonicalFilePath()));
    EXPECT_EQ(treeDigest(ws.dir.path()), before);
    EXPECT_TRUE(backend.requests().isEmpty());
    EXPECT_FALSE(ExecutionState::shared().isRunning());
    EXPECT_TRUE(page.model.canStart());
}

TEST(SdkUpdateFlow, MissingProductFileFailsBeforeAnyBackendRequest)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    IosWorkspace ws(XcodeProjectFixture::Engine::cocos3);
    QFile::remove(ws.project + "/ios/ProductIOS.mm");
    Page page;
    ASSERT_TRUE(page.run(ws.project));
    EXPECT_FALSE(page.succeeded);
    EXPECT_EQ(page.last().message, QStringLiteral("执行失败：未找到 ProductIOS.mm：") + ws.project + "/ios/ProductIOS.mm");
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST(SdkUpdateFlow, IosUnityProjectMergesLibrariesAndStillRunsTheCocosRestoreForGameResources)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    IosWorkspace ws(XcodeProjectFixture::Engine::unity);
    writeFile(ws.project + "/Libraries/GameOwn.cpp", "the game's own library source");
    writeFile(ws.project + "/game_resources/assets/main.bin", "encrypted");
    TemplateArchiveBuilder sdk = newerTemplate(TemplateKind::iosUnity);
    TempDir archives;
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file("t.tar.gz"), ArchiveFormat::tarGz)),
                        QStringLiteral("t.tar.gz"));
    serveDecodeLibrary(backend);
    Page page;
    ASSERT_TRUE(page.run(ws.project)) << messages(page.model.logger()).join('\n').toStdString();
    const QStringList log = messages(page.model.logger());
    EXPECT_TRUE(log.contains("已识别工程类型：iOS - Unity"));
    EXPECT_TRUE(log.contains("模板接口未下发引擎版本"));
    EXPECT_TRUE(log.contains("模板接口未下发引擎版本，跳过版本对比"));
    // The incremental root: the template's files arrive, the game's own stay.
    EXPECT_EQ(readFile(ws.project + "/Libraries/GameOwn.cpp"), QByteArray("the game's own library source"));
    EXPECT_FALSE(sdk.incrementalRoot().isEmpty());
    for (const QString& path : sdk.files().keys()) {
        if (path.startsWith(sdk.incrementalRoot() + QLatin1Char('/'))) {
            EXPECT_EQ(readFile(ws.project + QLatin1Char('/') + path), sdk.file(path)) << path.toStdString();
        }
    }
    // The restore step runs for any iOS project with game_resources. A Unity project has no Cocos
    // entry source, so the decryption hook cannot go in and the job says so; the template update
    // itself stays done and the backup is there.
    EXPECT_TRUE(log.contains("已检测到 game_resources，开始执行 Cocos 解密恢复（3.x.x）"));
    EXPECT_TRUE(readFile(ws.pbxproj()).contains("game_resources in Resources"));
    EXPECT_EQ(page.last().level, LogLevel::error);
    EXPECT_TRUE(page.last().message.startsWith(QStringLiteral("执行失败："))) << page.last().message.toStdString();
    EXPECT_EQ(ws.backups().size(), 1);
}

TEST(SdkUpdateFlow, AndroidProjectKeepsItsAssetPacksAndNeverAsksAboutVersions)
{
    DevBackend backend;
    ASSERT_TRUE(backend.isRunning());
    TempDir dir;
    const QString project = TemplateProjectBuilder::android(dir.file("Game")).zeqId(kZeqId).dlBuildId(kBuildId).build();
    writeFile(project + "/build.gradle", "plugins { id 'com.android.application' }\nandroid {\n    assetPacks = [':pack_a']\n    compileSdk 34\n}\n");
    writeFile(project + "/settings.gradle", "include ':app'\ninclude ':pack_a'\n");
    TemplateArchiveBuilder sdk(TemplateKind::android, QStringLiteral("3.1.0"));
    sdk.setIdentity(kZeqId, kBuildId);
    TempDir archives;
    backend.putTemplate(kZeqId, kBuildId, readFile(sdk.writeArchive(archives.file("a.zip"), ArchiveFormat::zip)),
                        QStringLiteral("a.zip"), QStringLiteral("3.9.9"));

    Page page;
    bool asked = false;
    QObject::connect(&page.model, &SdkUpdatePageModel::engineVersionMismatchChanged, [&] { asked = true; });
    ASSERT_TRUE(page.run(project)) << messages(page.model.logger()).join('\n').toStdString();
    ASSERT_TRUE(page.succeeded) << messages(page.model.logger()).join('\n').toStdString();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(messages(page.model.logger()).contains("已识别工程类型：Android"));
    EXPECT_TRUE(QString::fromUtf8(readFile(project + "/build.gradle")).contains("assetPacks = [':pack_a']"));
    const QByteArray settings = readFile(project + "/settings.gradle");
    EXPECT_TRUE(settings.contains("include ':app'"));
    EXPECT_TRUE(settings.contains("':pack_a'"));
    EXPECT_FALSE(QFileInfo::exists(dir.file(".template_updater_tmp")));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("Game_backup_*")}, QDir::Dirs).size(), 1);
}
