/*
 * Checks the default Cocos and Unity policies of TemplateProjectPolicy: how each sorts a
 * project-relative path (ignored for the project, SDK managed, project only), the free functions
 * matchesPathPattern and firstPathComponent, the exact JSON text toJson writes, and fromJson's
 * strict reading of it. The path tests are tables of PathCase rows. Each row runs against the
 * policy its engine string selects, and a failure names the row through describe.
 */
#include "template/TemplateProjectPolicy.h"

#include "core/Error.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// Built once at namespace scope and shared read-only by every test; JsonRoundTrip copies kUnity
// before changing it.
const TemplateProjectPolicy kCocos = TemplateProjectPolicy::defaultPolicy(ProjectEngine::cocos);
const TemplateProjectPolicy kUnity = TemplateProjectPolicy::defaultPolicy(ProjectEngine::unity);

// One table row, where expected is the answer the checked method must give. hasGameResources only
// reaches isIgnoredForProject and isSDKManaged, since isProjectOnly takes no such flag.
struct PathCase {
    const char* engine;  // "Cocos" or "Unity"
    const char* path;
    bool hasGameResources;
    bool expected;
};

// Any string other than exactly "Cocos" selects the Unity policy, so a row spelt "cocos" would
// quietly test Unity.
const TemplateProjectPolicy& policyFor(const char* engine)
{
    return QLatin1String(engine) == QLatin1String("Cocos") ? kCocos : kUnity;
}

// Failure label, e.g. "Cocos Resources/main.js (game_resources)" for a row with the flag set, or
// "Unity Native/a.mm" without it.
std::string describe(const PathCase& c)
{
    return std::string(c.engine) + " " + c.path + (c.hasGameResources ? " (game_resources)" : "");
}

} // namespace

TEST(TemplateProjectPolicy, IsIgnoredForProject)
{
    // A prefix applies only with its trailing slash. So the bare folder "Resources" and
    // "CocosLibrariesExtra/a.cpp" stay in the project, while anything strictly inside a prefixed
    // folder, even ".../AppLovinQualityService.xcframework/Info.plist", is ignored. The Unity
    // policy has no Resources/ prefix at all, so the game_resources flag changes nothing there.
    const PathCase cases[] = {
        // The AppLovin framework itself is the one item of its folder the project references.
        {"Cocos", "AppLovinQualityService/AppLovinQualityService.xcframework", false, false},
        {"Unity", "AppLovinQualityService/AppLovinQualityService.xcframework", true, false},
        {"Cocos", "AppLovinQualityService/AppLovinQualityService.xcframework/Info.plist", false, true},
        {"Cocos", "AppLovinQualityService/AppLovinQualityService.xcframeworkX", false, true},
        {"Unity", "AppLovinQualityService/tool.rb", false, true},
        {"Cocos", "AppLovinQualityService", false, false},
        // Resources/ counts only when the game keeps its resources in game_resources.
        {"Cocos", "Resources/main.js", false, false},
        {"Cocos", "Resources/main.js", true, true},
        {"Cocos", "Resources", true, false},
        {"Cocos", "CocosLibraries/cocos/a.cpp", false, true},
        {"Cocos", "CocosDecode/x.a", false, true},
        {"Cocos", "game_resources/a.bin", false, true},
        {"Cocos", "CocosLibrariesExtra/a.cpp", false, false},
        {"Unity", "UnityLibraries/Libraries/libil2cpp/include/a.h", false, true},
        {"Unity", "UnityLibraries/Libraries/external/x.c", false, true},
        {"Unity", "UnityLibraries/Libraries/Plugins/a.mm", false, false},
        {"Unity", "CocosLibraries/a.cpp", false, false},
        {"Unity", "Resources/main.js", true, false},
    };
    // The description is streamed into each expectation so a failing row is named, not just
    // counted.
    for (const PathCase& c : cases)
        EXPECT_EQ(policyFor(c.engine).isIgnoredForProject(QString::fromUtf8(c.path), c.hasGameResources), c.expected)
            << describe(c);
}

TEST(TemplateProjectPolicy, IsSDKManaged)
{
    // Roots match the first path component exactly and case-sensitively: "ios" and "ios/..." are
    // managed, "iosExtra/..." and "IOS/..." are not. Cocos lists Classes as a root and Unity lists
    // UnityLibraries. Unity's "Libraries" is an incremental root, not a managed one, so
    // "Libraries/Plugins/a.mm" is false. The framework row is true because that path is not
    // ignored and its first component is a managed root.
    const PathCase cases[] = {
        {"Cocos", "ios/AppConfig.txt", false, true},
        {"Cocos", "ios", false, true},
        {"Cocos", "iosExtra/a.txt", false, false},
        {"Cocos", "IOS/a.txt", false, false},
        {"Unity", "ZEQAllLib/Core/ZEQ.h", false, true},
        {"Cocos", "Classes/Game.cpp", false, true},
        {"Unity", "Classes/Game.cpp", false, false},
        {"Unity", "UnityLibraries/Classes/main.mm", false, true},
        {"Cocos", "UnityLibraries/Classes/main.mm", false, false},
        // Managed files compare the whole path.
        {"Cocos", "Info.plist", false, true},
        {"Unity", "App.entitlements", false, true},
        {"Cocos", "Sub/Info.plist", false, false},
        {"Cocos", "GameBridge.m", false, false},
        // An ignored path is never managed, even inside a managed root.
        {"Cocos", "AppLovinQualityService/AppLovinQualityService.xcframework", false, true},
        {"Cocos", "AppLovinQualityService/readme.txt", false, false},
        {"Cocos", "CocosLibraries/cocos/a.cpp", false, false},
        {"Unity", "UnityLibraries/Libraries/libil2cpp/a.h", false, false},
        {"Unity", "Libraries/Plugins/a.mm", false, false},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(policyFor(c.engine).isSDKManaged(QString::fromUtf8(c.path), c.hasGameResources), c.expected)
            << describe(c);
}

TEST(TemplateProjectPolicy, IsProjectOnly)
{
    // A bare "Resources" without a slash fails. A Unity path under Resources/ is not project-only
    // either, because that prefix belongs to the Cocos policy; Unity's single prefix is Native/.
    const PathCase cases[] = {
        {"Cocos", "Resources/main.js", false, true},
        {"Cocos", "game_resources/a", false, true},
        {"Cocos", "CocosDecode/lib.a", false, true},
        // A prefix ending in "/" does not take in a sibling that merely starts with the name.
        {"Cocos", "ResourcesExtra/a", false, false},
        {"Cocos", "Resources", false, false},
        {"Cocos", "Native/a.mm", false, false},
        {"Unity", "Native/a.mm", false, true},
        {"Unity", "Resources/main.js", false, false},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(policyFor(c.engine).isProjectOnly(QString::fromUtf8(c.path)), c.expected) << describe(c);
}

TEST(TemplateProjectPolicy, PathPatterns)
{
    struct Case {
        const char* pattern;
        const char* path;
        bool expected;
    };
    // "*" matches one or more characters other than "/", the pattern must cover the whole path,
    // and letters compare case-sensitively. Several stars backtrack, so "a*b" still matches
    // "axbxb" by letting the star take "xbx". An empty pattern matches the empty path.
    const Case cases[] = {
        {"ios/*.txt", "ios/a.txt", true},
        {"ios/*.txt", "ios/AppConfig.txt", true},
        {"ios/*.txt", "ios/sub/a.txt", false},  // "*" never crosses a folder boundary
        {"ios/*.txt", "ios/.txt", false},       // "*" needs at least one character
        {"ios/*.txt", "ios/a.txt.bak", false},  // whole-path match
        {"ios/*.txt", "xios/a.txt", false},
        {"ios/*.txt", "ios/A.TXT", false},  // case-sensitive
        {"ios/*.txt", "ios/a.b.txt", true},
        {"InfoPlistString/*/InfoPlist.strings", "InfoPlistString/en.lproj/InfoPlist.strings", true},
        {"InfoPlistString/*/InfoPlist.strings", "InfoPlistString/a/b/InfoPlist.strings", false},
        {"InfoPlistString/*/InfoPlist.strings", "InfoPlistString//InfoPlist.strings", false},
        {"ZEQAllLib/AppAdsAllLib/*.txt", "ZEQAllLib/AppAdsAllLib/app-ads.txt", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "abc", false},
        {"a*b", "axbxb", true},  // the first "b" is not forced to end the star
        {"*", "name", true},
        {"*", "a/b", false},
        {"plain", "plain", true},
        {"plain", "plainer", false},
        {"", "", true},
    };
    // The argument order is path first and pattern second, the reverse of the Case fields.
    for (const Case& c : cases)
        EXPECT_EQ(matchesPathPattern(QString::fromUtf8(c.path), QString::fromUtf8(c.pattern)), c.expected)
            << c.pattern << " vs " << c.path;
}

TEST(TemplateProjectPolicy, FirstPathComponent)
{
    // The component is the text before the first "/", or the whole path when it has none; an empty
    // path gives an empty result.
    EXPECT_EQ(firstPathComponent(QStringLiteral("ios/a/b.txt")), QStringLiteral("ios"));
    EXPECT_EQ(firstPathComponent(QStringLiteral("Info.plist")), QStringLiteral("Info.plist"));
    EXPECT_EQ(firstPathComponent(QString()), QString());
}

// The exact bytes the project-editing scripts read: the nine keys in sorted order, each list in
// policy order.
TEST(TemplateProjectPolicy, CocosJsonIsExact)
{
    // Besides key order, the text fixes the layout: four-space indentation, an empty list as "["
    // and "]" on separate lines, and a final newline. For Cocos the ignored prefixes are the
    // forbidden ones followed by the project-only ones.
    const QByteArray expected = R"({
    "engine": "Cocos",
    "forbiddenProjectPrefixes": [
        "AppLovinQualityService/",
        "CocosLibraries/"
    ],
    "ignoredForProjectPrefixes": [
        "AppLovinQualityService/",
        "CocosLibraries/",
        "Resources/",
        "game_resources/",
        "CocosDecode/"
    ],
    "incrementalRoots": [
    ],
    "projectOnlyPrefixes": [
        "Resources/",
        "game_resources/",
        "CocosDecode/"
    ],
    "resourceFilePatterns": [
        "ios/*.txt",
        "ZEQAllLib/AppAdsAllLib/*.txt",
        "InfoPlistString/*/InfoPlist.strings"
    ],
    "resourceFolderPatterns": [
    ],
    "sdkManagedFiles": [
        "GameBridge.h",
        "GameBridge.mm",
        "Info.plist",
        "App.entitlements"
    ],
    "sdkManagedRoots": [
        "ZEQAllLib",
        "SupportLib",
        "SupportResource",
        "KOVSDKCallBack",
        "Images.xcassets",
        "InfoPlistString",
        "ios",
        "AppLovinQualityService",
        "CocosLibraries",
        "Classes"
    ]
}
)";
    EXPECT_EQ(kCocos.toJson(), expected);
}

TEST(TemplateProjectPolicy, UnityJsonIsExact)
{
    // Unity differs from Cocos in its forbidden, ignored, incremental and project-only lists, and
    // in its last roots, where UnityLibraries stands for CocosLibraries and Classes. Its ignored
    // prefixes equal its forbidden ones and leave out Native/.
    const QByteArray expected = R"({
    "engine": "Unity",
    "forbiddenProjectPrefixes": [
        "AppLovinQualityService/",
        "UnityLibraries/Libraries/external/",
        "UnityLibraries/Libraries/libil2cpp/"
    ],
    "ignoredForProjectPrefixes": [
        "AppLovinQualityService/",
        "UnityLibraries/Libraries/external/",
        "UnityLibraries/Libraries/libil2cpp/"
    ],
    "incrementalRoots": [
        "Libraries"
    ],
    "projectOnlyPrefixes": [
        "Native/"
    ],
    "resourceFilePatterns": [
        "ios/*.txt",
        "ZEQAllLib/AppAdsAllLib/*.txt",
        "InfoPlistString/*/InfoPlist.strings"
    ],
    "resourceFolderPatterns": [
    ],
    "sdkManagedFiles": [
        "GameBridge.h",
        "GameBridge.mm",
        "Info.plist",
        "App.entitlements"
    ],
    "sdkManagedRoots": [
        "ZEQAllLib",
        "SupportLib",
        "SupportResource",
        "KOVSDKCallBack",
        "Images.xcassets",
        "InfoPlistString",
        "ios",
        "AppLovinQualityService",
        "UnityLibraries"
    ]
}
)";
    EXPECT_EQ(kUnity.toJson(), expected);
}

TEST(TemplateProjectPolicy, JsonRoundTrip)
{
    // Each default policy must read back equal to itself from its own JSON text.
    for (const TemplateProjectPolicy& policy : {kCocos, kUnity})
        EXPECT_EQ(TemplateProjectPolicy::fromJson(policy.toJson()), policy);

    // The custom policy covers two cases the defaults lack: a non-empty resourceFolderPatterns and
    // an emptied sdkManagedFiles. Since the reader demands every key, the empty list must still be
    // written and read back as present.
    TemplateProjectPolicy custom = kUnity;
    custom.resourceFolderPatterns = {QStringLiteral("Config/*/*.json")};
    custom.sdkManagedFiles.clear();
    EXPECT_EQ(TemplateProjectPolicy::fromJson(custom.toJson()), custom);
}

TEST(TemplateProjectPolicy, ReaderRequiresEveryKey)
{
    const QJsonObject full = QJsonDocument::fromJson(kCocos.toJson()).object();
    // Pins the key count at nine, the same nine the exact JSON texts show.
    ASSERT_EQ(full.size(), 9);
    // Each key is removed alone, and fromJson must throw DomainError for every one, so no key has
    // a default.
    for (const QString& key : full.keys()) {
        QJsonObject partial = full;
        partial.remove(key);
        EXPECT_THROW(TemplateProjectPolicy::fromJson(QJsonDocument(partial).toJson()), DomainError) << key.toStdString();
    }

    QJsonObject badEngine = full;
    badEngine.insert(QStringLiteral("engine"), QStringLiteral("cocos"));  // raw values are case-sensitive
    EXPECT_THROW(TemplateProjectPolicy::fromJson(QJsonDocument(badEngine).toJson()), DomainError);

    QJsonObject notStrings = full;
    // A list of numbers in place of strings is rejected rather than converted.
    notStrings.insert(QStringLiteral("sdkManagedRoots"), QJsonArray{1, 2});
    EXPECT_THROW(TemplateProjectPolicy::fromJson(QJsonDocument(notStrings).toJson()), DomainError);

    // A top-level array and truncated text both end as DomainError, not as some other exception.
    EXPECT_THROW(TemplateProjectPolicy::fromJson("[]"), DomainError);
    EXPECT_THROW(TemplateProjectPolicy::fromJson("{"), DomainError);
}
