// The three scripts of the Cocos encrypted resources import: game_resources as a folder
// reference, the decryption hook in the engine entry source, and the CocosDecode library.

#include "scripts_support.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

const QString kSources = QStringLiteral("PBXSourcesBuildPhase");
const QString kFrameworks = QStringLiteral("PBXFrameworksBuildPhase");
const QString kResources = QStringLiteral("PBXResourcesBuildPhase");

QByteArray pbxproj(const QString& xcodeproj)
{
    return readFile(xcodeproj + QStringLiteral("/project.pbxproj"));
}

QStringList settingList(const XcodeProjectSnapshot::Target& target, const QString& key)
{
    const QJsonValue value = target.settings.value(QStringLiteral("Release")).value(key);
    if (value.isString())
        return {value.toString()};
    QStringList result;
    for (const QJsonValue& item : value.toArray())
        result << item.toString();
    return result;
}

// ---- cocos_add_game_resources ------------------------------------------------------------------

struct GameResourcesCase {
    const char* folder;   // where game_resources lies, relative to the root
};

class CocosAddGameResources : public ::testing::TestWithParam<GameResourcesCase> {};

TEST_P(CocosAddGameResources, ReferencesTheFolderOnceAsFolderReference)
{
    const QString rel = QLatin1String(GetParam().folder);
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(root);
    writeFile(root + QLatin1Char('/') + rel + QStringLiteral("/com.example.puzzlegame.bin"), "\x8a\x13");

    const ScriptRun run = runScript(QStringLiteral("cocos_add_game_resources"), {root, root + QLatin1Char('/') + rel});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const QByteArray first = pbxproj(xcodeproj);
    ASSERT_EQ(runScript(QStringLiteral("cocos_add_game_resources"), {root, root + QLatin1Char('/') + rel}).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Reference* reference = snapshot.reference(rel);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->type, QStringLiteral("folder"));
    EXPECT_EQ(snapshot.reference(rel + QStringLiteral("/com.example.puzzlegame.bin")), nullptr);
    EXPECT_EQ(snapshot.target(QStringLiteral("PuzzleGame"))->phasePaths(kResources).count(rel), 1);
}

INSTANTIATE_TEST_SUITE_P(Locations, CocosAddGameResources,
                         ::testing::Values(GameResourcesCase{"game_resources"}, GameResourcesCase{"Resources/game_resources"}),
                         [](const ::testing::TestParamInfo<GameResourcesCase>& info) {
                             return testName(QString::fromLatin1(info.param.folder));
                         });

TEST(CocosAddGameResourcesErrors, RefusesFoldersItCannotReference)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture(Engine::cocos3).write(root);
    writeFile(dir.file(QStringLiteral("elsewhere/game_resources/a.bin")), "x");
    const auto before = treeDigest(root);
    for (const QString& folder : {root + QStringLiteral("/game_resources"), dir.file(QStringLiteral("elsewhere/game_resources"))}) {
        const ScriptRun run = runScript(QStringLiteral("cocos_add_game_resources"), {root, folder});
        EXPECT_NE(run.status, 0) << folder.toStdString();
        EXPECT_EQ(run.lines.size(), 1) << run.output().toStdString();
        EXPECT_TRUE(run.output().contains(QStringLiteral("game_resources")));
    }
    EXPECT_EQ(treeDigest(root), before);
}

// ---- cocos_inject_decrypt_code_v2 / v3 ----------------------------------------------------------

struct HookCase {
    Engine engine;
    const char* script;
    const char* entry;
    const char* function;
};

class CocosInjectDecryptCode : public ::testing::TestWithParam<HookCase> {};

TEST_P(CocosInjectDecryptCode, InjectsOnceIntoTheStartupFunctionAndCanBeRemoved)
{
    const HookCase c = GetParam();
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(c.engine).write(root);
    const QString entry = root + QLatin1Char('/') + QLatin1String(c.entry);
    const QByteArray original = readFile(entry);
    const QByteArray project = pbxproj(xcodeproj);

    const ScriptRun run = runScript(QLatin1String(c.script), {root});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const QByteArray injected = readFile(entry);
    EXPECT_EQ(injected.count("#include \"ExFileUtilsv5.h\""), 1);
    EXPECT_EQ(injected.count("ExFileUtilsv5::installForEngine("), 1);
    // The call is the first statement of the start-up function, after the includes block.
    const qsizetype function = injected.indexOf(c.function);
    const qsizetype call = injected.indexOf("ExFileUtilsv5::installForEngine(");
    ASSERT_GE(function, 0);
    const qsizetype body = injected.indexOf('{', function);
    EXPECT_GT(call, body);
    // No statement of the function runs before it: only comments lie between.
    for (const QByteArray& line : injected.mid(body + 1, call - body - 1).split('\n')) {
        const QByteArray code = line.trimmed();
        EXPECT_TRUE(code.isEmpty() || code.startsWith("//")) << line.toStdString();
    }
    EXPECT_LT(injected.indexOf("#include \"ExFileUtilsv5.h\""), function);

    ASSERT_EQ(runScript(QLatin1String(c.script), {root}).status, 0);
    EXPECT_TRUE(readFile(entry) == injected);

    ASSERT_EQ(runScript(QLatin1String(c.script), {root, QStringLiteral("--remove")}).status, 0);
    EXPECT_TRUE(readFile(entry) == original);
    // The hook lives in the source; the project file itself is not touched.
    EXPECT_TRUE(pbxproj(xcodeproj) == project);
}

INSTANTIATE_TEST_SUITE_P(Generations, CocosInjectDecryptCode,
                         ::testing::Values(HookCase{Engine::cocos2, "cocos_inject_decrypt_code_v2", "Classes/AppDelegate.cpp",
                                                    "AppDelegate::applicationDidFinishLaunching"},
                                           HookCase{Engine::cocos3, "cocos_inject_decrypt_code_v3", "Classes/Game.cpp", "Game::init"}),
                         [](const ::testing::TestParamInfo<HookCase>& info) {
                             return testName(QString::fromLatin1(info.param.script));
                         });

TEST(CocosInjectDecryptCodeGenerations, SwitchingGenerationKeepsOneHook)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture(Engine::cocos2).write(root);
    // An Objective-C++ entry of the second generation is preferred over the C++ one.
    const QString entry = writeFile(root + QStringLiteral("/Classes/AppDelegate.mm"),
                                    "#import \"AppDelegate.h\"\n\nbool AppDelegate::applicationDidFinishLaunching() {\n    return true;\n}\n");
    const QByteArray cpp = readFile(root + QStringLiteral("/Classes/AppDelegate.cpp"));
    ASSERT_EQ(runScript(QStringLiteral("cocos_inject_decrypt_code_v2"), {root}).status, 0);
    EXPECT_TRUE(readFile(entry).contains("CocosDecodeEngineV2"));
    EXPECT_TRUE(readFile(root + QStringLiteral("/Classes/AppDelegate.cpp")) == cpp);

    // The project moved to Cocos 3: the v3 hook goes into Game.cpp and nowhere else.
    writeFile(root + QStringLiteral("/Classes/Game.cpp"), "#include \"Game.h\"\n\nint Game::init()\n{\n    return 0;\n}\n");
    ASSERT_EQ(runScript(QStringLiteral("cocos_inject_decrypt_code_v3"), {root}).status, 0);
    EXPECT_TRUE(readFile(root + QStringLiteral("/Classes/Game.cpp")).contains("CocosDecodeEngineV3"));
}

TEST(CocosInjectDecryptCodeErrors, MissingEntryOrFunctionChangesNothing)
{
    TempDir dir;
    const QString cocos2 = dir.file(QStringLiteral("Cocos2"));
    XcodeProjectFixture(Engine::cocos2).write(cocos2);
    const QString cocos3 = dir.file(QStringLiteral("Cocos3"));
    XcodeProjectFixture(Engine::cocos3).write(cocos3);
    writeFile(cocos3 + QStringLiteral("/Classes/Game.cpp"), "#include \"Game.h\"\n// start-up moved elsewhere\n");
    const struct {
        QString script;
        QString root;
        const char* message;
    } cases[] = {
        {QStringLiteral("cocos_inject_decrypt_code_v3"), cocos2, "Classes/Game.cpp"},   // v3 entry missing
        {QStringLiteral("cocos_inject_decrypt_code_v3"), cocos3, "Game::init"},         // function missing
        {QStringLiteral("cocos_inject_decrypt_code_v2"), dir.file(QStringLiteral("nowhere")), "nowhere"},
    };
    for (const auto& c : cases) {
        const auto before = treeDigest(dir.path());
        const ScriptRun run = runScript(c.script, {c.root});
        EXPECT_NE(run.status, 0) << c.message;
        ASSERT_EQ(run.lines.size(), 1) << run.output().toStdString();
        EXPECT_TRUE(run.lines.first().contains(QLatin1String(c.message))) << run.output().toStdString();
        EXPECT_EQ(treeDigest(dir.path()), before) << c.message;
    }
}

// ---- cocos_add_decode_library -------------------------------------------------------------------

void installDecodeLibrary(const QString& root, bool nestedLibrary)
{
    const QString folder = root + QStringLiteral("/CocosDecode");
    writeFile(folder + QStringLiteral("/EngineAdapter.h"), "#pragma once\n");
    writeFile(folder + QStringLiteral("/ExFileUtilsv5.h"), "#pragma once\n");
    writeFile(folder + QStringLiteral("/ExFileUtilsv5.mm"), "#include \"ExFileUtilsv5.h\"\n");
    writeFile(folder + (nestedLibrary ? QStringLiteral("/iOS/libs/libCocosDecode.a") : QStringLiteral("/libCocosDecode.a")), "!<arch>\n");
}

TEST(CocosAddDecodeLibrary, CompilesSourcesLinksLibraryAndSetsSearchPaths)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(root);
    installDecodeLibrary(root, false);
    const QStringList arguments{root, root + QStringLiteral("/CocosDecode"), QStringLiteral("v3x")};

    const ScriptRun run = runScript(QStringLiteral("cocos_add_decode_library"), arguments);
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const QByteArray first = pbxproj(xcodeproj);
    ASSERT_EQ(runScript(QStringLiteral("cocos_add_decode_library"), arguments).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->phasePaths(kSources).count(QStringLiteral("CocosDecode/ExFileUtilsv5.mm")), 1);
    EXPECT_EQ(app->phasePaths(kFrameworks).count(QStringLiteral("CocosDecode/libCocosDecode.a")), 1);
    EXPECT_NE(snapshot.reference(QStringLiteral("CocosDecode/EngineAdapter.h")), nullptr);
    EXPECT_FALSE(app->phasePaths(kSources).contains(QStringLiteral("CocosDecode/EngineAdapter.h")));
    EXPECT_TRUE(settingList(*app, QStringLiteral("HEADER_SEARCH_PATHS")).contains(QStringLiteral("$(PROJECT_DIR)/CocosDecode")));
    EXPECT_TRUE(settingList(*app, QStringLiteral("LIBRARY_SEARCH_PATHS")).contains(QStringLiteral("$(PROJECT_DIR)/CocosDecode")));
    EXPECT_TRUE(settingList(*app, QStringLiteral("GCC_PREPROCESSOR_DEFINITIONS")).contains(QStringLiteral("COCOS_DECODE_ENGINE_V3=1")));
}

// The executor replaces CocosDecode on every run; a new layout must not leave dead references.
TEST(CocosAddDecodeLibrary, ReinstalledLibraryReplacesStaleReferences)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos2).write(root);
    installDecodeLibrary(root, false);
    ASSERT_EQ(runScript(QStringLiteral("cocos_add_decode_library"), {root, root + QStringLiteral("/CocosDecode"), QStringLiteral("v3x")}).status, 0);

    QDir(root + QStringLiteral("/CocosDecode")).removeRecursively();
    installDecodeLibrary(root, true);
    const ScriptRun run = runScript(QStringLiteral("cocos_add_decode_library"), {root, root + QStringLiteral("/CocosDecode"), QStringLiteral("v2x")});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(snapshot.reference(QStringLiteral("CocosDecode/libCocosDecode.a")), nullptr);
    EXPECT_FALSE(app->phasePaths(kFrameworks).contains(QStringLiteral("CocosDecode/libCocosDecode.a")));
    EXPECT_EQ(app->phasePaths(kFrameworks).count(QStringLiteral("CocosDecode/iOS/libs/libCocosDecode.a")), 1);
    EXPECT_EQ(app->phasePaths(kSources).count(QStringLiteral("CocosDecode/ExFileUtilsv5.mm")), 1);
    EXPECT_TRUE(settingList(*app, QStringLiteral("LIBRARY_SEARCH_PATHS")).contains(QStringLiteral("$(PROJECT_DIR)/CocosDecode/iOS/libs")));
    const QStringList defines = settingList(*app, QStringLiteral("GCC_PREPROCESSOR_DEFINITIONS"));
    EXPECT_TRUE(defines.contains(QStringLiteral("COCOS_DECODE_ENGINE_V2=1")));
    EXPECT_FALSE(defines.contains(QStringLiteral("COCOS_DECODE_ENGINE_V3=1")));
}

TEST(CocosAddDecodeLibraryErrors, BadArgumentsChangeNothing)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture(Engine::cocos3).write(root);
    installDecodeLibrary(root, false);
    const QString emptyFolder = root + QStringLiteral("/CocosDecodeEmpty");
    writeFile(emptyFolder + QStringLiteral("/EngineAdapter.h"), "#pragma once\n");
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{root, root + QStringLiteral("/CocosDecode"), QStringLiteral("v4x")}, "v4x"},
        {{root, emptyFolder, QStringLiteral("v3x")}, "libCocosDecode.a"},
        {{root, dir.file(QStringLiteral("missing")), QStringLiteral("v3x")}, "missing"},
    };
    for (const auto& c : cases) {
        const auto before = treeDigest(root);
        const ScriptRun run = runScript(QStringLiteral("cocos_add_decode_library"), c.arguments);
        EXPECT_NE(run.status, 0) << c.message;
        ASSERT_EQ(run.lines.size(), 1) << run.output().toStdString();
        EXPECT_TRUE(run.lines.first().contains(QLatin1String(c.message))) << run.output().toStdString();
        EXPECT_EQ(treeDigest(root), before) << c.message;
    }
}

} // namespace
