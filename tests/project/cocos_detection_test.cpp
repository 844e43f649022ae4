/*
 * Tests the Cocos engine-generation helpers: the fixed text each generation maps to, how
 * detectCocosEngineVersion picks v2x or v3x from the entry files under Classes, and where
 * locateGameResources looks for the game_resources folder. Fixtures are written into temporary
 * folders, either as bare files or as full template projects.
 */
#include "project/CocosDetection.h"
#include "project_support.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::TempDir;
using corvane::test::TemplateProjectBuilder;

TEST(CocosEngineVersion, RawValuesScriptsAndArguments)
{
    // Each generation maps to three fixed strings: a raw version label, an injection script name
    // and a command-line argument.
    EXPECT_EQ(rawValue(CocosEngineVersion::v2x), QStringLiteral("2.x.x"));
    EXPECT_EQ(rawValue(CocosEngineVersion::v3x), QStringLiteral("3.x.x"));
    EXPECT_EQ(decryptCodeScriptName(CocosEngineVersion::v2x), QStringLiteral("cocos_inject_decrypt_code_v2"));
    EXPECT_EQ(decryptCodeScriptName(CocosEngineVersion::v3x), QStringLiteral("cocos_inject_decrypt_code_v3"));
    EXPECT_EQ(generationArgument(CocosEngineVersion::v2x), QStringLiteral("v2x"));
    EXPECT_EQ(generationArgument(CocosEngineVersion::v3x), QStringLiteral("v3x"));
}

TEST(DetectCocosEngineVersion, EntryFilesDecideTheGeneration)
{
    struct Case {
        const char* label;
        QStringList files;
        CocosEngineVersion expected;
    };
    // The cases show the rule: Classes/Game.cpp means v3x, an AppDelegate under Classes without
    // Game.cpp means v2x, and anything else, including no files or entry files at the root, falls
    // back to v3x.
    const Case cases[] = {
        {"nothing", {}, CocosEngineVersion::v3x},
        {"Game.cpp", {"Classes/Game.cpp"}, CocosEngineVersion::v3x},
        {"AppDelegate.mm", {"Classes/AppDelegate.mm"}, CocosEngineVersion::v2x},
        {"AppDelegate.cpp", {"Classes/AppDelegate.cpp"}, CocosEngineVersion::v2x},
        {"Game.cpp wins over AppDelegate", {"Classes/Game.cpp", "Classes/AppDelegate.mm", "Classes/AppDelegate.cpp"},
         CocosEngineVersion::v3x},
        {"entry file outside Classes", {"Game.cpp", "AppDelegate.cpp"}, CocosEngineVersion::v3x},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // The contents do not matter here; each case tests only which paths exist.
        for (const QString& file : c.files)
            dir.write(file, "int x;\n");
        EXPECT_EQ(detectCocosEngineVersion(dir.path()), c.expected) << c.label;
    }

    // Full template projects must give the same answer as the bare entry files.
    TempDir v2;
    TemplateProjectBuilder::iosCocos2(v2.path()).build();
    EXPECT_EQ(detectCocosEngineVersion(v2.path()), CocosEngineVersion::v2x);
    TempDir v3;
    TemplateProjectBuilder::iosCocos3(v3.path()).build();
    EXPECT_EQ(detectCocosEngineVersion(v3.path()), CocosEngineVersion::v3x);
}

TEST(LocateGameResources, RootThenResourcesThenTheRootPath)
{
    TempDir none;
    TemplateProjectBuilder::iosCocos3(none.path()).build();
    // With no game_resources folder anywhere, the result is still the root path joined with
    // game_resources, not an empty string.
    EXPECT_EQ(locateGameResources(none.path()), none.file(QStringLiteral("game_resources")));

    TempDir inner;
    TemplateProjectBuilder::iosCocos3(inner.path()).gameResources(TemplateProjectBuilder::GameResources::inResources).build();
    EXPECT_EQ(locateGameResources(inner.path()), inner.file(QStringLiteral("Resources/game_resources")));

    TempDir both;
    TemplateProjectBuilder::iosCocos3(both.path()).gameResources(TemplateProjectBuilder::GameResources::atRoot).build();
    both.mkdir(QStringLiteral("Resources/game_resources"));
    // When both the root and Resources hold the folder, the one at the root wins.
    EXPECT_EQ(locateGameResources(both.path()), both.file(QStringLiteral("game_resources")));
}
