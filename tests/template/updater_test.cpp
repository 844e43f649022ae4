#include "template/TemplateUpdater.h"

#include "core/Error.h"
#include "core/Logger.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const TemplateProjectPolicy kCocos = TemplateProjectPolicy::defaultPolicy(ProjectEngine::cocos);
const TemplateProjectPolicy kUnity = TemplateProjectPolicy::defaultPolicy(ProjectEngine::unity);

// "[STAGE] message" for every entry with a stage, raw lines as they are.
QStringList logLines(const Logger& logger)
{
    QStringList lines;
    for (const LogEntry& entry : logger.logs())
        lines << (entry.stage.isEmpty() ? entry.message : QLatin1Char('[') + entry.stage + QStringLiteral("] ") + entry.message);
    return lines;
}

bool isLink(const QString& path) { return QFileInfo(path).isSymLink(); }

// Raw target text of a link (what it was created with), not the resolved path.
QString rawLinkTarget(const QString& path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    return n < 0 ? QString() : QString::fromUtf8(buffer.left(n));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The synchronisation on small hand-made trees.

TEST(TemplateSync, ManagedRootsAndFilesAreReplacedOrRemoved)
{
    TempDir sdk;
    TempDir project;
    project.write(QStringLiteral("SupportResource/old.png"), "old");   // template dropped the root
    project.write(QStringLiteral("ZEQAllLib/Stale.h"), "stale");       // replaced as a whole
    project.write(QStringLiteral("Classes/Local.cpp"), "game code");   // inside a managed root: lost
    project.write(QStringLiteral("App.entitlements"), "old");          // template dropped the file
    project.write(QStringLiteral("GameBridge.h"), "old bridge");
    sdk.write(QStringLiteral("ZEQAllLib/New.h"), "new");
    sdk.write(QStringLiteral("ZEQAllLib/.DS_Store"), "whole-tree copies keep hidden files");
    sdk.write(QStringLiteral("Classes/Game.cpp"), "template game");
    sdk.write(QStringLiteral("GameBridge.h"), "new bridge");
    sdk.write(QStringLiteral("Info.plist"), "plist");

    Logger logger;
    TemplateUpdater::synchronize(sdk.path(), project.path(), kCocos, &logger);

    EXPECT_EQ(listTree(project.path()), QStringList({"Classes", "Classes/Game.cpp", "GameBridge.h", "Info.plist",
                                                     "ZEQAllLib", "ZEQAllLib/.DS_Store", "ZEQAllLib/New.h"}));
    EXPECT_EQ(readFile(project.file(QStringLiteral("GameBridge.h"))), QByteArray("new bridge"));
    EXPECT_EQ(logLines(logger), QStringList({
                                    "[SYNC] 开始同步 SDK 托管目录（Finder 层）",
                                    "[SYNC] SDK 目录已同步：ZEQAllLib",
                                    "[SYNC] 已删除过期 SDK 目录：SupportResource",
                                    "[SYNC] SDK 目录已同步：Classes",
                                    "[SYNC] SDK 文件已同步：GameBridge.h",
                                    "[SYNC] SDK 文件已同步：Info.plist",
                                    "[SYNC] 已删除过期 SDK 文件：App.entitlements",
                                }));
}

TEST(TemplateSync, NestedManagedFileGetsItsParentFolder)
{
    TempDir sdk;
    TempDir project;
    TemplateProjectPolicy policy = kCocos;
    policy.sdkManagedFiles = {QStringLiteral("Config/Deep/sdk.plist")};
    sdk.write(QStringLiteral("Config/Deep/sdk.plist"), "v2");
    TemplateUpdater::synchronize(sdk.path(), project.path(), policy, nullptr);
    EXPECT_EQ(readFile(project.file(QStringLiteral("Config/Deep/sdk.plist"))), QByteArray("v2"));
}

TEST(TemplateSync, OverlayCopiesTheRestButNeverFilteredOrProjectOnlyPaths)
{
    TempDir sdk;
    TempDir project;
    project.write(QStringLiteral("Extra/mine.txt"), "the game's");
    project.write(QStringLiteral("Extra/shared.txt"), "old");
    project.write(QStringLiteral("Resources/main.js"), "game main");
    project.write(QStringLiteral("OnlyHere.txt"), "stays");
    sdk.write(QStringLiteral("Extra/shared.txt"), "new");
    sdk.write(QStringLiteral("Extra/Deep/added.txt"), "added");
    sdk.write(QStringLiteral("PrivacyInfo.xcprivacy"), "privacy");
    // Never copied:
    sdk.write(QStringLiteral("Resources/main.js"), "template main");
    sdk.write(QStringLiteral("Resources/new.js"), "template only");
    sdk.write(QStringLiteral("Template.xcodeproj/project.pbxproj"), "pbx");
    sdk.write(QStringLiteral("Sub/Inner.xcodeproj/project.pbxproj"), "pbx");
    sdk.write(QStringLiteral("build/Release/app"), "bin");
    sdk.write(QStringLiteral("Tools/build/cache.o"), "obj");
    sdk.write(QStringLiteral("Tools/make.sh"), "sh");
    sdk.write(QStringLiteral("build_actions.json"), "[]");
    sdk.write(QStringLiteral(".git/HEAD"), "ref");
    sdk.write(QStringLiteral("Extra/.DS_Store"), "ds");

    TemplateUpdater::synchronize(sdk.path(), project.path(), kCocos, nullptr);

    EXPECT_EQ(listTree(project.path()),
              QStringList({"Extra", "Extra/Deep", "Extra/Deep/added.txt", "Extra/mine.txt", "Extra/shared.txt",
                           "OnlyHere.txt", "PrivacyInfo.xcprivacy", "Resources", "Resources/main.js", "Sub", "Tools",
                           "Tools/make.sh"}));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Extra/shared.txt"))), QByteArray("new"));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Extra/mine.txt"))), QByteArray("the game's"));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Resources/main.js"))), QByteArray("game main"));
}

TEST(TemplateSync, CopyFilter)
{
    struct Case {
        const char* path;
        bool isDirectory;
        bool excluded;
    };
    const Case cases[] = {
        {".git", true, true},
        {".DS_Store", false, true},
        {"build_actions.json", false, true},
        {"Sub/build_actions.json", false, false},
        {"Game.xcodeproj", true, true},
        {"Game.xcodeproj/project.pbxproj", false, true},
        {"build/x.o", false, true},
        {"Tools/build/x.o", false, true},
        {"build", true, true},
        {"Tools/build", true, true},
        {"build", false, false},  // a file merely named build is content
        {"mybuild/x.o", false, false},
        {"Tools/make.sh", false, false},
        {"buildTools/a.txt", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TemplateUpdater::isExcludedFromCopy(QString::fromUtf8(c.path), c.isDirectory), c.excluded) << c.path;
}

TEST(TemplateSync, IncrementalRootMergesAndKeepsProjectFiles)
{
    TempDir sdk;
    TempDir project;
    project.write(QStringLiteral("Libraries/Plugins/iOS/Bridge.mm"), "old bridge");
    project.write(QStringLiteral("Libraries/Game/Mine.mm"), "the game's");
    project.write(QStringLiteral("Native/Config.mm"), "the game's native");
    sdk.write(QStringLiteral("Libraries/Plugins/iOS/Bridge.mm"), "new bridge");
    sdk.write(QStringLiteral("Libraries/New/Added.mm"), "added");
    sdk.write(QStringLiteral("Libraries/.hidden"), "hidden");
    sdk.write(QStringLiteral("Native/Config.mm"), "template native");

    Logger logger;
    TemplateUpdater::synchronize(sdk.path(), project.path(), kUnity, &logger);

    EXPECT_EQ(readFile(project.file(QStringLiteral("Libraries/Plugins/iOS/Bridge.mm"))), QByteArray("new bridge"));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Libraries/Game/Mine.mm"))), QByteArray("the game's"));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Libraries/New/Added.mm"))), QByteArray("added"));
    EXPECT_FALSE(QFileInfo::exists(project.file(QStringLiteral("Libraries/.hidden"))));
    EXPECT_EQ(readFile(project.file(QStringLiteral("Native/Config.mm"))), QByteArray("the game's native"));
    EXPECT_TRUE(logLines(logger).contains(QStringLiteral("[SYNC] SDK 目录已增量同步：Libraries")));

    // A template without the incremental root passes it over silently and leaves the project's.
    TempDir emptySdk;
    Logger second;
    TemplateUpdater::synchronize(emptySdk.path(), project.path(), kUnity, &second);
    EXPECT_TRUE(QFileInfo::exists(project.file(QStringLiteral("Libraries/Game/Mine.mm"))));
    EXPECT_EQ(logLines(second), QStringList({"[SYNC] 开始同步 SDK 托管目录（Finder 层）"}));
}

TEST(TemplateSync, LinksAreCopiedAsLinks)
{
    TempDir outside;
    outside.write(QStringLiteral("secret.txt"), "secret");
    TempDir sdk;
    TempDir project;
    sdk.write(QStringLiteral("ZEQAllLib/Ads.framework/Versions/A/Ads"), "binary");
    ASSERT_TRUE(QFile::link(QStringLiteral("A"), sdk.file(QStringLiteral("ZEQAllLib/Ads.framework/Versions/Current"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("Versions/Current/Ads"), sdk.file(QStringLiteral("ZEQAllLib/Ads.framework/Ads"))));
    // Links that lead out of the template are kept as links, their targets never read.
    ASSERT_TRUE(QFile::link(outside.file(QStringLiteral("secret.txt")), sdk.file(QStringLiteral("GameBridge.h"))));
    sdk.mkdir(QStringLiteral("Extra"));
    ASSERT_TRUE(QFile::link(outside.path(), sdk.file(QStringLiteral("Extra/Out"))));
    ASSERT_TRUE(QFile::link(outside.path(), sdk.file(QStringLiteral("Libraries"))));

    TemplateUpdater::synchronize(sdk.path(), project.path(), kUnity, nullptr);

    const QString framework = project.file(QStringLiteral("ZEQAllLib/Ads.framework"));
    ASSERT_TRUE(isLink(framework + QStringLiteral("/Versions/Current")));
    EXPECT_EQ(rawLinkTarget(framework + QStringLiteral("/Versions/Current")), QStringLiteral("A"));
    EXPECT_EQ(rawLinkTarget(framework + QStringLiteral("/Ads")), QStringLiteral("Versions/Current/Ads"));
    EXPECT_EQ(readFile(framework + QStringLiteral("/Ads")), QByteArray("binary"));
    ASSERT_TRUE(isLink(project.file(QStringLiteral("GameBridge.h"))));
    EXPECT_EQ(rawLinkTarget(project.file(QStringLiteral("GameBridge.h"))), outside.file(QStringLiteral("secret.txt")));
    ASSERT_TRUE(isLink(project.file(QStringLiteral("Extra/Out"))));
    // The incremental root is merged only from a real folder of the template.
    EXPECT_FALSE(QFileInfo::exists(project.file(QStringLiteral("Libraries"))));
    EXPECT_EQ(listTree(outside.path()), QStringList({"secret.txt"}));
}

TEST(TemplateSync, NeverWritesThroughAProjectLinkLeadingOut)
{
    struct Case {
        const char* name;
        const char* linkedFolder;  // the project folder that is a link out
        const char* templateFile;  // a template file that would land behind it
        bool unity;
    };
    const Case cases[] = {
        {"overlay", "Extra", "Extra/new.txt", false},
        {"incremental root", "Libraries", "Libraries/Plugins/new.mm", true},
        {"nested managed file", "Config", "Config/sdk.plist", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outside;
        outside.write(QStringLiteral("keep.txt"), "outside");
        outside.write(QStringLiteral("new.txt"), "outside new");
        TempDir sdk;
        TempDir project;
        TemplateProjectPolicy policy = c.unity ? kUnity : kCocos;
        policy.sdkManagedFiles << QStringLiteral("Config/sdk.plist");
        sdk.write(QString::fromUtf8(c.templateFile), "template");
        ASSERT_TRUE(QFile::link(outside.path(), project.file(QString::fromUtf8(c.linkedFolder))));
        const auto before = treeDigest(outside.path());

        EXPECT_THROW(TemplateUpdater::synchronize(sdk.path(), project.path(), policy, nullptr), SystemError);
        EXPECT_EQ(treeDigest(outside.path()), before);
        EXPECT_EQ(listTree(outside.path()), QStringList({"keep.txt", "new.txt"}));
    }
}

TEST(TemplateSync, LinksInsideTheProjectAreUsable)
{
    TempDir sdk;
    TempDir project;
    project.write(QStringLiteral("Real/old.txt"), "old");
    ASSERT_TRUE(QFile::link(QStringLiteral("Real"), project.file(QStringLiteral("Alias"))));
    sdk.write(QStringLiteral("Alias/new.txt"), "new");
    TemplateUpdater::synchronize(sdk.path(), project.path(), kCocos, nullptr);
    EXPECT_EQ(readFile(project.file(QStringLiteral("Real/new.txt"))), QByteArray("new"));
}

TEST(TemplateSync, ManagedRootThatIsALinkOutIsReplacedNotFollowed)
{
    TempDir outside;
    outside.write(QStringLiteral("Old.h"), "outside");
    TempDir sdk;
    TempDir project;
    ASSERT_TRUE(QFile::link(outside.path(), project.file(QStringLiteral("SupportLib"))));
    ASSERT_TRUE(QFile::link(outside.path(), project.file(QStringLiteral("SupportResource"))));
    sdk.write(QStringLiteral("SupportLib/New.h"), "new");
    TemplateUpdater::synchronize(sdk.path(), project.path(), kCocos, nullptr);
    EXPECT_FALSE(isLink(project.file(QStringLiteral("SupportLib"))));
    EXPECT_EQ(listTree(project.file(QStringLiteral("SupportLib"))), QStringList({"New.h"}));
    EXPECT_FALSE(QFileInfo::exists(project.file(QStringLiteral("SupportResource"))));
    EXPECT_FALSE(isLink(project.file(QStringLiteral("SupportResource"))));
    EXPECT_EQ(listTree(outside.path()), QStringList({"Old.h"}));
}
