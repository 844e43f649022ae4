// XcodeProjectParser: locating the project and its schemes, reading the app facts and bundle
// identifier through the Ruby programs, and writing the app facts back through the script.

#include "project/XcodeProjectParser.h"

#include "core/Settings.h"
#include "support/ScopedSettings.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

// Runs `body` and returns the description of the XcodeProjectParserError it throws (or fails).
template <typename Body>
QString parserError(Body body)
{
    // body must throw: an XcodeProjectParserError is checked for domain and code -1 and its
    // description returned, any other Error records a failure and yields an empty string, and a
    // body that returns also fails and yields an empty string.
    try {
        body();
    } catch (const XcodeProjectParserError& error) {
        EXPECT_EQ(error.domain(), QStringLiteral("XcodeProjectParser"));
        EXPECT_EQ(error.code(), -1);
        return error.description();
    } catch (const Error& error) {
        ADD_FAILURE() << "unexpected error: " << error.description().toStdString();
        return QString();
    }
    ADD_FAILURE() << "no error thrown";
    return QString();
}

// Makes Ruby unusable, to prove an operation answered without running it.
ScopedSettings withoutRuby()
{
    // The Ruby tool path points at a file that does not exist, so any operation that still tried
    // to run Ruby would fail.
    return ScopedSettings([](Settings& s) { s.tools.setPath(Tool::ruby, QStringLiteral("/nonexistent/bin/ruby")); });
}

// ---- locating the project and its schemes -----------------------------------------------------

TEST(XcodeProjectParserLocate, FirstBundleInNameOrderWins)
{
    TempDir dir;
    XcodeProjectFixture(Engine::cocos3).projectName(QStringLiteral("B")).sharedScheme(QStringLiteral("Beta")).writeBundle(dir.file(QStringLiteral("B.xcodeproj")));
    // A is written after B, so picking A shows that name order decides, not creation order.
    XcodeProjectFixture(Engine::cocos3).projectName(QStringLiteral("A")).sharedScheme(QStringLiteral("Alpha")).writeBundle(dir.file(QStringLiteral("A.xcodeproj")));
    // A stray non-project file in the folder must not disturb the search.
    dir.write(QStringLiteral(".hidden.txt"), "x");

    const XcodeProjectInfo info = XcodeProjectParser::locateProject(dir.path());
    EXPECT_EQ(info.projectFolder, dir.path());
    EXPECT_EQ(info.xcodeprojPath, dir.file(QStringLiteral("A.xcodeproj")));
    EXPECT_EQ(info.scheme, QStringLiteral("Alpha"));
}

TEST(XcodeProjectParserLocate, SharedAndUserSchemesAreMergedAndSortedWithoutRuby)
{
    TempDir dir;
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3)
                                  .sharedScheme(QStringLiteral("B"))
                                  .sharedScheme(QStringLiteral("A"))
                                  .userScheme(QStringLiteral("dev"), QStringLiteral("A"))
                                  .userScheme(QStringLiteral("qa"), QStringLiteral("Nightly Build"))
                                  .write(dir.path());
    // Not scheme files, and not a user folder: ignored.
    writeFile(xcodeproj + QStringLiteral("/xcshareddata/xcschemes/Notes.txt"), "x");
    writeFile(xcodeproj + QStringLiteral("/xcuserdata/stray/xcschemes/Stray.xcscheme"), "x");
    // An unparseable project file is harmless here, because scheme listing without Ruby never
    // reads it.
    writeFile(xcodeproj + QStringLiteral("/project.pbxproj"), "not a project");
    const ScopedSettings noRuby = withoutRuby();

    // Scheme A comes both from a shared scheme file and from user dev's file, yet appears once;
    // the merged names are sorted.
    const QStringList expected{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("Nightly Build")};
    EXPECT_EQ(XcodeProjectParser::availableSchemes(dir.path()), expected);
    // With no preferred scheme, the first name of the sorted list is used.
    EXPECT_EQ(XcodeProjectParser::locateProject(dir.path()).scheme, QStringLiteral("A"));
    // A preferred scheme is returned as given even when no scheme file defines it.
    EXPECT_EQ(XcodeProjectParser::locateProject(dir.path(), QStringLiteral("Z")).scheme, QStringLiteral("Z"));
}

TEST(XcodeProjectParserLocate, WithoutSchemeFilesApplicationTargetsInProjectOrder)
{
    TempDir dir;
    // Without scheme files the names come from application targets, so the framework target
    // Widgets is left out.
    XcodeProjectFixture(Engine::cocos3)
        .noSchemes()
        .addTarget(QStringLiteral("Widgets"), QString::fromLatin1(XcodeProjectFixture::frameworkType))
        .addTarget(QStringLiteral("Apple Lite"), QString::fromLatin1(XcodeProjectFixture::applicationType), QStringLiteral("com.example.lite"))
        .write(dir.path());
    // Project order is kept: sorted, "Apple Lite" would come before "PuzzleGame".
    EXPECT_EQ(XcodeProjectParser::availableSchemes(dir.path()), (QStringList{QStringLiteral("PuzzleGame"), QStringLiteral("Apple Lite")}));
    EXPECT_EQ(XcodeProjectParser::locateProject(dir.path()).scheme, QStringLiteral("PuzzleGame"));
}

TEST(XcodeProjectParserLocate, NoApplicationTargetAndNoSchemes)
{
    TempDir dir;
    // The fixture's only target is turned into a framework, so neither scheme files nor
    // application targets exist.
    XcodeProjectFixture(Engine::cocos3).noSchemes().applicationProductType(QString::fromLatin1(XcodeProjectFixture::frameworkType)).write(dir.path());
    EXPECT_TRUE(XcodeProjectParser::availableSchemes(dir.path()).isEmpty());
    EXPECT_EQ(parserError([&] { XcodeProjectParser::locateProject(dir.path()); }), QStringLiteral("未找到可用 Scheme"));
    // An explicit scheme still resolves even though nothing could be found to default to.
    EXPECT_EQ(XcodeProjectParser::locateProject(dir.path(), QStringLiteral("Custom")).scheme, QStringLiteral("Custom"));
}

TEST(XcodeProjectParserLocate, MissingProjectOrFolder)
{
    TempDir dir;
    // A folder whose name only begins with .xcodeproj must not count as a project bundle.
    dir.mkdir(QStringLiteral("Game.xcodeprojX"));
    EXPECT_EQ(parserError([&] { XcodeProjectParser::locateProject(dir.path()); }), QStringLiteral("未找到 .xcodeproj"));
    EXPECT_EQ(parserError([&] { XcodeProjectParser::availableSchemes(dir.path()); }), QStringLiteral("未找到 .xcodeproj"));
    // A folder that does not exist fails with SystemError, not with the parser's own error type.
    EXPECT_THROW(XcodeProjectParser::locateProject(dir.file(QStringLiteral("missing"))), SystemError);
}

TEST(XcodeProjectParserLocate, RealProjects)
{
    const QString corpus = xcodeCorpusDir() + QStringLiteral("/");
    TempDir dir;
    const QString birds = dir.file(QStringLiteral("birds/Backyard Birds.xcodeproj"));
    const QString schemes = corpus + QStringLiteral("xcode15-objv56-backyard-birds/Backyard Birds.xcodeproj/xcshareddata/xcschemes/");
    // Every shared scheme file of the real project is copied next to its project file.
    for (const QString& name : QDir(schemes).entryList(QDir::Files))
        writeFile(birds + QStringLiteral("/xcshareddata/xcschemes/") + name, readFile(schemes + name));
    writeFile(birds + QStringLiteral("/project.pbxproj"), readFile(corpus + QStringLiteral("xcode15-objv56-backyard-birds/project.pbxproj")));
    EXPECT_EQ(XcodeProjectParser::availableSchemes(dir.file(QStringLiteral("birds"))),
              (QStringList{QStringLiteral("Backyard Birds"), QStringLiteral("Backyard Birds (Watch)"), QStringLiteral("Widgets (Multiplatform)"),
                           QStringLiteral("Widgets (Watch)")}));

    writeFile(dir.file(QStringLiteral("hello/HelloWorld.xcodeproj/project.pbxproj")),
              readFile(corpus + QStringLiteral("xcode8-objv46-helloworld/project.pbxproj")));
    EXPECT_EQ(XcodeProjectParser::availableSchemes(dir.file(QStringLiteral("hello"))), QStringList{QStringLiteral("HelloWorld")});
    // This real project has no scheme files, so its one scheme and its bundle identifier both come
    // from the project file.
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(dir.file(QStringLiteral("hello"))), QStringLiteral("com.51work6.HelloWorld"));
}

// ---- reading the app facts --------------------------------------------------------------------

struct AppInfoCase {
    // name becomes the test name suffix through the naming lambda passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    std::function<void(XcodeProjectFixture&)> arrange;
    const char* displayName;
    const char* marketingVersion;
    const char* buildNumber;
};

class XcodeProjectParserAppInfo : public ::testing::TestWithParam<AppInfoCase> {};

TEST_P(XcodeProjectParserAppInfo, ReadsFirstNonEmptyCandidate)
{
    const AppInfoCase& c = GetParam();
    TempDir dir;
    XcodeProjectFixture fixture(Engine::cocos3);
    // Baseline values are set first, so each case's arrange step changes only the one input it is
    // about.
    fixture.displayName(QStringLiteral("消消乐")).marketingVersion(QStringLiteral("1.4.0")).buildNumber(QStringLiteral("9"));
    c.arrange(fixture);
    fixture.write(dir.path());
    const AppBuildInfo info = XcodeProjectParser::readAppInfo(dir.path());
    EXPECT_EQ(info.displayName, QString::fromUtf8(c.displayName));
    EXPECT_EQ(info.marketingVersion, QString::fromUtf8(c.marketingVersion));
    EXPECT_EQ(info.buildNumber, QString::fromUtf8(c.buildNumber));
}

// The cases show, in turn: values read from build settings and Info.plist; a padded
// CURRENT_PROJECT_VERSION trimmed to 12; a literal Info.plist found through $(SRCROOT); the
// generated display name key overriding the plist; a removed MARKETING_VERSION leaving the
// reference text as the value; and a missing Info.plist leaving the display name unresolved and
// the build number empty.
INSTANTIATE_TEST_SUITE_P(
    Candidates, XcodeProjectParserAppInfo,
    ::testing::Values(
        AppInfoCase{"SettingsAndInfoPlist", [](XcodeProjectFixture&) {}, "消消乐", "1.4.0", "9"},
        AppInfoCase{"TrimmedBuildNumber",
                    [](XcodeProjectFixture& f) { f.setting(QStringLiteral("CURRENT_PROJECT_VERSION"), QStringLiteral("  12  ")); },
                    "消消乐", "1.4.0", "12"},
        AppInfoCase{"LiteralInfoPlistWithSrcRoot",
                    [](XcodeProjectFixture& f) {
                        f.versionsInInfoPlist(true).setting(QStringLiteral("INFOPLIST_FILE"), QStringLiteral("$(SRCROOT)/Info.plist"));
                    },
                    "消消乐", "1.4.0", "9"},
        AppInfoCase{"GeneratedDisplayNameWins",
                    [](XcodeProjectFixture& f) { f.setting(QStringLiteral("INFOPLIST_KEY_CFBundleDisplayName"), QStringLiteral(" Puzzle Pro ")); },
                    "Puzzle Pro", "1.4.0", "9"},
        AppInfoCase{"UnresolvedPlistVariableWhenSettingMissing",
                    [](XcodeProjectFixture& f) { f.setting(QStringLiteral("MARKETING_VERSION"), QVariant()); },
                    "消消乐", "$(MARKETING_VERSION)", "9"},
        AppInfoCase{"NoInfoPlistFallsBackToProductName",
                    [](XcodeProjectFixture& f) {
                        f.setting(QStringLiteral("INFOPLIST_FILE"), QStringLiteral("Missing/Info.plist"))
                            .setting(QStringLiteral("CURRENT_PROJECT_VERSION"), QVariant());
                    },
                    "$(TARGET_NAME)", "1.4.0", ""}),
    [](const ::testing::TestParamInfo<AppInfoCase>& info) { return std::string(info.param.name); });

// A preferred scheme that names no target still reads the first application target.
TEST(XcodeProjectParserAppInfoScheme, UnknownPreferredSchemeUsesFirstApplicationTarget)
{
    TempDir dir;
    XcodeProjectFixture(Engine::cocos3)
        .marketingVersion(QStringLiteral("2.0"))
        .addTarget(QStringLiteral("PuzzleGameLite"), QString::fromLatin1(XcodeProjectFixture::applicationType), QStringLiteral("com.example.lite"))
        .setting(QStringLiteral("MARKETING_VERSION"), QStringLiteral("7.7"), QStringLiteral("PuzzleGameLite"))
        .write(dir.path());
    // "Nightly" names no target, so the first application target is read and its 2.0 wins over the
    // Lite target's 7.7.
    EXPECT_EQ(XcodeProjectParser::readAppInfo(dir.path(), QStringLiteral("Nightly")).marketingVersion, QStringLiteral("2.0"));
    EXPECT_EQ(XcodeProjectParser::readAppInfo(dir.path(), QStringLiteral("PuzzleGameLite")).marketingVersion, QStringLiteral("7.7"));
    // The same rule holds for the bundle identifier: the fixture's default identifier for an
    // unknown scheme, the Lite target's own identifier for its name.
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(dir.path(), QStringLiteral("Nightly")), QStringLiteral("com.example.puzzlegame"));
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(dir.path(), QStringLiteral("PuzzleGameLite")), QStringLiteral("com.example.lite"));
}

// Names reach Ruby as UTF-8 whatever the locale: a non-ASCII scheme still finds its target.
TEST(XcodeProjectParserAppInfoScheme, NonAsciiSchemeAndProjectNames)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("我的游戏"));
    XcodeProjectFixture(Engine::cocos3)
        .projectName(QStringLiteral("消消乐"))
        .addTarget(QStringLiteral("消消乐 精简版"), QString::fromLatin1(XcodeProjectFixture::applicationType), QStringLiteral("com.example.lite"))
        .setting(QStringLiteral("MARKETING_VERSION"), QStringLiteral("8.8"), QStringLiteral("消消乐 精简版"))
        .write(root);
    EXPECT_EQ(XcodeProjectParser::locateProject(root).xcodeprojPath, root + QStringLiteral("/消消乐.xcodeproj"));
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(root, QStringLiteral("消消乐 精简版")), QStringLiteral("com.example.lite"));
    EXPECT_EQ(XcodeProjectParser::readAppInfo(root, QStringLiteral("消消乐 精简版")).marketingVersion, QStringLiteral("8.8"));
    const AppBuildInfo written{QStringLiteral("精简版"), QStringLiteral("9.0"), QStringLiteral("90")};
    // The write goes through the same non-ASCII project path and scheme, and the values must read
    // back unchanged.
    XcodeProjectParser::updateAppInfo(root + QStringLiteral("/消消乐.xcodeproj"), QStringLiteral("消消乐 精简版"), written);
    EXPECT_EQ(XcodeProjectParser::readAppInfo(root, QStringLiteral("消消乐 精简版")), written);
}

// ---- bundle identifier --------------------------------------------------------------------------

TEST(XcodeProjectParserBundleId, AcceptsOnlyConcreteDottedIdentifiers)
{
    const struct {
        const char* release;
        const char* prefix;   // BUNDLE_PREFIX setting, when set
        // The fixture's Release PRODUCT_BUNDLE_IDENTIFIER is set to release in each case.
        const char* expected; // empty: the Bundle ID error
    } cases[] = {
        {"com.studio.game", nullptr, "com.studio.game"},
        {"$(BUNDLE_PREFIX).game", "com.studio", "com.studio.game"},
        {"com.studio.$(PRODUCT_NAME:rfc1034identifier)", nullptr, ""},
        {"nodots", nullptr, ""},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        TempDir dir;
        // This fixture uses the unity engine layout, unlike the cocos3 default used elsewhere.
        XcodeProjectFixture fixture(Engine::unity);
        fixture.setting(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), QString::fromUtf8(c.release));
        if (c.prefix)
            fixture.setting(QStringLiteral("BUNDLE_PREFIX"), QString::fromUtf8(c.prefix));
        fixture.write(dir.path());
        // An empty expected string selects the error branch; checking the first character keeps an
        // empty string apart from a value.
        if (*c.expected) {
            EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(dir.path()), QString::fromUtf8(c.expected));
        } else {
            EXPECT_EQ(parserError([&] { XcodeProjectParser::readBundleIdentifier(dir.path()); }),
                      QStringLiteral("无法读取应用 Target 的 Bundle ID，请手动选择证书目录"));
        }
    }
}

TEST(XcodeProjectParserBundleId, ReleaseValueWinsOverDebug)
{
    TempDir dir;
    // Debug and Release values are set per configuration; Release must win whichever order the
    // settings are written in.
    XcodeProjectFixture(Engine::cocos2)
        .setting(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), QStringLiteral("com.studio.debug"), {}, QStringLiteral("Debug"))
        .setting(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER"), QStringLiteral("com.studio.release"), {}, QStringLiteral("Release"))
        .write(dir.path());
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(dir.path()), QStringLiteral("com.studio.release"));
}

// ---- Ruby failures ---------------------------------------------------------------------------------

TEST(XcodeProjectParserRuby, AbortTextBecomesTheMessage)
{
    TempDir dir;
    XcodeProjectFixture(Engine::cocos3).applicationProductType(QString::fromLatin1(XcodeProjectFixture::frameworkType)).write(dir.path());
    // The framework product type makes the bundle identifier program abort; the text is trimmed
    // because abort output ends in a newline, as the first case of the next test shows.
    EXPECT_EQ(parserError([&] { XcodeProjectParser::readBundleIdentifier(dir.path(), QStringLiteral("PuzzleGame")); }).trimmed(),
              QStringLiteral("missing application target"));
    // The build settings program falls back to any target, so it still answers.
    EXPECT_EQ(XcodeProjectParser::readAppInfo(dir.path(), QStringLiteral("PuzzleGame")).marketingVersion, QStringLiteral("1.0.0"));
}

TEST(XcodeProjectParserRuby, MessageComesFromStderrElseStdoutElseFixedText)
{
    // Each case maps a program to the expected message: stderr text first, stdout text when stderr
    // is not text, the fixed text when neither is, and an empty message when the program prints
    // nothing.
    const struct {
        const char* program;
        const char* message;
    } cases[] = {
        {"abort('missing target')", "missing target\n"},
        // Ruby runs with UTF-8 as its internal encoding, so bytes that are not text go out through
        // binary streams.
        {"$stdout.print 'out text'; $stderr.binmode.print \"\\xff\\xfe\"; exit 3", "out text"},
        {"$stdout.binmode.print \"\\xff\"; $stderr.binmode.print \"\\xfe\"; exit 4", "ruby 执行失败"},
        {"exit 5", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(parserError([&] { XcodeProjectParser::runRubySnippet({QStringLiteral("-e"), QString::fromUtf8(c.program)}); }),
                  QString::fromUtf8(c.message));
    }
    // Arguments after the program text reach ARGV unsplit: "a b" stays one argument, so the joined
    // output is a b|c.
    EXPECT_EQ(XcodeProjectParser::runRubySnippet({QStringLiteral("-e"), QStringLiteral("print ARGV.join('|')"), QStringLiteral("a b"),
                                                  QStringLiteral("c")}),
              QStringLiteral("a b|c"));
}

TEST(XcodeProjectParserRuby, UnreadableProjectFailsWithRubysText)
{
    TempDir dir;
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(dir.path());
    // The project file stops right after its opening brace, so reading it fails inside Ruby; only
    // a non-empty message is required.
    writeFile(xcodeproj + QStringLiteral("/project.pbxproj"), "// !$*UTF8*$!\n{ objects = {");
    const QString message = parserError([&] { XcodeProjectParser::readAppInfo(dir.path()); });
    EXPECT_FALSE(message.trimmed().isEmpty());
}

// ---- writing the app facts --------------------------------------------------------------------

class XcodeProjectParserUpdate : public ::testing::TestWithParam<bool> {};

TEST_P(XcodeProjectParserUpdate, WrittenValuesReadBack)
{
    // true writes literal versions into Info.plist; false leaves build-setting references there.
    const bool literalInfoPlist = GetParam();
    TempDir dir;
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).versionsInInfoPlist(literalInfoPlist).write(dir.path());
    const AppBuildInfo written{QStringLiteral("My Game: Pro"), QStringLiteral("3.1.0"), QStringLiteral("42")};

    XcodeProjectParser::updateAppInfo(xcodeproj, QStringLiteral("PuzzleGame"), written);
    EXPECT_EQ(XcodeProjectParser::readAppInfo(dir.path()), written);
    const QByteArray plist = readFile(dir.file(QStringLiteral("Info.plist")));
    EXPECT_TRUE(plist.contains("<string>My Game: Pro</string>"));
    // Keys the update does not touch must survive the rewrite of Info.plist.
    EXPECT_TRUE(plist.contains("DL_Build_ID"));  // the rest of the Info.plist stays
    if (literalInfoPlist) {
        EXPECT_TRUE(plist.contains("<string>3.1.0</string>"));
    } else {
        EXPECT_TRUE(plist.contains("<string>$(MARKETING_VERSION)</string>"));  // references stay references
    }

    const QByteArray project = readFile(xcodeproj + QStringLiteral("/project.pbxproj"));
    XcodeProjectParser::updateAppInfo(xcodeproj, QStringLiteral("PuzzleGame"), written);
    // Writing the same values a second time must leave the project file byte for byte as it was.
    EXPECT_TRUE(readFile(xcodeproj + QStringLiteral("/project.pbxproj")) == project);
}

INSTANTIATE_TEST_SUITE_P(InfoPlistStyles, XcodeProjectParserUpdate, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The names label the two Info.plist styles in test output.
                             return std::string(info.param ? "LiteralInfoPlist" : "InfoPlistWithReferences");
                         });

TEST(XcodeProjectParserUpdateErrors, ScriptOutputIsTheMessage)
{
    TempDir dir;
    const QString xcodeproj =
        XcodeProjectFixture(Engine::cocos3).applicationProductType(QString::fromLatin1(XcodeProjectFixture::frameworkType)).write(dir.path());
    // A digest of the whole tree is taken before the failing update, to prove afterwards that
    // nothing was written.
    const auto before = treeDigest(dir.path());
    const QString message = parserError([&] {
        XcodeProjectParser::updateAppInfo(xcodeproj, QStringLiteral("Nightly"), {QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1")});
    });
    EXPECT_EQ(message.trimmed(), QStringLiteral("未找到应用 Target"));
    EXPECT_EQ(treeDigest(dir.path()), before);
}

TEST(XcodeProjectParserUpdateErrors, BrokenInfoPlistStopsBeforeAnyWrite)
{
    TempDir dir;
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(dir.path());
    // The Info.plist is cut off after a key with no value, so it cannot be parsed.
    dir.write(QStringLiteral("Info.plist"), "<?xml version=\"1.0\"?><plist><dict><key>CFBundleName</key>");
    const auto before = treeDigest(dir.path());
    const QString message = parserError([&] {
        XcodeProjectParser::updateAppInfo(xcodeproj, QStringLiteral("PuzzleGame"), {QStringLiteral("A"), QStringLiteral("1"), QStringLiteral("1")});
    });
    EXPECT_TRUE(message.startsWith(QStringLiteral("无法读取 Info.plist："))) << message.toStdString();
    EXPECT_EQ(treeDigest(dir.path()), before);
}

TEST(XcodeProjectParserUpdateErrors, MissingScript)
{
    TempDir resources;
    TempDir dir;
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(dir.path());
    // The resources folder is empty, so the update script cannot be found; the empty AppBuildInfo
    // never matters because the call fails first.
    const ScopedSettings settings([&](Settings& s) { s.resourcesDir = resources.path(); });
    EXPECT_EQ(parserError([&] { XcodeProjectParser::updateAppInfo(xcodeproj, QStringLiteral("PuzzleGame"), {}); }),
              QStringLiteral("未找到 ipa_update_project_info.rb"));
}

} // namespace

TEST(XcodeProjectParserHostileInput, DeeplyNestedInfoPlistIsTreatedAsUnreadable)
{
    // libplist recurses once per level; a hostile Info.plist must not take the application down.
    TempDir dir;
    XcodeProjectFixture fixture(Engine::cocos3);
    fixture.versionsInInfoPlist(true).marketingVersion(QStringLiteral("1.0"));
    fixture.write(dir.path());
    QByteArray hostile = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // 200000 nested arrays are opened and then closed, a depth far beyond any real Info.plist.
    hostile += QByteArray("<array>").repeated(200000) + QByteArray("</array>").repeated(200000) + "</plist>";
    // Every Info.plist in the tree is overwritten, so whichever one the parser picks is the deeply
    // nested file.
    const QStringList plists = listTree(dir.path()).filter(QRegularExpression("(^|/)Info\\.plist$"));
    ASSERT_FALSE(plists.isEmpty());
    for (const QString& relative : plists)
        writeFile(dir.file(relative), hostile);
    const AppBuildInfo info = XcodeProjectParser::readAppInfo(dir.path());
    // The nested file must be read as having no value, leaving the version empty rather than
    // ending the process.
    EXPECT_TRUE(info.marketingVersion.isEmpty()) << info.marketingVersion.toStdString();
}
