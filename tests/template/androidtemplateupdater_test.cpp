/*
 * Runs AndroidTemplateUpdater against an older Android project built in a temporary folder, with
 * template archives from TemplateArchiveBuilder served through LocalDownloader. Full runs check
 * the exact log sequence read back through linesOf, the sibling backup, which of the game's files
 * stay, go or are replaced, and what remains in the work folder. The static text helpers are
 * checked apart with tables of inputs and expected results. Failing runs go through describe,
 * which turns the thrown error into its description and code, and the link and archive cases
 * compare tree digests from before and after to show that nothing changed.
 */
#include "template/AndroidTemplateUpdater.h"

#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/TempSDKManager.h"

#include "support/LocalDownloader.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// assetPacks spreads over two lines with both quote styles; detectAssetPacks must return it as one
// block with two module names.
const char* kGameGradle =
    "apply plugin: 'com.android.application'\n"
    "\n"
    "android {\n"
    "    namespace \"com.studio.game\"\n"
    "    assetPacks = [':pack_a',\n"
    "                  \":pack_b\"]\n"
    "    defaultConfig { versionName \"1.0\" }\n"
    "}\n";

// An older Android template project named "Game" inside its own parent folder.
struct AndroidProject {
    // Declared before root and outside, which are built from it; members are initialised in
    // declaration order.
    TempDir dir;
    // The project sits inside "parent" so its backup, a sibling, lands in a folder the tests can
    // list.
    QString root = dir.mkdir(QStringLiteral("parent/Game"));
    QString outside = dir.mkdir(QStringLiteral("outside"));

    AndroidProject()
    {
        write("AndroidManifest.xml", "<manifest package=\"com.studio.game\"/>\n");
        write("build.gradle", kGameGradle);
        // Includes :pack_a but not :pack_b, so a run has exactly one include to put back.
        write("settings.gradle", "include ':app'\ninclude ':pack_a'\n");
        write("libs/SDK-release.aar", "old aar");
        // Engine libraries of the game that the full run expects to find unchanged afterwards.
        write("libs/arm64-v8a/libgame.so", "game's own engine");
        write("libs/armeabi-v7a/libgame.so", "game's own engine v7");
        // The full run expects 12345.json to be removed, while ad.json and 0012.JSON, with its
        // upper-case suffix, stay.
        write("assets/12345.json", "old ad config");
        write("assets/ad.json", "game ad settings");
        write("assets/0012.JSON", "upper-case suffix");
        write("assets/game/level1.dat", "level");
        write("src/com/studio/game/Game.java", "class Game {}");
    }
    QString write(const char* relative, const char* text) const { return dir.write(QStringLiteral("parent/Game/") + QLatin1String(relative), text); }
    QString path(const char* relative) const { return root + QLatin1Char('/') + QLatin1String(relative); }
    // The folder the updater unpacks into for this project; the full run expects only the unpacked
    // template left there.
    QString work() const { return TempSDKManager::temporaryFolder(root); }
};

// A log entry cut down to the fields the tests compare; operator== lets EXPECT_EQ compare whole
// lists of lines.
struct Line {
    LogLevel level;
    QString stage;
    QString message;
    bool operator==(const Line& o) const { return level == o.level && stage == o.stage && message == o.message; }
};

// gtest finds PrintTo by argument lookup, so a failed list comparison prints each line as "[level
// stage] message".
void PrintTo(const Line& l, std::ostream* os) { *os << "[" << int(l.level) << " " << l.stage.toStdString() << "] " << l.message.toStdString(); }

QList<Line> linesOf(Logger& logger)
{
    logger.sync();
    QList<Line> lines;
    for (const LogEntry& e : logger.logs())
        lines.append({e.level, e.stage, e.message});
    return lines;
}

// DomainError is caught first so its code can be reported; any other Error leaves *code untouched.
// When nothing throws the result is "<no error>", which matches no expected description.
QString describe(const std::function<void()>& fn, int* code = nullptr)
{
    try {
        fn();
    } catch (const DomainError& e) {
        if (code)
            *code = e.code();
        return e.description();
    } catch (const Error& e) {
        return e.description();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(AndroidTemplateUpdater, FullRunRestoresAssetPacksAndKeepsTheGamesFiles)
{
    AndroidProject project;
    // Taken before the run so the backup can be compared with the project as it was.
    const auto original = treeDigest(project.root);
    TemplateArchiveBuilder builder(TemplateKind::android, QStringLiteral("3.1.0"));
    const QString archive = builder.writeArchive(project.dir.file(QStringLiteral("served/android.zip")), ArchiveFormat::zip);

    LocalDownloader downloader;
    AndroidTemplateUpdater updater(downloader);
    Logger logger;
    updater.run(project.root, QUrl::fromLocalFile(archive), logger);

    // The log, entry by entry.
    const QList<Line> lines = linesOf(logger);
    ASSERT_GE(lines.size(), 5);
    const QString backupLine = lines[3].message;
    // The backup folder's path follows a five-character prefix, checked here before mid(5) cuts it
    // off.
    ASSERT_TRUE(backupLine.startsWith(QStringLiteral("备份完成：")));
    const QString backup = backupLine.mid(5);
    // Megabytes with one decimal, as the progress line shows them: a 524288-byte archive gives
    // "0.5".
    const QString archiveSize = QString::asprintf("%.1f", double(QFileInfo(archive).size()) / 1048576.0);
    // In this list the sync lines follow the template's top-level entries in name order, and the
    // removed ad config is reported before the assets folder it lies in.
    const QList<Line> expected = {
        {LogLevel::info, QStringLiteral("INIT"), QStringLiteral("开始 Android 模板更新")},
        {LogLevel::info, QStringLiteral("INIT"), QStringLiteral("工程路径：") + project.root},
        {LogLevel::info, QStringLiteral("BACKUP"), QStringLiteral("开始备份工程")},
        {LogLevel::info, QStringLiteral("BACKUP"), backupLine},
        {LogLevel::info, QStringLiteral("ASSET-PACK"), QStringLiteral("检测到 AAB 分包配置：:pack_a, :pack_b")},
        // The download line, rewritten in place by the last progress report.
        {LogLevel::info, QStringLiteral("SDK"), QStringLiteral("⬇️ 模板工程下载中 ") + archiveSize + QStringLiteral(" / ") + archiveSize + QStringLiteral(" MB (100%)")},
        {LogLevel::info, QStringLiteral("SDK"), QStringLiteral("✅ 模板工程下载完成，开始同步文件")},
        {LogLevel::null, QString(), QStringLiteral("\n========== 开始同步 Android 文件 ==========")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：AndroidManifest.xml")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("已删除旧广告配置：assets/12345.json")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 资源已同步：assets")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：build.gradle")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：gradle")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：gradle.properties")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 库文件已同步：libs/SDK-release.aar")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 引擎库已增量同步：libs/arm64-v8a")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 引擎库已增量同步：libs/armeabi-v7a")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 库文件已同步：libs/zeq-extra.jar")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：res")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：settings.gradle")},
        {LogLevel::info, QStringLiteral("SYNC"), QStringLiteral("Android 文件已同步：src")},
        {LogLevel::info, QStringLiteral("ASSET-PACK"), QStringLiteral("已恢复 build.gradle 中的 assetPacks 配置")},
        {LogLevel::info, QStringLiteral("ASSET-PACK"), QStringLiteral("已补回 settings.gradle 缺失的 include: :pack_a, :pack_b")},
        {LogLevel::info, QStringLiteral("ASSET-PACK"), QStringLiteral("AAB 分包配置保护完成")},
        {LogLevel::info, QStringLiteral("DONE"), QStringLiteral("🎉🎉🎉 Android 模板工程更新完成 🎉🎉🎉")},
    };
    EXPECT_EQ(lines, expected);

    // The backup is a sibling holding the project as it was.
    EXPECT_EQ(QFileInfo(backup).absolutePath(), project.dir.file(QStringLiteral("parent")));
    // The backup must match the digest taken before the run, file by file.
    EXPECT_EQ(treeDigest(backup), original);

    // Assets: the numeric ad configuration goes, the template's arrives, the rest stays.
    EXPECT_FALSE(QFileInfo::exists(project.path("assets/12345.json")));
    EXPECT_EQ(readFile(project.path("assets/ad.json")), QByteArray("game ad settings"));
    EXPECT_EQ(readFile(project.path("assets/0012.JSON")), QByteArray("upper-case suffix"));
    // The template's own numeric ad config arrives in place of the removed one.
    EXPECT_EQ(readFile(project.path("assets/67890.json")), builder.file(QStringLiteral("assets/67890.json")));
    EXPECT_TRUE(QFileInfo::exists(project.path("assets/game/level1.dat")));
    EXPECT_FALSE(QFileInfo::exists(project.path("assets/.template_marker")));  // hidden entries are not copied
    EXPECT_FALSE(QFileInfo::exists(project.path(".gitignore")));

    // Libraries: engine builds of the game stay, missing ones are added, others are replaced.
    EXPECT_EQ(readFile(project.path("libs/arm64-v8a/libgame.so")), QByteArray("game's own engine"));
    EXPECT_EQ(readFile(project.path("libs/armeabi-v7a/libgame.so")), QByteArray("game's own engine v7"));
    // An engine folder of the game gains the template's library without losing its own.
    EXPECT_EQ(readFile(project.path("libs/arm64-v8a/libzeqnew.so")), builder.file(QStringLiteral("libs/arm64-v8a/libzeqnew.so")));
    EXPECT_EQ(readFile(project.path("libs/SDK-release.aar")), builder.file(QStringLiteral("libs/SDK-release.aar")));
    EXPECT_TRUE(QFileInfo::exists(project.path("src/com/studio/game/Game.java")));

    // build.gradle is the template's with the game's block below "android {", four spaces in.
    const QString gradle = QString::fromUtf8(readFile(project.path("build.gradle")));
    // The detected block already has four spaces of common indentation, so reindenting leaves it
    // as written in kGameGradle, placed above the template's namespace line.
    EXPECT_TRUE(gradle.contains(QStringLiteral("android {\n    assetPacks = [':pack_a',\n                  \":pack_b\"]\n    namespace \"com.zeq.template\"")))
        << qPrintable(gradle);
    // Only :pack_b, the missing one, is appended after the game's includes.
    EXPECT_EQ(readFile(project.path("settings.gradle")), QByteArray("include ':app'\ninclude ':pack_a'\ninclude ':pack_b'\n"));

    // The archive is gone from the work folder; the unpacked template stays for the job to remove.
    EXPECT_EQ(QDir(project.work()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("SDKTemplate")});
}

TEST(AndroidTemplateUpdater, WithoutAssetPacksNothingIsRestored)
{
    AndroidProject project;
    // A build.gradle without assetPacks, so no ASSET-PACK line may appear.
    project.write("build.gradle", "android {\n    namespace \"com.studio.game\"\n}\n");
    TemplateArchiveBuilder builder(TemplateKind::android);
    // With an empty top folder the manifest is expected directly in the work folder, as checked
    // further down.
    builder.setTopFolder(QString());
    builder.setFile(QStringLiteral("settings.gradle"), "rootProject.name = 'T'\ninclude ':app'");
    const QString archive = builder.writeArchive(project.dir.file(QStringLiteral("served/Android.TAR.GZ")), ArchiveFormat::tarGz);

    LocalDownloader downloader;
    // Without an announced length no progress report replaces the start-of-download line.
    downloader.announceLength = false;
    AndroidTemplateUpdater updater(downloader);
    Logger logger;
    updater.run(project.root, QUrl::fromLocalFile(archive), logger);

    for (const Line& line : linesOf(logger))
        EXPECT_NE(line.stage, QStringLiteral("ASSET-PACK")) << qPrintable(line.message);
    // Without a length the download line stays as it was.
    bool sawDownloadLine = false;
    for (const Line& line : linesOf(logger))
        sawDownloadLine |= line.message == QStringLiteral("⬇️ 开始下载模板工程...");
    EXPECT_TRUE(sawDownloadLine);
    // No packs means the template's settings.gradle arrives as it is, with no final line break
    // added.
    EXPECT_EQ(readFile(project.path("settings.gradle")), QByteArray("rootProject.name = 'T'\ninclude ':app'"));
    EXPECT_EQ(readFile(project.path("build.gradle")), builder.file(QStringLiteral("build.gradle")));
    // The upper-case .TAR.GZ address was stored as android_sdk.tar.gz and unpacked with tar.
    EXPECT_EQ(downloader.requested().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(project.work() + QStringLiteral("/AndroidManifest.xml")));
    // ".TAR.GZ" in capitals still maps to android_sdk.tar.gz.
    EXPECT_EQ(AndroidTemplateUpdater::archiveFileName(QUrl(QStringLiteral("https://cdn.example.com/a/Android.TAR.GZ"))),
              QStringLiteral("android_sdk.tar.gz"));
}

TEST(AndroidTemplateUpdater, MarkerLineAndMissingAnchors)
{
    // The block has no indentation of its own, so each result shows the indentation
    // restoreAssetPacks chose: the marker's "\t" in the first case, and in the second the android
    // line's two spaces plus four.
    const QString block = QStringLiteral("assetPacks = [':pack_a']\n");
    const struct {
        const char* name;
        QString gradle;
        std::optional<QString> expected;
    } cases[] = {
        {"marker keeps its indentation and stays below the block",
         QStringLiteral("android {\n  compileSdk 34\n\t/**android**/  \n}\n"),
         QStringLiteral("android {\n  compileSdk 34\n\tassetPacks = [':pack_a']\n\t/**android**/  \n}\n")},
        {"android line gets four more spaces",
         QStringLiteral("  android {  // app\n}\n"),
         QStringLiteral("  android {  // app\n      assetPacks = [':pack_a']\n}\n")},
        {"an existing block of the template does not stop the restore",
         QStringLiteral("android {\n    assetPacks = [':template_pack']\n}\n"),
         QStringLiteral("android {\n    assetPacks = [':pack_a']\n    assetPacks = [':template_pack']\n}\n")},
        {"windows line breaks are kept",
         QStringLiteral("android {\r\n}\r\n"),
         QStringLiteral("android {\r\n    assetPacks = [':pack_a']\r\n}\r\n")},
        {"no anchor", QStringLiteral("plugins { id 'x' }\n"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AndroidTemplateUpdater::restoreAssetPacks(c.gradle, block), c.expected) << c.name;

    // Re-indentation drops blank lines and the common indentation, and trims line ends.
    EXPECT_EQ(AndroidTemplateUpdater::reindent(QStringLiteral("\t  assetPacks = [\r\n\r\n\t    ':a'  \r\t  ]\n"), QStringLiteral("  "),
                                               QStringLiteral("\n")),
              QStringLiteral("  assetPacks = [\n    ':a'\n  ]\n"));

    // Skipped restorations are warnings, and the includes are still put back.
    AndroidProject project;
    TemplateArchiveBuilder builder(TemplateKind::android);
    // A template build.gradle without an android block and an empty settings.gradle: the restore
    // is skipped with a warning, and all three includes, :app first, are missing and appended.
    builder.setFile(QStringLiteral("build.gradle"), "plugins { id 'com.android.application' }\n");
    builder.setFile(QStringLiteral("settings.gradle"), "");
    const QString archive = builder.writeArchive(project.dir.file(QStringLiteral("served/a.tgz")), ArchiveFormat::tarGz);
    LocalDownloader downloader;
    AndroidTemplateUpdater updater(downloader);
    Logger logger;
    updater.run(project.root, QUrl::fromLocalFile(archive), logger);
    const QList<Line> lines = linesOf(logger);
    // Only the last four lines are compared; the earlier ones are covered by the full run.
    const QList<Line> tail = lines.mid(lines.size() - 4);
    const QList<Line> expectedTail = {
        {LogLevel::warn, QStringLiteral("ASSET-PACK"), QStringLiteral("build.gradle 未找到 android {}，跳过 assetPacks 恢复")},
        {LogLevel::info, QStringLiteral("ASSET-PACK"), QStringLiteral("已补回 settings.gradle 缺失的 include: :app, :pack_a, :pack_b")},
        {LogLevel::info, QStringLiteral("ASSET-PACK"), QStringLiteral("AAB 分包配置保护完成")},
        {LogLevel::info, QStringLiteral("DONE"), QStringLiteral("🎉🎉🎉 Android 模板工程更新完成 🎉🎉🎉")},
    };
    EXPECT_EQ(tail, expectedTail);
    EXPECT_EQ(readFile(project.path("settings.gradle")), QByteArray("include ':app'\ninclude ':pack_a'\ninclude ':pack_b'\n"));
}

TEST(AndroidTemplateUpdater, AssetPackDetectionAndIncludes)
{
    const auto packs = AndroidTemplateUpdater::detectAssetPacks(QString::fromUtf8(kGameGradle));
    ASSERT_TRUE(packs.has_value());
    // The block keeps both lines with their original indentation; the names keep their order
    // whichever quotes they use.
    EXPECT_EQ(packs->block, QStringLiteral("    assetPacks = [':pack_a',\n                  \":pack_b\"]\n"));
    EXPECT_EQ(packs->modules, (QStringList{QStringLiteral(":pack_a"), QStringLiteral(":pack_b")}));
    // A commented mention is not a block.
    EXPECT_FALSE(AndroidTemplateUpdater::detectAssetPacks(QStringLiteral("android {\n  // assetPacks are off\n}\n")).has_value());
    // An empty list is still a detected block, with no modules.
    const auto unnamed = AndroidTemplateUpdater::detectAssetPacks(QStringLiteral("assetPacks = []\n"));
    ASSERT_TRUE(unnamed.has_value());
    EXPECT_TRUE(unnamed->modules.isEmpty());

    // :pack_a appears twice, yet every expected list holds it once, in first-seen order, so
    // duplicates are reported once.
    const QStringList packsAB{QStringLiteral(":pack_a"), QStringLiteral(":app"), QStringLiteral(":pack_b"), QStringLiteral(":pack_a")};
    const struct {
        const char* name;
        QString settings;
        QStringList missing;
        QString result;
    } cases[] = {
        {"only app included", QStringLiteral("include ':app'\n"), {QStringLiteral(":pack_a"), QStringLiteral(":pack_b")},
         QStringLiteral("include ':app'\ninclude ':pack_a'\ninclude ':pack_b'\n")},
        {"commented include does not count, crlf and no final break",
         QStringLiteral("include ':app', \":pack_b\"\r\n// include ':pack_a'"), {QStringLiteral(":pack_a")},
         QStringLiteral("include ':app', \":pack_b\"\r\n// include ':pack_a'\r\ninclude ':pack_a'\r\n")},
        {"empty file", QString(), {QStringLiteral(":app"), QStringLiteral(":pack_a"), QStringLiteral(":pack_b")},
         QStringLiteral("include ':app'\ninclude ':pack_a'\ninclude ':pack_b'\n")},
        {"all present", QStringLiteral("  include ':pack_b'\ninclude(':app', ':pack_a')\n"), {}, QString()},
    };
    // In these cases a double-quoted name counts, several names on one include line count, and
    // include(...) with leading spaces counts; a commented include does not.
    for (const auto& c : cases) {
        const QStringList missing = AndroidTemplateUpdater::missingIncludes(c.settings, packsAB);
        EXPECT_EQ(missing, c.missing) << c.name;
        // appendIncludes keeps the file's line breaks and adds one before appending when the file
        // lacks a final break; it is only checked when something is missing.
        if (!missing.isEmpty()) {
            EXPECT_EQ(AndroidTemplateUpdater::appendIncludes(c.settings, missing), c.result) << c.name;
        }
    }
}

TEST(AndroidTemplateUpdater, Errors)
{
    TempDir served;
    TemplateArchiveBuilder good(TemplateKind::android);
    // Cutting 100 bytes from the end removes the part of a zip that lists its entries, so
    // unpacking must fail.
    const QByteArray zip = readFile(good.writeArchive(served.file(QStringLiteral("t.zip")), ArchiveFormat::zip));
    TemplateArchiveBuilder deep(TemplateKind::android);
    // Two folder levels above the manifest, which the updater rejects as a bad structure.
    deep.setTopFolder(QStringLiteral("outer/inner"));
    const QByteArray deepZip = readFile(deep.writeArchive(served.file(QStringLiteral("deep.zip")), ArchiveFormat::zip));

    const struct {
        const char* name;
        const char* url;
        QByteArray body;
        int code;
        QString description;
    } cases[] = {
        {"rar", "https://cdn.example.com/t.rar", zip, -6, QStringLiteral("不支持的 Android 模板压缩格式：rar")},
        {"truncated zip", "https://cdn.example.com/t.zip", zip.left(zip.size() - 100), -4, QStringLiteral("Android 模板解压失败（zip）")},
        {"html as tgz", "https://cdn.example.com/t.tgz", QByteArray("<html>404</html>"), -5, QStringLiteral("Android 模板解压失败（tgz）")},
        {"manifest two levels down", "https://cdn.example.com/t.zip", deepZip, -7,
         QStringLiteral("Android 模板结构不合法（缺少 AndroidManifest.xml）")},
    };
    for (const auto& c : cases) {
        AndroidProject project;
        LocalDownloader downloader;
        // body replaces the served bytes, so each URL only chooses the format by its suffix.
        downloader.body = c.body;
        AndroidTemplateUpdater updater(downloader);
        Logger logger;
        int code = 0;
        // Each case uses a fresh project, so one failure cannot change the next case's starting
        // point.
        EXPECT_EQ(describe([&] { updater.run(project.root, QUrl(QString::fromLatin1(c.url)), logger); }, &code), c.description) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }

    // Before anything is touched: the project folder and its manifest.
    AndroidProject project;
    LocalDownloader downloader;
    AndroidTemplateUpdater updater(downloader);
    Logger logger;
    int code = 0;
    // A missing project folder fails with -1 and a missing manifest with -2, both before any
    // download is requested.
    EXPECT_EQ(describe([&] { updater.run(project.dir.file(QStringLiteral("parent/Nope")), QUrl(QStringLiteral("https://x/t.zip")), logger); }, &code),
              QStringLiteral("工程目录不存在"));
    EXPECT_EQ(code, -1);
    QFile::remove(project.path("AndroidManifest.xml"));
    EXPECT_EQ(describe([&] { updater.run(project.root, QUrl(QStringLiteral("https://x/t.zip")), logger); }, &code),
              QStringLiteral("未找到 AndroidManifest.xml：") + project.path("AndroidManifest.xml"));
    EXPECT_EQ(code, -2);
    EXPECT_TRUE(downloader.requested().isEmpty());
}

// A link to a folder inside the project is merged into, as any folder would be.
TEST(AndroidTemplateUpdater, LinksInsideTheProjectAreFollowed)
{
    AndroidProject project;
    // libs/arm64-v8a becomes a relative link that resolves inside the project, to
    // jniLibs/arm64-v8a.
    FileOps::removeAll(project.path("libs/arm64-v8a"));
    project.write("jniLibs/arm64-v8a/libgame.so", "game's engine behind a link");
    ASSERT_EQ(::symlink("../jniLibs/arm64-v8a", QFile::encodeName(project.path("libs/arm64-v8a")).constData()), 0);

    TemplateArchiveBuilder builder(TemplateKind::android);
    const QString archive = builder.writeArchive(project.dir.file(QStringLiteral("served/t.zip")), ArchiveFormat::zip);
    LocalDownloader downloader;
    AndroidTemplateUpdater updater(downloader);
    Logger logger;
    updater.run(project.root, QUrl::fromLocalFile(archive), logger);

    // The link itself is kept, and the template's library is written through it into the folder it
    // points to.
    EXPECT_TRUE(FileOps::isSymLink(project.path("libs/arm64-v8a")));
    EXPECT_EQ(readFile(project.path("jniLibs/arm64-v8a/libgame.so")), QByteArray("game's engine behind a link"));
    EXPECT_TRUE(QFileInfo::exists(project.path("jniLibs/arm64-v8a/libzeqnew.so")));
}

// A game may keep a folder as a link to a shared place outside the project. Replacing the link
// would detach the game's files and writing through it would change files the backup does not
// hold: the update refuses before its first change and names the folder.
TEST(AndroidTemplateUpdater, LinksLeavingTheProjectRefuseBeforeAnyChange)
{
    const struct {
        const char* folder;       // the project folder that is a link
        const char* target;       // where it points, relative to the link's folder ("" = outside folder)
    } cases[] = {
        {"assets", ""},
        {"libs/arm64-v8a", ""},
        {"src", ""},
        {"libs", ""},
        {"assets", "../no-such-folder"},   // dangling: it could lead anywhere
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " -> " + (*c.target ? c.target : "outside"));
        // Each case builds a fresh project so one refused run cannot leave state for the next.
        AndroidProject project;
        const QString link = project.path(c.folder);
        FileOps::removeAll(link);
        // A file outside gives its digest something to change if a write went through the link.
        writeFile(project.outside + QStringLiteral("/level1.dat"), "the game's own level");
        const QByteArray target = *c.target ? QByteArray(c.target) : QFile::encodeName(project.outside);
        ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(link).constData()), 0);
        // Digests and the listing are taken after the link exists, so any change the run makes
        // shows as a difference.
        const auto projectBefore = treeDigest(project.root);
        const QStringList listingBefore = listTree(project.root);
        const auto outsideBefore = treeDigest(project.outside);

        TemplateArchiveBuilder builder(TemplateKind::android);
        const QString archive = builder.writeArchive(project.dir.file(QStringLiteral("served/t.zip")), ArchiveFormat::zip);
        LocalDownloader downloader;
        AndroidTemplateUpdater updater(downloader);
        Logger logger;
        EXPECT_EQ(describe([&] { updater.run(project.root, QUrl::fromLocalFile(archive), logger); }),
                  QStringLiteral("拒绝写入工程目录之外的位置（符号链接指向工程外）：") + link);

        EXPECT_TRUE(FileOps::isSymLink(link));
        EXPECT_EQ(treeDigest(project.root), projectBefore);
        EXPECT_EQ(listTree(project.root), listingBefore);
        EXPECT_EQ(treeDigest(project.outside), outsideBefore);
        // The backup is a sibling in "parent", so it does not change the project digest.
        const QStringList backups = QDir(project.dir.file(QStringLiteral("parent"))).entryList({QStringLiteral("Game_backup_*")}, QDir::Dirs);
        EXPECT_EQ(backups.size(), 1) << "the backup made before the download stays";
        // No completion line may appear in a refused run.
        for (const Line& line : linesOf(logger))
            EXPECT_FALSE(line.message.contains(QStringLiteral("更新完成"))) << line.message.toStdString();
    }
}

TEST(AndroidTemplateUpdater, HostileArchiveWritesNothingOutside)
{
    AndroidProject project;
    const QString archive = project.dir.file(QStringLiteral("served/t.tar.gz"));
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QProcess python;
    // The archive holds the manifest, then "T/assets" as a link to the outside folder, then a file
    // under "T/assets" that would land outside if the link were followed.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, tarfile, io
with tarfile.open(sys.argv[1], 'w:gz') as t:
    m = tarfile.TarInfo('T/AndroidManifest.xml'); m.size = 3; t.addfile(m, io.BytesIO(b'<m>'))
    l = tarfile.TarInfo('T/assets'); l.type = tarfile.SYMTYPE; l.linkname = sys.argv[2]; t.addfile(l)
    e = tarfile.TarInfo('T/assets/evil.json'); e.size = 4; t.addfile(e, io.BytesIO(b'evil'))
)PY"), archive, project.outside});
    // Allows the child process up to 30 seconds to write the archive.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().constData();

    const auto projectBefore = treeDigest(project.root);
    LocalDownloader downloader;
    AndroidTemplateUpdater updater(downloader);
    Logger logger;
    int code = 0;
    // The run fails while unpacking, with the tgz code -5, before any sync step.
    EXPECT_EQ(describe([&] { updater.run(project.root, QUrl::fromLocalFile(archive), logger); }, &code),
              QStringLiteral("Android 模板解压失败（tgz）"));
    EXPECT_EQ(code, -5);
    // The outside folder stays empty and the project is unchanged.
    EXPECT_TRUE(listTree(project.outside).isEmpty());
    EXPECT_EQ(treeDigest(project.root), projectBefore);
}
