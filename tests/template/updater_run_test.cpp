/*
 * Tests TemplateUpdater::run on real project folders: engine detection, backup, download of a
 * local archive, file synchronisation and change analysis, ending in an UpdateContext.
 * runOnWorkerThread runs the updater on a worker as the job does, while the test thread keeps
 * processing events, and rethrows any failure. Each test builds a project with
 * TemplateProjectBuilder, an archive with TemplateArchiveBuilder and then checks the files, the
 * backup, the folders beside the project, the downloader's requests and progress, and the exact
 * log lines. Error cases check both the error codes and that nothing beside the project was
 * created before the failure.
 */
#include "template/TemplateUpdater.h"

#include "core/Error.h"
#include "core/Job.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"
#include "support/LocalDownloader.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Entries with a stage become "[STAGE] message"; entries without one keep the bare message.
QStringList logLines(const Logger& logger)
{
    QStringList lines;
    for (const LogEntry& entry : logger.logs())
        lines << (entry.stage.isEmpty() ? entry.message : QLatin1Char('[') + entry.stage + QStringLiteral("] ") + entry.message);
    return lines;
}

// Runs the updater on a worker thread, as the job does, while this (the logger's) thread keeps
// processing events. Rethrows the run's error.
UpdateContext runOnWorkerThread(TemplateUpdater& updater, Logger& logger, const QString& project, const QUrl& url)
{
    UpdateContext context;
    bool done = false;
    std::exception_ptr error;
    // The worker fills context and the finish callback records any exception; both are read only
    // after done is seen and the logger has been synced.
    runOnWorker(
        &logger, [&] { context = updater.run(ProjectReader::read(project), url); },
        [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    // Waits up to 60 seconds while processing events on this thread.
    EXPECT_TRUE(spinUntil([&] { return done; }, 60000));
    logger.sync();
    if (error)
        std::rethrow_exception(error);
    return context;
}

// Lists everything in the project's parent, hidden entries included and sorted by name, so a
// backup or hidden work folder created beside the project shows up.
QStringList siblingsOf(const QString& project)
{
    QDir parent = QFileInfo(project).dir();
    return parent.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Members are destroyed in reverse order, so the parent TempDir outlives everything else in the
// fixture.
struct RunFixture {
    TempDir parent;
    QString project;
    QString archive;
    LocalDownloader downloader;
    Logger logger;
};

} // namespace

TEST(TemplateUpdaterRun, CocosProjectFromTarGz)
{
    RunFixture f;
    f.project = TemplateProjectBuilder::iosCocos3(f.parent.file(QStringLiteral("Game"))).build();
    // An older file in a stale SDK folder, a game file inside a managed root and a game tool in
    // Tools, each checked after the update.
    writeFile(f.project + QStringLiteral("/KOVSDKCallBack/CallBack.m"), "old callback");
    writeFile(f.project + QStringLiteral("/Classes/LocalOnly.cpp"), "a game file inside a managed root");
    writeFile(f.project + QStringLiteral("/Tools/mine.sh"), "the game's tool");
    const QByteArray projectMain = readFile(f.project + QStringLiteral("/Resources/src/application.js"));
    const auto original = treeDigest(f.project);

    TemplateArchiveBuilder sdk(TemplateKind::iosCocos, QStringLiteral("3.1.0"));
    TempDir archives;
    const QString archive = sdk.writeArchive(archives.file(QStringLiteral("template.tar.gz")), ArchiveFormat::tarGz);
    // A 1024-byte chunk size makes the downloader report progress several times.
    f.downloader.chunkSize = 1024;  // several progress reports

    TemplateUpdater updater(&f.logger, f.downloader);
    const UpdateContext context = runOnWorkerThread(updater, f.logger, f.project, QUrl::fromLocalFile(archive));

    // The context.
    EXPECT_EQ(context.projectRoot, f.project);
    EXPECT_EQ(context.policy, TemplateProjectPolicy::defaultPolicy(ProjectEngine::cocos));
    // The backup is a sibling of the project named Game_backup_ plus a suffix.
    EXPECT_EQ(QFileInfo(context.backupRoot).absolutePath(), f.parent.path());
    EXPECT_TRUE(QFileInfo(context.backupRoot).fileName().startsWith(QStringLiteral("Game_backup_")));
    // The unpacked template lives in a hidden work folder beside the project.
    EXPECT_EQ(context.sdkRoot, f.parent.file(QStringLiteral(".template_updater_tmp/SDKTemplate")));
    EXPECT_TRUE(context.startTime.isValid());
    EXPECT_LE(context.startTime, context.endTime);
    EXPECT_FALSE(context.impactDiffs.isEmpty());
    // The context's build actions have the size ImpactAnalyzer derives from the same diffs.
    EXPECT_EQ(context.buildActions.size(), ImpactAnalyzer::buildActions(context.impactDiffs).size());

    // The backup holds the project as it was before the first change.
    EXPECT_EQ(treeDigest(context.backupRoot), original);

    // SDK content arrived, stale SDK content left, the game's own content stayed.
    for (const QString& path : sdk.changedManagedFiles())
        EXPECT_EQ(readFile(f.project + QLatin1Char('/') + path), sdk.file(path)) << path.toStdString();
    for (const QString& path : sdk.newSdkPaths())
        EXPECT_TRUE(QFileInfo::exists(f.project + QLatin1Char('/') + path)) << path.toStdString();
    for (const QString& root : sdk.removedManagedRoots())
        EXPECT_FALSE(QFileInfo::exists(f.project + QLatin1Char('/') + root)) << root.toStdString();
    // A game file inside a managed root is gone after the update, unlike the game's own
    // Tools/mine.sh kept beside the template's make_icons.sh.
    EXPECT_FALSE(QFileInfo::exists(f.project + QStringLiteral("/Classes/LocalOnly.cpp")));
    EXPECT_EQ(readFile(f.project + QStringLiteral("/Tools/mine.sh")), QByteArray("the game's tool"));
    EXPECT_TRUE(QFileInfo::exists(f.project + QStringLiteral("/Tools/make_icons.sh")));
    EXPECT_EQ(readFile(f.project + QStringLiteral("/Resources/src/application.js")), projectMain);
    // Project-only paths keep the project's content instead of the template's.
    for (const QString& path : sdk.projectOnlyPaths())
        EXPECT_NE(readFile(f.project + QLatin1Char('/') + path), sdk.file(path)) << path.toStdString();
    for (const QString& path : sdk.filteredPaths())
        EXPECT_FALSE(QFileInfo::exists(f.project + QLatin1Char('/') + path)) << path.toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.project + QStringLiteral("/build")));
    EXPECT_FALSE(QFileInfo::exists(f.project + QStringLiteral("/Tools/build")));
    // The framework's Versions/Current is still a symlink after the synchronisation.
    EXPECT_TRUE(QFileInfo(f.project + QStringLiteral("/ZEQAllLib/ZEQAds.framework/Versions/Current")).isSymLink());

    // The classification saw the new SDK content.
    bool payLinked = false;
    // If the pay xcframework occurred more than once, the last matching action would decide.
    for (const BuildAction& action : context.buildActions) {
        if (action.path == QLatin1String("ZEQAllLib/ZEQPay.xcframework"))
            payLinked = action.phase == BuildPhaseType::linkBinary && action.embed;
    }
    EXPECT_TRUE(payLinked);

    // The log: fixed lines in order, the download line rewritten in place to its final state.
    const QStringList lines = logLines(f.logger);
    const QStringList expectedHead = {
        "[INIT] 开始模板更新",
        "[INIT] 工程路径：" + f.project,
        "[INIT] 已识别引擎类型：Cocos",
        "[BACKUP] 开始备份工程",
        "[BACKUP] 备份完成：" + context.backupRoot,
    };
    // At least ten lines are required before lines[5] to lines[8] are read and the head and tail
    // are compared.
    ASSERT_GE(lines.size(), 10);
    EXPECT_EQ(lines.mid(0, 5), expectedHead);
    // The total is in MB with one decimal: a 1572864-byte archive gives "1.5", shown on both sides
    // of the slash at 100%.
    const QString total = QString::asprintf("%.1f", double(QFileInfo(archive).size()) / 1048576.0);
    EXPECT_EQ(lines[5], "[SDK] ⬇️ 模板工程下载中 " + total + " / " + total + " MB (100%)");
    EXPECT_EQ(lines[6], QStringLiteral("[SDK] ✅ 模板工程下载完成，开始同步文件"));
    EXPECT_EQ(lines[7], QStringLiteral("\n========== 开始同步文件 =========="));
    EXPECT_EQ(lines[8], QStringLiteral("[SYNC] 开始同步 SDK 托管目录（Finder 层）"));
    EXPECT_TRUE(lines.contains(QStringLiteral("[SYNC] 已删除过期 SDK 目录：KOVSDKCallBack")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[SYNC] SDK 文件已同步：GameBridge.mm")));
    const QStringList expectedTail = {
        "[SYNC] 同步 SDK 文件完成",
        "\n========== 开始分析工程变更项 ==========",
        "[DIFF] 发现 " + QString::number(context.impactDiffs.size()) + " 个工程配置变更项",
    };
    // The last three lines are the end of the sync and the analysis header with the diff count.
    EXPECT_EQ(lines.mid(lines.size() - 3), expectedTail);
    // More than one progress report shows the 1024-byte chunks were reported one by one.
    EXPECT_GT(f.downloader.progress().size(), 1);
}

TEST(TemplateUpdaterRun, UnityProjectFromZipMergesLibraries)
{
    RunFixture f;
    f.project = TemplateProjectBuilder::iosUnity(f.parent.file(QStringLiteral("UnityGame"))).build();
    writeFile(f.project + QStringLiteral("/Libraries/Plugins/iOS/ZEQUnityBridge.mm"), "old bridge");
    writeFile(f.project + QStringLiteral("/Libraries/Game/Mine.mm"), "the game's");
    const QByteArray nativeBefore = readFile(f.project + QStringLiteral("/Native/Classes/main.mm"));

    TemplateArchiveBuilder sdk(TemplateKind::iosUnity);
    TempDir archives;
    const QString archive = sdk.writeArchive(archives.file(QStringLiteral("template.zip")), ArchiveFormat::zip);
    f.downloader.announceLength = false;  // no progress reports: the download line stays

    TemplateUpdater updater(&f.logger, f.downloader);
    const UpdateContext context = runOnWorkerThread(updater, f.logger, f.project, QUrl::fromLocalFile(archive));

    EXPECT_EQ(context.policy.engine, ProjectEngine::unity);
    EXPECT_EQ(readFile(f.project + QStringLiteral("/Libraries/Plugins/iOS/ZEQUnityBridge.mm")),
              sdk.file(QStringLiteral("Libraries/Plugins/iOS/ZEQUnityBridge.mm")));
    // The game's file under Libraries survives while the template's bridge file is replaced and a
    // new one is added.
    EXPECT_EQ(readFile(f.project + QStringLiteral("/Libraries/Game/Mine.mm")), QByteArray("the game's"));
    EXPECT_TRUE(QFileInfo::exists(f.project + QStringLiteral("/Libraries/Plugins/iOS/ZEQUnityAds.mm")));
    EXPECT_FALSE(QFileInfo::exists(f.project + QStringLiteral("/Native/NativeConfig.mm")));
    EXPECT_EQ(readFile(f.project + QStringLiteral("/Native/Classes/main.mm")), nativeBefore);

    const QStringList lines = logLines(f.logger);
    // With no length announced there are no progress reports, so the download start line is never
    // rewritten.
    EXPECT_TRUE(lines.contains(QStringLiteral("[SDK] ⬇️ 开始下载模板工程...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("[SYNC] SDK 目录已增量同步：Libraries")));
}

TEST(TemplateUpdaterRun, ErrorsBeforeTheBackup)
{
    // code is the expected DomainError code; a null lastLog means the last log line must equal the
    // second, so nothing was logged after it.
    struct Case {
        const char* name;
        std::function<QString(const QString& parent)> makeProject;
        int code;
        const char* description;
        const char* lastLog;
    };
    const Case cases[] = {
        {"missing folder", [](const QString& parent) { return parent + QStringLiteral("/Missing"); }, -1,
         "工程目录不存在", nullptr},
        {"no Xcode project",
         [](const QString& parent) {
             return TemplateProjectBuilder::iosCocos3(parent + QStringLiteral("/Game")).withoutXcodeProject().build();
         },
         -2, "所选目录中未找到 Xcode 工程（.xcodeproj），请确认选择的是模板工程根目录", "[INIT] 已识别引擎类型：Cocos"},
        {"no engine",
         [](const QString& parent) {
             makeDir(parent + QStringLiteral("/Game/ZEQAllLib"));
             makeDir(parent + QStringLiteral("/Game/Game.xcodeproj"));
             return parent + QStringLiteral("/Game");
         },
         -3, "无法识别工程引擎类型，请确认所选目录是有效的模板工程根目录", nullptr},
        {"both engines' signs",
         [](const QString& parent) {
             const QString root = TemplateProjectBuilder::iosCocos3(parent + QStringLiteral("/Game")).build();
             makeDir(root + QStringLiteral("/Native"));
             return root;
         },
         -3, "无法识别工程引擎类型，请确认所选目录是有效的模板工程根目录", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFixture f;
        f.project = c.makeProject(f.parent.path());
        const QStringList before = siblingsOf(f.project);
        TemplateUpdater updater(&f.logger, f.downloader);
        try {
            // The URL points nowhere; every case must fail before a download is requested.
            updater.run(ProjectReader::read(f.project), QUrl(QStringLiteral("file:///nowhere/sdk.zip")));
            ADD_FAILURE() << "no error";
        } catch (const DomainError& e) {
            EXPECT_EQ(e.domain(), QStringLiteral("TemplateUpdater"));
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.description(), QString::fromUtf8(c.description));
        }
        // Nothing was backed up or downloaded.
        EXPECT_EQ(siblingsOf(f.project), before);
        EXPECT_TRUE(f.downloader.requested().isEmpty());
        const QStringList lines = logLines(f.logger);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[0], QStringLiteral("[INIT] 开始模板更新"));
        // The first line is always the start line; the no Xcode project case must stop right after
        // the engine was recognised.
        EXPECT_EQ(lines.last(), c.lastLog ? QString::fromUtf8(c.lastLog) : lines[1]);
    }
}

TEST(TemplateUpdaterRun, BrokenArchiveFailsAfterACompleteBackup)
{
    RunFixture f;
    f.project = TemplateProjectBuilder::iosCocos2(f.parent.file(QStringLiteral("Game"))).build();
    const auto original = treeDigest(f.project);
    // The downloader serves HTML in place of the archive, so unpacking fails after the backup.
    f.downloader.body = QByteArray("<html>not an archive</html>");
    f.downloader.announceLength = false;

    TemplateUpdater updater(&f.logger, f.downloader);
    try {
        runOnWorkerThread(updater, f.logger, f.project, QUrl(QStringLiteral("https://cdn.example.com/sdk/template.zip")));
        ADD_FAILURE() << "no error";
    } catch (const TempSDKError& e) {
        // The failure is the unzip kind, raised after the download.
        EXPECT_EQ(e.kind(), TempSDKError::Kind::unzipFailed);
    }
    // The project is untouched and its backup complete.
    EXPECT_EQ(treeDigest(f.project), original);
    // Exactly one backup named Game_backup_ plus ten digits exists, with the project's original
    // digest.
    const QStringList backups = siblingsOf(f.project).filter(QRegularExpression(QStringLiteral("^Game_backup_\\d{10}$")));
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(treeDigest(f.parent.file(backups[0])), original);
    // The log ends at the download start line, since no length was announced and unpacking failed.
    EXPECT_EQ(logLines(f.logger).last(), QStringLiteral("[SDK] ⬇️ 开始下载模板工程..."));
}
