// The generated template projects are what later tests build on, so they must read like Xcode's
// own files: the Ruby layer opens them, saves them back byte for byte, and sees the targets,
// phases and references the generator promised.

#include "scripts_support.h"

#include "support/TemplateProjectBuilder.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

// One row of the parameterized test: the engine, the expected bundle file name, the application
// target name and a source file that some target must compile.
struct EngineCase {
    Engine engine;
    const char* bundle;
    const char* app;
    const char* entrySource;
};

// The fixture class is empty; each test gets all its inputs from GetParam().
class XcodeFixturesTest : public ::testing::TestWithParam<EngineCase> {};

// For each engine, checks that the generated project survives an open and save in the Ruby layer
// and holds what the fixture declared.
TEST_P(XcodeFixturesTest, LayerReadsAndRewritesGeneratedProjectUnchanged)
{
    const EngineCase c = GetParam();
    TempDir dir;
    const XcodeProjectFixture fixture(c.engine);
    const QString xcodeproj = fixture.write(dir.path());
    EXPECT_TRUE(xcodeproj.endsWith(QLatin1String(c.bundle)));
    const QByteArray before = readFile(xcodeproj + QStringLiteral("/project.pbxproj"));
    // Checks the generated file begins with the UTF8 marker line and an opening brace, as an
    // Xcode-written pbxproj does.
    ASSERT_TRUE(before.startsWith("// !$*UTF8*$!\n{\n"));

    editProject(xcodeproj, QString());  // open and save without changes
    if (!onRealGem()) {  // the gem does not write Xcode's exact bytes
        EXPECT_TRUE(readFile(xcodeproj + QStringLiteral("/project.pbxproj")) == before);
    }

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(QLatin1String(c.app));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->productType, QStringLiteral("com.apple.product-type.application"));
    EXPECT_EQ(snapshot.objectVersion, QStringLiteral("54"));
    // Every listed file is on disk and referenced at the path it has on disk.
    QStringList phasePaths;
    for (const XcodeProjectSnapshot::Target& target : snapshot.targets)
        for (const XcodeProjectSnapshot::Phase& phase : target.phases)
            phasePaths << phase.paths();
    // Each file the fixture declares must exist under dir and have a reference whose path equals
    // its path relative to dir.
    for (const XcodeProjectFixture::File& file : fixture.files()) {
        EXPECT_TRUE(QFileInfo::exists(dir.file(file.path))) << file.path.toStdString();
        EXPECT_NE(snapshot.reference(file.path), nullptr) << file.path.toStdString();
    }
    // Sources are gathered across all targets because for Unity the entry source is compiled by
    // UnityFramework, not by the app, as the Unity test below checks.
    const QStringList allSources = [&] {
        QStringList s;
        for (const XcodeProjectSnapshot::Target& t : snapshot.targets)
            s << t.phasePaths(QStringLiteral("PBXSourcesBuildPhase"));
        return s;
    }();
    EXPECT_TRUE(allSources.contains(QLatin1String(c.entrySource)));
    EXPECT_TRUE(app->phasePaths(QStringLiteral("PBXResourcesBuildPhase")).contains(QStringLiteral("variant:InfoPlist.strings")));
    // Together with the check above, the localized strings must appear exactly once, as a variant
    // group.
    EXPECT_EQ(app->phasePaths(QStringLiteral("PBXResourcesBuildPhase")).count(QStringLiteral("variant:InfoPlist.strings")), 1);
    // The asset catalog is referenced with the asset-catalog file type.
    EXPECT_EQ(snapshot.reference(QStringLiteral("Images.xcassets"))->type, QStringLiteral("folder.assetcatalog"));
    EXPECT_TRUE(app->phasePaths(QStringLiteral("PBXFrameworksBuildPhase")).contains(QStringLiteral("ZEQAllLib/ZEQSDK.framework")));
    EXPECT_EQ(app->settings.value(QStringLiteral("Release")).value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")).toString(),
              QStringLiteral("com.example.puzzlegame"));
    // By default the fixture writes a shared scheme named after the application target.
    EXPECT_TRUE(QFileInfo::exists(xcodeproj + QStringLiteral("/xcshareddata/xcschemes/") + QLatin1String(c.app) + QStringLiteral(".xcscheme")));
}

// Each engine runs as its own instance; the name generator turns the enum into a readable suffix,
// giving names such as
// Engines/XcodeFixturesTest.LayerReadsAndRewritesGeneratedProjectUnchanged/Cocos3.
INSTANTIATE_TEST_SUITE_P(Engines, XcodeFixturesTest,
                         ::testing::Values(EngineCase{Engine::cocos2, "PuzzleGame.xcodeproj", "PuzzleGame", "Classes/AppDelegate.cpp"},
                                           EngineCase{Engine::cocos3, "PuzzleGame.xcodeproj", "PuzzleGame", "Classes/Game.cpp"},
                                           EngineCase{Engine::unity, "Unity-iPhone.xcodeproj", "Unity-iPhone",
                                                      "Native/Classes/UnityAppController.mm"}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) {
                             switch (info.param.engine) {
                             case Engine::cocos2: return std::string("Cocos2");
                             case Engine::cocos3: return std::string("Cocos3");
                             case Engine::unity: return std::string("Unity");
                             }
                             // Reached only for an engine value the switch does not list, so the
                             // lambda returns a name on every path.
                             return std::string("Unknown");
                         });

TEST(XcodeFixtures, UnityAppEmbedsTheFrameworkTargetItBuilds)
{
    TempDir dir;
    const XcodeProjectSnapshot snapshot = readXcodeProject(XcodeProjectFixture(Engine::unity).write(dir.path()));
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("Unity-iPhone"));
    const XcodeProjectSnapshot::Target* framework = snapshot.target(QStringLiteral("UnityFramework"));
    // Both targets must exist before either is dereferenced.
    ASSERT_TRUE(app && framework);
    EXPECT_EQ(framework->productType, QStringLiteral("com.apple.product-type.framework"));
    const auto embeds = app->phasesOf(QStringLiteral("PBXCopyFilesBuildPhase"));
    ASSERT_EQ(embeds.size(), 1);
    EXPECT_EQ(embeds.first()->dstSubfolderSpec, QStringLiteral("10"));
    // The app's single copy-files phase holds exactly one file, and that file is signed on copy
    // with headers removed.
    ASSERT_EQ(embeds.first()->files.size(), 1);
    EXPECT_EQ(embeds.first()->files.first().attributes, (QStringList{QStringLiteral("CodeSignOnCopy"), QStringLiteral("RemoveHeadersOnCopy")}));
    // The Unity runtime library is linked by the framework target.
    EXPECT_TRUE(framework->phasePaths(QStringLiteral("PBXFrameworksBuildPhase")).contains(QStringLiteral("UnityLibraries/libiPhone-lib.a")));
    EXPECT_FALSE(app->phasePaths(QStringLiteral("PBXSourcesBuildPhase")).contains(QStringLiteral("Native/Classes/UnityAppController.mm")));
}

TEST(XcodeFixtures, OptionsReachTheProjectFilesAndSchemes)
{
    TempDir dir;
    XcodeProjectFixture fixture(Engine::cocos3);
    // sharedScheme replaces the default scheme named after the project, userScheme writes a
    // per-user scheme under xcuserdata/dev.xcuserdatad, and versionsInInfoPlist moves the
    // marketing version into Info.plist.
    fixture.projectName(QStringLiteral("My Game"))
        .bundleId(QStringLiteral("com.studio.mygame"))
        .deploymentTarget(QStringLiteral("13.0"))
        .objectVersion(46)
        .versionsInInfoPlist(true)
        .marketingVersion(QStringLiteral("2.1"))
        .sharedScheme(QStringLiteral("B"))
        .userScheme(QStringLiteral("dev"), QStringLiteral("A"))
        .setting(QStringLiteral("OTHER_CFLAGS"), QStringLiteral("-DTEST=\"1\""), {}, QStringLiteral("Release"));
    const QString xcodeproj = fixture.write(dir.path());
    EXPECT_EQ(QFileInfo(xcodeproj).fileName(), QStringLiteral("My Game.xcodeproj"));
    EXPECT_TRUE(QFileInfo::exists(xcodeproj + QStringLiteral("/xcshareddata/xcschemes/B.xcscheme")));
    EXPECT_FALSE(QFileInfo::exists(xcodeproj + QStringLiteral("/xcshareddata/xcschemes/My Game.xcscheme")));
    EXPECT_TRUE(QFileInfo::exists(xcodeproj + QStringLiteral("/xcuserdata/dev.xcuserdatad/xcschemes/A.xcscheme")));
    // The marketing version lands in Info.plist, and the MARKETING_VERSION check below confirms it
    // is not also a build setting.
    EXPECT_TRUE(readFile(dir.file(QStringLiteral("Info.plist"))).contains("<string>2.1</string>"));

    const QByteArray before = readFile(xcodeproj + QStringLiteral("/project.pbxproj"));
    // Either form of quoting around the project name in the configuration list comment is
    // accepted.
    EXPECT_TRUE(before.contains("Build configuration list for PBXProject \\\"My Game\\\"") ||
                before.contains("Build configuration list for PBXProject \"My Game\""));
    editProject(xcodeproj, QString());
    if (!onRealGem()) {
        EXPECT_TRUE(readFile(xcodeproj + QStringLiteral("/project.pbxproj")) == before);
    }

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    EXPECT_EQ(snapshot.objectVersion, QStringLiteral("46"));
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("My Game"));
    ASSERT_NE(app, nullptr);
    EXPECT_FALSE(app->settings.value(QStringLiteral("Release")).contains(QStringLiteral("MARKETING_VERSION")));
    // The quoted value survives the write and the round trip and is set for Release only, as the
    // next check shows.
    EXPECT_EQ(app->settings.value(QStringLiteral("Release")).value(QStringLiteral("OTHER_CFLAGS")).toString(), QStringLiteral("-DTEST=\"1\""));
    EXPECT_FALSE(app->settings.value(QStringLiteral("Debug")).contains(QStringLiteral("OTHER_CFLAGS")));
    EXPECT_EQ(snapshot.projectSettings.value(QStringLiteral("Debug")).value(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET")).toString(),
              QStringLiteral("13.0"));
}

TEST(XcodeFixtures, SameOptionsGiveTheSameBytes)
{
    // Generation is deterministic for equal options and differs between engines, which is what
    // makes the byte comparisons in other tests meaningful.
    EXPECT_EQ(XcodeProjectFixture(Engine::cocos2).pbxproj(), XcodeProjectFixture(Engine::cocos2).pbxproj());
    EXPECT_NE(XcodeProjectFixture(Engine::cocos2).pbxproj(), XcodeProjectFixture(Engine::cocos3).pbxproj());
}

} // namespace

namespace {

// The plain template trees of the other tests get a real project that follows their identity.
TEST(XcodeFixtures, TemplateProjectBuilderGetsARealProject)
{
    // Each TemplateProjectBuilder factory goes through the same steps in its own temp dir.
    for (auto make : {&TemplateProjectBuilder::iosCocos2, &TemplateProjectBuilder::iosCocos3, &TemplateProjectBuilder::iosUnity}) {
        TempDir dir;
        TemplateProjectBuilder builder = make(dir.path());
        builder.bundleId(QStringLiteral("com.studio.match3")).projectName(QStringLiteral("Match3"));
        // projectWriter hands the builder a writer that generates an XcodeProjectFixture and lets
        // the lambda adjust it; the build number 5 reaching CURRENT_PROJECT_VERSION proves the
        // lambda ran.
        builder.xcodeProjectWriter(XcodeProjectFixture::projectWriter([](XcodeProjectFixture& f) { f.buildNumber(QStringLiteral("5")); }));
        const QString root = builder.build();
        const QByteArray infoPlist = readFile(root + QStringLiteral("/Info.plist"));
        EXPECT_TRUE(infoPlist.contains("<string>com.studio.match3</string>"));  // the builder's own Info.plist stays

        const XcodeProjectSnapshot snapshot = readXcodeProject(builder.xcodeprojPath());
        // The application target takes the builder's projectName, and the builder's bundle id
        // reaches its build settings.
        const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("Match3"));
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->settings.value(QStringLiteral("Release")).value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")).toString(),
                  QStringLiteral("com.studio.match3"));
        EXPECT_EQ(app->settings.value(QStringLiteral("Release")).value(QStringLiteral("CURRENT_PROJECT_VERSION")).toString(), QStringLiteral("5"));
        EXPECT_TRUE(QFileInfo::exists(builder.xcodeprojPath() + QStringLiteral("/xcshareddata/xcschemes/Match3.xcscheme")));
    }
}

} // namespace
