#include "adconfig/AdConfigPackage.h"
#include "adconfig/AdConfigUpdateError.h"
#include "adconfig/AdConfigUpdaters.h"
#include "core/Logger.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

QStringList lines(const Logger& logger)
{
    QStringList list;
    for (const LogEntry& e : logger.logs())
        list << (e.stage.isEmpty() ? e.message : QLatin1Char('[') + e.stage + QStringLiteral("] ") + e.message);
    return list;
}

// A workspace folder with the project inside it, so that the work folder beside the project can
// be watched as well.
struct Workspace {
    TempDir dir;
    QString project = dir.mkdir(QStringLiteral("Game"));
    QString temp() const { return dir.file(QStringLiteral(".template_updater_tmp")); }
    QString path(const QString& relative) const { return project + QLatin1Char('/') + relative; }
};

} // namespace

TEST(AdConfigFileName, MatchesTheThreeNameFormsInLowerCase)
{
    const struct {
        const char* name;
        bool isAdConfig;
    } cases[] = {
        {"app.json", true},       {"APP.JSON", true},           {"12.json", true},         {"0.json", true},
        {"adzconfig.json", true}, {"ADZCONFIG_TEST.json", true}, {"adzconfig_a-1.json", true},
        {"adzconfig.txt", false}, {"config.json", false},       {"adzconfig_.json", false}, {"12a.json", false},
        {"x12.json", false},      {"adzconfig_a.b.json", false}, {".json", false},          {"app.json.bak", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AdConfigPackage::isAdConfigFileName(QString::fromLatin1(c.name)), c.isAdConfig) << c.name;
}

TEST(AndroidAdConfigUpdater, ReplacesOnlyAdConfigFilesAndTakesEveryPackageFile)
{
    Workspace ws;
    writeFile(ws.path("AndroidManifest.xml"), "<manifest/>");
    writeFile(ws.path("assets/12.json"), "old");
    writeFile(ws.path("assets/app.json"), "old");
    writeFile(ws.path("assets/ADZCONFIG_TEST.json"), "old");
    writeFile(ws.path("assets/adzconfig.txt"), "keep");
    writeFile(ws.path("assets/config.json"), "keep");
    makeDir(ws.path("assets/adzconfig.json"));
    writeFile(ws.path("assets/adzconfig.json/inner.txt"), "keep");

    const QByteArray package = makeZip({{"adzconfig_main.json", "{\"new\":1}"}, {"5.json", "five"}, {"readme.txt", "hello"}});
    Logger logger;
    AndroidAdConfigUpdater::update(ws.project, package, logger);

    EXPECT_EQ(listTree(ws.path("assets")),
              (QStringList{"5.json", "adzconfig.json", "adzconfig.json/inner.txt", "adzconfig.txt", "adzconfig_main.json", "config.json", "readme.txt"}));
    EXPECT_EQ(readFile(ws.path("assets/adzconfig_main.json")), QByteArray("{\"new\":1}"));
    EXPECT_EQ(readFile(ws.path("assets/readme.txt")), QByteArray("hello"));
    EXPECT_FALSE(QFileInfo::exists(ws.temp()));
    EXPECT_EQ(lines(logger), (QStringList{
                                 "[INIT] 开始 Android 广告配置更新",
                                 "[INIT] 工程路径：" + ws.project,
                                 "[ADZ] 开始解压广告配置包",
                                 "[ADZ] 广告配置包解压完成，共 3 个文件",
                                 "[SYNC] 开始同步 Android 广告配置文件",
                                 "[SYNC] 已删除旧广告配置：assets/12.json",
                                 "[SYNC] 已删除旧广告配置：assets/ADZCONFIG_TEST.json",
                                 "[SYNC] 已删除旧广告配置：assets/app.json",
                                 "[SYNC] 已写入新广告配置：assets/5.json",
                                 "[SYNC] 已写入新广告配置：assets/adzconfig_main.json",
                                 "[SYNC] 已写入新广告配置：assets/readme.txt",
                                 "[DONE] 🎉🎉🎉 Android 广告配置更新完成 🎉🎉🎉",
                             }));
}

TEST(AndroidAdConfigUpdater, FlatAndOneFolderPackagesGiveTheSameResultAndAssetsIsCreated)
{
    for (const bool nested : {false, true}) {
        Workspace ws;
        const QString prefix = nested ? QStringLiteral("pkg/") : QString();
        QList<ZipEntry> entries = {{prefix + "app.json", "a"}, {prefix + "1.json", "b"}};
        if (nested)
            entries.prepend({QStringLiteral("pkg/"), {}});
        Logger logger;
        AndroidAdConfigUpdater::update(ws.project, makeZip(entries), logger);
        EXPECT_EQ(listTree(ws.path("assets")), (QStringList{"1.json", "app.json"})) << nested;
    }
}

TEST(AndroidAdConfigUpdater, BadPackagesFailWithTheirTextsAndLeaveNoWorkFolder)
{
    const struct {
        const char* what;
        QByteArray package;
        const char* error;
    } cases[] = {
        {"two top-level folders", makeZip({{"a/1.json", "x"}, {"b/2.json", "y"}}), "广告配置压缩包结构不合法"},
        {"only a folder of folders", makeZip({{"a/b/1.json", "x"}, {"a/c/2.json", "y"}}), "广告配置压缩包结构不合法"},
        {"empty archive", makeZip({}), "广告配置压缩包解压失败"},
        {"not a zip", QByteArray("definitely not a zip"), "广告配置压缩包解压失败"},
    };
    for (const auto& c : cases) {
        Workspace ws;
        writeFile(ws.path("assets/app.json"), "old");
        Logger logger;
        EXPECT_EQ(test::errorOf([&] { AndroidAdConfigUpdater::update(ws.project, c.package, logger); }), QString::fromUtf8(c.error)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(ws.temp())) << c.what;
        EXPECT_EQ(readFile(ws.path("assets/app.json")), QByteArray("old")) << c.what;
    }
}

TEST(AndroidAdConfigUpdater, MissingProjectFailsBeforeAnythingIsUnpacked)
{
    TempDir dir;
    const QString project = dir.file(QStringLiteral("Nope"));
    Logger logger;
    EXPECT_EQ(test::errorOf([&] { AndroidAdConfigUpdater::update(project, makeZip({{"app.json", "x"}}), logger); }),
              QStringLiteral("工程目录不存在：") + project);
    EXPECT_TRUE(listTree(dir.path()).isEmpty());
}

TEST(AndroidAdConfigUpdater, HostilePackagesWriteNothingOutsideTheWorkFolder)
{
    // Each package either fails to unpack or is unpacked inside the work folder; in no case does
    // anything land beside the project, elsewhere on disk, or through a link.
    const QString absolute = QStringLiteral("/tmp/corvane-absolute-entry-%1.json").arg(QCoreApplication::applicationPid());
    const struct {
        const char* what;
        QList<ZipEntry> entries;
    } cases[] = {
        {"parent components", {{"../escaped.json", "x"}, {"../../escaped2.json", "x"}, {"app.json", "real"}}},
        {"absolute name", {{absolute, "x"}, {"app.json", "real"}}},
        {"write through a link", {{"ln", "../outside", true}, {"ln/evil.json", "x"}, {"app.json", "real"}}},
    };
    for (const auto& c : cases) {
        Workspace ws;
        ws.dir.mkdir(QStringLiteral("outside"));
        Logger logger;
        try {
            AndroidAdConfigUpdater::update(ws.project, makeZip(c.entries), logger);
            EXPECT_EQ(readFile(ws.path("assets/app.json")), QByteArray("real")) << c.what;
        } catch (const Error& e) {
            EXPECT_EQ(e.description(), QStringLiteral("广告配置压缩包解压失败")) << c.what;
        }
        // Stripped names may land in assets; nothing may land beside the project.
        EXPECT_EQ(listTree(ws.dir.path()).filter(QRegularExpression("^(?!Game/).*(escaped|evil)")), QStringList()) << c.what;
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(ws.dir.path()).absolutePath() + "/escaped2.json")) << c.what;
        EXPECT_FALSE(QFileInfo::exists(absolute)) << c.what;
        EXPECT_FALSE(QFileInfo::exists(ws.temp())) << c.what;
    }
}

TEST(AndroidAdConfigUpdater, LinkInThePackageDoesNotPullAFileIntoTheProject)
{
    Workspace ws;
    const QString secret = ws.dir.write(QStringLiteral("secret.json"), "outside the package");
    Logger logger;
    AndroidAdConfigUpdater::update(ws.project, makeZip({{"link.json", secret.toUtf8(), true}, {"app.json", "real"}}), logger);
    EXPECT_FALSE(QFileInfo::exists(ws.path("assets/link.json")));
    EXPECT_EQ(readFile(ws.path("assets/app.json")), QByteArray("real"));
    EXPECT_EQ(readFile(secret), QByteArray("outside the package"));
}

class IOSAdConfigUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(ws.path("ios/ProductIOS.mm"), "// game code");
        writeFile(ws.path("ios/adzconfig.json"), "old");
        writeFile(ws.path("ios/7.json"), "old");
    }
    // A stand-in sync script that records its arguments.
    QString installRecordingScript()
    {
        return writeFile(resources.file(QStringLiteral("scripts/sync_ios_ad_config_resources.rb")),
                         "File.write(File.join(__dir__, 'args.txt'), ARGV.join(\"\\n\"))\nputs 'synced'\n");
    }
    Workspace ws;
    TempDir resources;
    ScopedSettings settings{[this](Settings& s) { s.resourcesDir = resources.path(); }};
};

TEST_F(IOSAdConfigUpdaterTest, CopiesOnlyAdConfigFilesAndHandsTheirNamesToTheSyncScript)
{
    installRecordingScript();
    Logger logger;
    IOSAdConfigUpdater::update(ws.project, makeZip({{"readme.txt", "no"}, {"adzconfig.json", "new"}, {"app.json", "new"}}), logger);
    EXPECT_EQ(listTree(ws.path("ios")), (QStringList{"ProductIOS.mm", "adzconfig.json", "app.json"}));
    EXPECT_EQ(readFile(resources.file("scripts/args.txt")), (ws.project + "\nadzconfig.json\napp.json").toUtf8());
    const QStringList log = lines(logger);
    EXPECT_TRUE(log.contains("[XCODEPROJ] 开始同步 Xcode 资源引用"));
    EXPECT_TRUE(log.contains("[XCODEPROJ] 执行脚本：sync_ios_ad_config_resources.rb"));
    EXPECT_TRUE(log.contains("synced"));
    EXPECT_EQ(log.last(), "[DONE] 🎉🎉🎉 iOS 广告配置更新完成 🎉🎉🎉");
}

TEST_F(IOSAdConfigUpdaterTest, MissingScriptFailsAfterTheFilesWereWritten)
{
    Logger logger;
    EXPECT_EQ(test::errorOf([&] { IOSAdConfigUpdater::update(ws.project, makeZip({{"adzconfig.json", "new"}}), logger); }),
              QStringLiteral("缺少 iOS 广告配置资源同步脚本"));
    EXPECT_EQ(readFile(ws.path("ios/adzconfig.json")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(ws.path("ios/7.json")));
    EXPECT_FALSE(QFileInfo::exists(ws.temp()));
}

TEST_F(IOSAdConfigUpdaterTest, PackageWithoutAdConfigNamesIsInvalid)
{
    installRecordingScript();
    Logger logger;
    EXPECT_EQ(test::errorOf([&] { IOSAdConfigUpdater::update(ws.project, makeZip({{"readme.txt", "x"}, {"config.json", "y"}}), logger); }),
              QStringLiteral("广告配置压缩包结构不合法"));
    EXPECT_EQ(readFile(ws.path("ios/7.json")), QByteArray("old"));
}

TEST_F(IOSAdConfigUpdaterTest, ProjectWithoutIosFolderFailsAndNothingIsUnpacked)
{
    Workspace bare;
    Logger logger;
    EXPECT_EQ(test::errorOf([&] { IOSAdConfigUpdater::update(bare.project, makeZip({{"app.json", "x"}}), logger); }),
              QStringLiteral("未找到 ios 目录：") + bare.path("ios"));
    EXPECT_FALSE(QFileInfo::exists(bare.temp()));
    EXPECT_FALSE(QFileInfo::exists(bare.path("ios")));
}

TEST_F(IOSAdConfigUpdaterTest, FailingScriptReportsItsExitStatus)
{
    writeFile(resources.file(QStringLiteral("scripts/sync_ios_ad_config_resources.rb")), "warn 'no target'\nexit 4\n");
    Logger logger;
    EXPECT_EQ(test::errorOf([&] { IOSAdConfigUpdater::update(ws.project, makeZip({{"app.json", "x"}}), logger); }),
              QStringLiteral("脚本执行失败（exit 4）"));
    EXPECT_TRUE(lines(logger).contains("no target"));
}
