/*
 * Tests for ImpactAnalyzer. classify maps one project-relative path to a ProjectImpact or to none
 * by rules tried in order, using the path's directory flag, the engine policy and whether
 * game_resources exists. analyze walks a project folder and returns one diff per matching item,
 * buildActions turns diffs into build-phase actions, and encodeBuildActions and decodeBuildActions
 * carry those actions as JSON. The describe helpers flatten lists into strings so a failed
 * comparison shows every entry, and diff builds inputs that differ only in path and impact.
 */
#include "template/ImpactAnalyzer.h"

#include "core/Error.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::TempDir;

namespace {

// Default policies for each engine, built once and shared by all tests; a test that needs other
// patterns copies one rather than changing it.
const TemplateProjectPolicy kCocos = TemplateProjectPolicy::defaultPolicy(ProjectEngine::cocos);
const TemplateProjectPolicy kUnity = TemplateProjectPolicy::defaultPolicy(ProjectEngine::unity);

// Stands for "no impact" in the int column of the classify table, where real impacts are stored as
// int(ProjectImpact).
constexpr int kNone = -1;

// "path=impact" lines of a diff list, for readable comparisons.
QStringList describe(const QList<ProjectImpactDiff>& diffs)
{
    QStringList lines;
    for (const ProjectImpactDiff& diff : diffs)
        lines << diff.path + QLatin1Char('=') + projectImpactRawValue(diff.impact);
    return lines;
}

// Gives one line per action as "phase path", plus " embed" when the action asks for embedding, for
// example "linkBinary Vendor/Lib.xcframework embed".
QStringList describe(const QList<BuildAction>& actions)
{
    QStringList lines;
    for (const BuildAction& action : actions)
        lines << buildPhaseTypeRawValue(action.phase) + QLatin1Char(' ') + action.path
                + (action.embed ? QStringLiteral(" embed") : QString());
    return lines;
}

// Each call gets a fresh random id and the analyzer's expected reason, so diffs built here differ
// only by path and impact until a test edits the reason.
ProjectImpactDiff diff(const char* path, ProjectImpact impact)
{
    return ProjectImpactDiff{QUuid::createUuid(), QString::fromUtf8(path), impact, ImpactAnalyzer::kExpectedReason};
}

} // namespace

TEST(ImpactAnalyzer, ClassifyFollowsTheRuleOrder)
{
    using I = ProjectImpact;
    struct Case {
        const char* path;
        bool isDirectory;
        bool cocos;
        bool hasGameResources;
        int expected;  // a ProjectImpact, or kNone
    };
    // Rules are tried top to bottom and the first match decides. So in a Cocos project without
    // game_resources, "Resources/lib.a" is a resourceFile rather than a staticLibrary, because
    // rule 3 comes before rule 6. Suffix checks are case-sensitive, as "Thing.A" and
    // "Art/logo.JPG" show. Some results depend on the engine: "Classes/Game.h" is a project
    // reference only under the Cocos policy.
    const Case cases[] = {
        // 1: build output anywhere, also in folders whose name ends in "build".
        {"build/a.m", false, true, false, kNone},
        {"Sub/build/Foo.framework", true, true, false, kNone},
        {"mybuild/a.m", false, true, false, kNone},
        {"ios/prebuild/lib.a", false, true, false, kNone},
        {"build", true, true, false, kNone},  // no trailing "/": falls through to rule 14
        // 2: Unity's data folder, whatever the engine.
        {"Data", true, false, false, int(I::resourceFolder)},
        {"Data", true, true, false, int(I::resourceFolder)},
        {"Data/a.bin", false, false, false, kNone},
        // 3: Cocos resources without game_resources; it wins over every suffix rule.
        {"Resources/res", true, true, false, int(I::resourceFolder)},
        {"Resources/main.js", false, true, false, int(I::resourceFile)},
        {"Resources/lib.a", false, true, false, int(I::resourceFile)},
        {"Resources", true, true, false, kNone},
        {"Resources/main.js", false, true, true, kNone},
        {"Resources/main.js", false, false, false, kNone},
        // 4 to 6
        {"Images.xcassets", true, true, false, int(I::assetCatalog)},
        {"Game/Extra.xcassets", true, false, false, int(I::assetCatalog)},
        {"ZEQAllLib/Ads.framework", true, true, false, int(I::framework)},
        {"AppLovinQualityService/AppLovinQualityService.xcframework", true, true, false, int(I::framework)},
        {"Vendor/Lib.xcframework", true, false, false, int(I::framework)},
        {"SupportLib/libAds.a", false, true, false, int(I::staticLibrary)},
        {"Thing.A", false, true, false, kNone},
        // 7: sources, with the one wrapper that is never compiled on its own.
        {"SupportLib/Ads.m", false, true, false, int(I::source)},
        {"Classes/Game.cpp", false, true, false, int(I::source)},
        {"KOVSDKCallBack/CallBack.mm", false, false, false, int(I::source)},
        {"Game/View.swift", false, false, false, int(I::source)},
        {"Classes/SDKWrapper.m", false, true, false, kNone},
        {"Other/Classes/SDKWrapper.m", false, true, false, kNone},
        {"Classes/SDKWrapper.mm", false, true, false, int(I::source)},
        {"Classes/Game.c", false, true, false, int(I::projectReference)},
        // 8, 9
        {"ZEQAllLib/Ads.bundle", true, true, false, int(I::resourceFolder)},
        {"ios/LaunchScreen.storyboard", false, true, false, int(I::resourceFile)},
        {"Misc/View.xib", false, false, false, int(I::resourceFile)},
        // 10: resource file patterns.
        {"ios/AppConfig.txt", false, true, false, int(I::resourceFile)},
        {"ios/sub/AppConfig.txt", false, true, false, int(I::projectReference)},
        {"ZEQAllLib/AppAdsAllLib/app-ads.txt", false, false, false, int(I::resourceFile)},
        {"InfoPlistString/en.lproj/InfoPlist.strings", false, true, false, int(I::resourceFile)},
        // 11: loose resources at the second level only (empty components not counted).
        {"Config/ads.json", false, true, false, int(I::resourceFolder)},
        {"Config//ads.json", false, true, false, int(I::resourceFolder)},
        {"Config/sub/ads.json", false, true, false, kNone},
        {"ios/sub/icon.png", false, true, false, int(I::projectReference)},
        {"ios/Info.plist", false, true, false, int(I::resourceFolder)},
        {"top.png", false, true, false, kNone},
        {"Art/logo.jpeg", false, false, false, int(I::resourceFolder)},
        {"Art/logo.gif", false, false, false, int(I::resourceFolder)},
        {"Art/page.html", false, false, false, int(I::resourceFolder)},
        {"Art/logo.JPG", false, false, false, kNone},
        // 13: SDK-managed leftovers become project references; managed files too.
        {"SupportLib", true, true, false, int(I::projectReference)},
        {"SupportLib/Ads.h", false, true, false, int(I::projectReference)},
        {"Info.plist", false, true, false, int(I::projectReference)},
        {"GameBridge.h", false, false, false, int(I::projectReference)},
        {"Classes/Game.h", false, false, false, kNone},
        {"Classes/Game.h", false, true, false, int(I::projectReference)},
        {"Native/Plugin.h", false, false, false, kNone},
    };
    for (const Case& c : cases) {
        // The cocos flag picks kCocos or kUnity; the message names the path, the engine and the
        // game_resources flag.
        const std::optional<ProjectImpact> got = ImpactAnalyzer::classify(
            QString::fromUtf8(c.path), c.isDirectory, c.cocos ? kCocos : kUnity, c.hasGameResources);
        // Mapping nullopt to kNone lets one integer EXPECT_EQ cover both "no impact" and a
        // specific impact.
        const int gotValue = got ? int(*got) : kNone;
        EXPECT_EQ(gotValue, c.expected) << c.path << (c.cocos ? " (Cocos)" : " (Unity)")
                                        << (c.hasGameResources ? " with game_resources" : "");
    }
}

TEST(ImpactAnalyzer, FolderPatternsOnlyApplyToLooseResourceSuffixes)
{
    // A copy of the Unity policy with two extra folder patterns, so the shared constant stays
    // untouched for other tests.
    TemplateProjectPolicy policy = kUnity;
    policy.resourceFolderPatterns = {QStringLiteral("Config/*/*.json"), QStringLiteral("Config/*/*.txt")};
    // The pattern lifts a .json file one level deeper than rule 11 allows into resourceFolder.
    EXPECT_EQ(ImpactAnalyzer::classify(QStringLiteral("Config/sub/ads.json"), false, policy, false),
              ProjectImpact::resourceFolder);
    // .txt is not one of the loose-resource suffixes, so a matching pattern alone does not
    // classify it.
    EXPECT_EQ(ImpactAnalyzer::classify(QStringLiteral("Config/sub/notes.txt"), false, policy, false), std::nullopt);
    // Each "*" covers one path component, so an extra level falls outside both patterns.
    EXPECT_EQ(ImpactAnalyzer::classify(QStringLiteral("Config/a/b/ads.json"), false, policy, false), std::nullopt);
}

TEST(ImpactAnalyzer, AnalyzeCocosProjectWithoutGameResources)
{
    TempDir dir;
    const QString root = dir.path();
    // Asset catalog: one item, nothing inside it.
    dir.write(QStringLiteral("Images.xcassets/AppIcon.appiconset/Contents.json"), "{}");
    dir.write(QStringLiteral("Images.xcassets/AppIcon.appiconset/icon.png"), "png");
    // The AppLovin folder: only its framework counts.
    dir.write(QStringLiteral("AppLovinQualityService/AppLovinQualityService.xcframework/Info.plist"), "x");
    dir.write(QStringLiteral("AppLovinQualityService/AppLovinQualityService.rb"), "x");
    dir.write(QStringLiteral("AppLovinQualityService/Other.framework/Other"), "x");
    // A managed root is no item itself; its contents are.
    dir.write(QStringLiteral("SupportLib/Ads.h"), "h");
    dir.write(QStringLiteral("SupportLib/libAds.a"), "a");
    dir.write(QStringLiteral("SupportLib/Ads.m"), "m");
    dir.write(QStringLiteral("SupportLib/Ads.bundle/strings.json"), "{}");
    dir.write(QStringLiteral("Classes/SDKWrapper.m"), "m");
    dir.write(QStringLiteral("Classes/SDKWrapper.mm"), "mm");
    dir.write(QStringLiteral("CocosLibraries/cocos/engine.cpp"), "cpp");
    // Without game_resources the game's resources are referenced from Resources/.
    dir.write(QStringLiteral("Resources/res/a.png"), "png");
    dir.write(QStringLiteral("Resources/main.js"), "js");
    dir.write(QStringLiteral("Config/ads.json"), "{}");
    dir.write(QStringLiteral("Config/sub/ads.json"), "{}");
    dir.write(QStringLiteral("mybuild/Generated.m"), "m");
    dir.write(QStringLiteral("Info.plist"), "plist");
    dir.write(QStringLiteral(".hidden/Secret.m"), "m");
    dir.write(QStringLiteral("SupportLib/.DS_Store"), "x");
    dir.mkdir(QStringLiteral("Game.xcodeproj"));

    // The expected list is in path order, with upper case before lower case. It leaves out the
    // asset catalog's contents, SupportLib itself, Classes/SDKWrapper.m and the engine library
    // source. It also leaves out the third-level Config/sub/ads.json, everything under mybuild,
    // dot-named entries and the empty Game.xcodeproj folder.
    const QList<ProjectImpactDiff> diffs = ImpactAnalyzer::analyze(root, kCocos);
    EXPECT_EQ(describe(diffs), QStringList({
                                   "AppLovinQualityService/AppLovinQualityService.xcframework=framework",
                                   "Classes/SDKWrapper.mm=source",
                                   "Config/ads.json=resourceFolder",
                                   "Images.xcassets=assetCatalog",
                                   "Info.plist=projectReference",
                                   "Resources/main.js=resourceFile",
                                   "Resources/res=resourceFolder",
                                   "SupportLib/Ads.bundle=resourceFolder",
                                   "SupportLib/Ads.h=projectReference",
                                   "SupportLib/Ads.m=source",
                                   "SupportLib/libAds.a=staticLibrary",
                               }));
    QSet<QUuid> ids;
    // Every diff carries the analyzer's fixed reason and a random UUID (version 4, RFC 4122
    // variant). Collecting the ids in a set shows that no two diffs share one.
    for (const ProjectImpactDiff& d : diffs) {
        EXPECT_EQ(d.reason, QStringLiteral("工程期望项"));
        EXPECT_EQ(d.id.version(), QUuid::Random);
        EXPECT_EQ(d.id.variant(), QUuid::DCE);
        ids.insert(d.id);
    }
    EXPECT_EQ(ids.size(), diffs.size()) << "every diff gets its own id";
}

TEST(ImpactAnalyzer, AnalyzeSkipsResourcesWhenGameResourcesExist)
{
    TempDir dir;
    dir.write(QStringLiteral("Resources/main.js"), "js");
    dir.write(QStringLiteral("game_resources/data.bin"), "bin");
    dir.write(QStringLiteral("CocosDecode/libCocosDecode.a"), "a");
    dir.write(QStringLiteral("ios/AppConfig.txt"), "cfg");
    // With game_resources present, rule 3 no longer applies, so Resources/main.js drops out.
    // game_resources and the CocosDecode library are not listed either, which leaves only the
    // config text file.
    EXPECT_EQ(describe(ImpactAnalyzer::analyze(dir.path(), kCocos)),
              QStringList({"ios/AppConfig.txt=resourceFile"}));
}

TEST(ImpactAnalyzer, AnalyzeUnityProject)
{
    TempDir dir;
    dir.write(QStringLiteral("Data/Raw/a.bin"), "x");
    dir.write(QStringLiteral("UnityLibraries/Libraries/libil2cpp/include/il2cpp.h"), "h");
    dir.write(QStringLiteral("UnityLibraries/Libraries/external/zlib.c"), "c");
    dir.write(QStringLiteral("UnityLibraries/Classes/UnityAppController.mm"), "mm");
    dir.write(QStringLiteral("UnityLibraries/Classes/UnityAppController.h"), "h");
    dir.write(QStringLiteral("Libraries/Plugins/iOS/Plugin.mm"), "mm");
    dir.write(QStringLiteral("Native/Bridge.mm"), "mm");
    // Data is reported once as a folder, not file by file. Of UnityLibraries only the Classes
    // entries appear, with the header as a project reference. The il2cpp header and zlib.c are
    // left out.
    EXPECT_EQ(describe(ImpactAnalyzer::analyze(dir.path(), kUnity)),
              QStringList({
                  "Data=resourceFolder",
                  "Libraries/Plugins/iOS/Plugin.mm=source",
                  "Native/Bridge.mm=source",
                  "UnityLibraries/Classes/UnityAppController.h=projectReference",
                  "UnityLibraries/Classes/UnityAppController.mm=source",
              }));
}

TEST(ImpactAnalyzer, AnalyzeNeverFollowsLinks)
{
    TempDir outside;
    outside.write(QStringLiteral("Secret.m"), "m");
    TempDir dir;
    dir.write(QStringLiteral("SupportLib/Ads.h"), "h");
    // A link to a folder out of the project, and one back to the project itself (a loop).
    ASSERT_TRUE(QFile::link(outside.path(), dir.file(QStringLiteral("SupportLib/Outside"))));
    ASSERT_TRUE(QFile::link(dir.path(), dir.file(QStringLiteral("SupportLib/Loop"))));
    // Each link is reported as a project reference in its own right and is never entered. Secret.m
    // from outside does not appear, and the loop back to the project does not make the walk repeat
    // itself.
    EXPECT_EQ(describe(ImpactAnalyzer::analyze(dir.path(), kCocos)),
              QStringList({"SupportLib/Ads.h=projectReference", "SupportLib/Loop=projectReference",
                           "SupportLib/Outside=projectReference"}));
}

TEST(ImpactAnalyzer, AnalyzeOfAMissingRootThrows)
{
    TempDir dir;
    // A root that does not exist is reported as SystemError, not as an empty result.
    EXPECT_THROW(ImpactAnalyzer::analyze(dir.file(QStringLiteral("missing")), kCocos), SystemError);
}

TEST(ImpactAnalyzer, BuildActionsMapImpactsToPhases)
{
    // One diff per impact kind; the resulting actions keep this input order.
    const QList<ProjectImpactDiff> diffs = {
        diff("Images.xcassets", ProjectImpact::assetCatalog),
        diff("AppLovinQualityService/AppLovinQualityService.xcframework", ProjectImpact::framework),
        diff("SupportLib/libAds.a", ProjectImpact::staticLibrary),
        diff("ios/AppConfig.txt", ProjectImpact::resourceFile),
        diff("Config/ads.json", ProjectImpact::resourceFolder),
        diff("SupportLib/Ads.m", ProjectImpact::source),
        diff("SupportLib/Ads.h", ProjectImpact::projectReference),
    };
    const QList<BuildAction> actions = ImpactAnalyzer::buildActions(diffs);
    // Frameworks and static libraries both land in linkBinary, and only the framework gets embed.
    // resourceFile and resourceFolder both become copyResources, source becomes compileSources,
    // and assetCatalog and projectReference keep their names as phases.
    EXPECT_EQ(describe(actions), QStringList({
                                     "assetCatalog Images.xcassets",
                                     "linkBinary AppLovinQualityService/AppLovinQualityService.xcframework embed",
                                     "linkBinary SupportLib/libAds.a",
                                     "copyResources ios/AppConfig.txt",
                                     "copyResources Config/ads.json",
                                     "compileSources SupportLib/Ads.m",
                                     "projectReference SupportLib/Ads.h",
                                 }));
    // The diff's reason is copied onto every action.
    for (const BuildAction& action : actions)
        EXPECT_EQ(action.reason, QStringLiteral("工程期望项"));
}

TEST(ImpactAnalyzer, BuildActionsDropLaterDuplicatesOfPhaseAndPath)
{
    // Duplicates are dropped by phase and path, not by impact and path. The third diff maps to
    // copyResources like the first and is dropped, the fourth maps to projectReference and stays,
    // and the last repeats the second exactly.
    QList<ProjectImpactDiff> diffs = {
        diff("A/x.json", ProjectImpact::resourceFolder),
        diff("B/y.m", ProjectImpact::source),
        diff("A/x.json", ProjectImpact::resourceFile),      // same phase and path: dropped
        diff("A/x.json", ProjectImpact::projectReference),  // other phase: kept
        diff("B/y.m", ProjectImpact::source),
    };
    // Marks the duplicate that should be dropped, so the reason check below proves the kept action
    // came from the first occurrence.
    diffs[2].reason = QStringLiteral("second");
    const QList<BuildAction> actions = ImpactAnalyzer::buildActions(diffs);
    EXPECT_EQ(describe(actions),
              QStringList({"copyResources A/x.json", "compileSources B/y.m", "projectReference A/x.json"}));
    EXPECT_EQ(actions[0].reason, QStringLiteral("工程期望项")) << "the first occurrence stays";
    // An empty diff list gives an empty action list.
    EXPECT_TRUE(ImpactAnalyzer::buildActions({}).isEmpty());
}

TEST(ImpactAnalyzer, BuildActionsJsonIsExact)
{
    const QList<BuildAction> actions = ImpactAnalyzer::buildActions({
        diff("AppLovinQualityService/AppLovinQualityService.xcframework", ProjectImpact::framework),
        diff("SupportLib/Ads.m", ProjectImpact::source),
    });
    // The expected bytes have keys in alphabetical order, four-space indentation and a trailing
    // newline, and no id field. An empty list still encodes as an opening and a closing bracket on
    // two lines.
    const QByteArray expected = R"([
    {
        "embed": true,
        "path": "AppLovinQualityService/AppLovinQualityService.xcframework",
        "phase": "linkBinary",
        "reason": "工程期望项"
    },
    {
        "embed": false,
        "path": "SupportLib/Ads.m",
        "phase": "compileSources",
        "reason": "工程期望项"
    }
]
)";
    EXPECT_EQ(encodeBuildActions(actions), expected);
    EXPECT_EQ(encodeBuildActions({}), QByteArray("[\n]\n"));
}

TEST(ImpactAnalyzer, BuildActionsJsonRoundTripGivesFreshIds)
{
    const QList<BuildAction> actions = ImpactAnalyzer::buildActions({
        diff("Images.xcassets", ProjectImpact::assetCatalog),
        diff("Vendor/Lib.xcframework", ProjectImpact::framework),
    });
    // Ids are not part of the JSON, so decoding gives each action a new non-null id while phase,
    // path, embed and reason survive.
    const QList<BuildAction> decoded = decodeBuildActions(encodeBuildActions(actions));
    ASSERT_EQ(decoded.size(), actions.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(decoded[i].phase, actions[i].phase);
        EXPECT_EQ(decoded[i].path, actions[i].path);
        EXPECT_EQ(decoded[i].embed, actions[i].embed);
        EXPECT_EQ(decoded[i].reason, actions[i].reason);
        EXPECT_FALSE(decoded[i].id.isNull());
        EXPECT_NE(decoded[i].id, actions[i].id);
    }
    // A missing phase, an unknown phase name and a top level that is not an array are all rejected
    // with DomainError.
    EXPECT_THROW(decodeBuildActions(R"([{"embed": false, "path": "a", "reason": "r"}])"), DomainError);
    EXPECT_THROW(decodeBuildActions(R"([{"embed": false, "path": "a", "phase": "link", "reason": "r"}])"), DomainError);
    EXPECT_THROW(decodeBuildActions(R"({})"), DomainError);
}

TEST(ImpactAnalyzer, RawValuesRoundTrip)
{
    // Each of the seven listed impacts must survive a trip through its raw string.
    for (ProjectImpact impact : {ProjectImpact::assetCatalog, ProjectImpact::framework, ProjectImpact::staticLibrary,
                                 ProjectImpact::resourceFile, ProjectImpact::resourceFolder, ProjectImpact::source,
                                 ProjectImpact::projectReference})
        EXPECT_EQ(projectImpactFromRawValue(projectImpactRawValue(impact)), impact);
    // Raw values are matched case-sensitively, so "Source" is not the raw value "source".
    EXPECT_EQ(projectImpactFromRawValue(QStringLiteral("Source")), std::nullopt);
    EXPECT_EQ(buildPhaseTypeRawValue(BuildPhaseType::copyResources), QStringLiteral("copyResources"));
    EXPECT_EQ(buildPhaseTypeFromRawValue(QStringLiteral("linkBinary")), BuildPhaseType::linkBinary);
}
