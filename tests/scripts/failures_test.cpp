// Every script refuses a project it cannot handle with one clear line and a non-zero status,
// before writing anything: callers rely on "failed" meaning "untouched".

#include "scripts_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

// newerObjectVersion: a format newer than what opens it knows (our layer: 77; the gem 1.28.1: 100).
// The gem would only warn and then write back what it understands.
enum class Broken { unreadableProject, noApplicationTarget, noProject, newerObjectVersion };

struct ScriptCase {
    const char* script;
    // Arguments for a project at `root` (a sibling folder `dir` holds the json files).
    std::function<QStringList(const QString& root, const QString& dir)> arguments;
    bool needsApplicationTarget = true;  // the repair works on every target's phases
};

QList<ScriptCase> scriptCases()
{
    return {
        {"auto_update_xcodeproj", [](const QString& root, const QString& dir) {
             return QStringList{root, writeActions(dir, {{QStringLiteral("compileSources"), QStringLiteral("Classes/Game.cpp")}}),
                                writePolicy(dir, QStringLiteral("Cocos"))};
         }},
        {"repair_managed_build_phase_refs", [](const QString& root, const QString& dir) {
             return QStringList{root, writePolicy(dir, QStringLiteral("Cocos"))};
         }, false},
        {"sync_project_versions", [](const QString& root, const QString& dir) {
             const QString templateRoot = dir + QStringLiteral("/Template");
             XcodeProjectFixture(Engine::cocos3).deploymentTarget(QStringLiteral("15.0")).write(templateRoot);
             return QStringList{root, templateRoot};
         }},
        {"sync_ios_ad_config_resources", [](const QString& root, const QString&) {
             writeFile(root + QStringLiteral("/ios/adzconfig.json"), "{}");
             return QStringList{root, QStringLiteral("adzconfig.json")};
         }},
        {"ipa_config_signing", [](const QString& root, const QString&) {
             return QStringList{root + QStringLiteral("/PuzzleGame.xcodeproj"), QStringLiteral("PuzzleGame"), QStringLiteral("TEAM123456"),
                                QStringLiteral("Puzzle AdHoc"), QStringLiteral("com.example.puzzlegame")};
         }},
        {"ipa_update_project_info", [](const QString& root, const QString&) {
             // A scheme that names no target: the first application target is meant.
             return QStringList{root + QStringLiteral("/PuzzleGame.xcodeproj"), QStringLiteral("PuzzleGame Release"), QStringLiteral("Puzzle"),
                                QStringLiteral("1.2.0"), QStringLiteral("12")};
         }},
        {"cocos_add_game_resources", [](const QString& root, const QString&) {
             writeFile(root + QStringLiteral("/game_resources/a.bin"), "x");
             return QStringList{root, root + QStringLiteral("/game_resources")};
         }},
        {"cocos_add_decode_library", [](const QString& root, const QString&) {
             writeFile(root + QStringLiteral("/CocosDecode/ExFileUtilsv5.mm"), "// mm\n");
             writeFile(root + QStringLiteral("/CocosDecode/libCocosDecode.a"), "!<arch>\n");
             return QStringList{root, root + QStringLiteral("/CocosDecode"), QStringLiteral("v3x")};
         }},
    };
}

class ScriptFailures : public ::testing::TestWithParam<Broken> {};

TEST_P(ScriptFailures, RefuseWithOneLineAndWriteNothing)
{
    for (const ScriptCase& c : scriptCases()) {
        if (GetParam() == Broken::noApplicationTarget && !c.needsApplicationTarget)
            continue;
        SCOPED_TRACE(c.script);
        TempDir dir;
        const QString root = dir.file(QStringLiteral("PuzzleGame"));
        XcodeProjectFixture fixture(Engine::cocos3);
        if (GetParam() == Broken::noApplicationTarget)
            fixture.applicationProductType(QString::fromLatin1(XcodeProjectFixture::frameworkType));
        if (GetParam() == Broken::newerObjectVersion)
            fixture.objectVersion(101);
        const QString xcodeproj = fixture.write(root);
        const QStringList arguments = c.arguments(root, dir.path());
        switch (GetParam()) {
        case Broken::unreadableProject:
            writeFile(xcodeproj + QStringLiteral("/project.pbxproj"), "// !$*UTF8*$!\n{\n\tarchiveVersion = 1;\n\tobjects = {\n");
            break;
        case Broken::noProject:
            QDir(xcodeproj).removeRecursively();
            break;
        case Broken::noApplicationTarget:
        case Broken::newerObjectVersion:
            break;
        }
        const auto before = treeDigest(root);

        const ScriptRun run = runScript(QLatin1String(c.script), arguments);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.lines.size(), 1) << run.output().toStdString();
        const QString message = run.lines.value(0);
        switch (GetParam()) {
        case Broken::unreadableProject:
        case Broken::noProject:
            EXPECT_TRUE(message.contains(QStringLiteral(".xcodeproj"))) << message.toStdString();
            break;
        case Broken::noApplicationTarget:
            EXPECT_TRUE(message.contains(QStringLiteral("未找到应用 Target"))) << message.toStdString();
            break;
        case Broken::newerObjectVersion:
            EXPECT_TRUE(message.contains(QStringLiteral("101"))) << message.toStdString();
            // On the gem (CORVANE_XCODEPROJ=gem) the refusal names the gem's version and the format.
            if (onRealGem())
                EXPECT_TRUE(message.contains(QStringLiteral("xcodeproj gem 1.")) && message.contains(QStringLiteral("objectVersion 101")))
                    << message.toStdString();
            break;
        }
        EXPECT_EQ(treeDigest(root), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Projects, ScriptFailures,
                         ::testing::Values(Broken::unreadableProject, Broken::noApplicationTarget, Broken::noProject,
                                           Broken::newerObjectVersion),
                         [](const ::testing::TestParamInfo<Broken>& info) {
                             switch (info.param) {
                             case Broken::unreadableProject: return std::string("UnreadableProject");
                             case Broken::noApplicationTarget: return std::string("NoApplicationTarget");
                             case Broken::noProject: return std::string("NoProject");
                             case Broken::newerObjectVersion: return std::string("NewerObjectVersion");
                             }
                             return std::string("Unknown");
                         });

TEST(ScriptArguments, MissingOrInvalidInputFilesAreRefused)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture(Engine::cocos3).write(root);
    const QString policy = writePolicy(dir.path(), QStringLiteral("Cocos"));
    const QString policyWithoutKey = writeFile(dir.file(QStringLiteral("bad/project_policy.json")),
                                               "{\"engine\":\"Cocos\",\"sdkManagedRoots\":[]}");
    const QString escaping = writeActions(dir.file(QStringLiteral("escape")), {{QStringLiteral("compileSources"), QStringLiteral("../outside.m")}});
    const QString unknownPhase = writeActions(dir.file(QStringLiteral("phase")), {{QStringLiteral("bake"), QStringLiteral("Classes/Game.cpp")}});
    const QString actions = writeActions(dir.path(), {});
    const struct {
        const char* script;
        QStringList arguments;
        const char* message;
    } cases[] = {
        {"auto_update_xcodeproj", {root, actions}, "用法"},
        {"auto_update_xcodeproj", {root, dir.file(QStringLiteral("none.json")), policy}, "build_actions.json"},
        {"auto_update_xcodeproj", {root, actions, policyWithoutKey}, "forbiddenProjectPrefixes"},
        {"auto_update_xcodeproj", {root, escaping, policy}, "../outside.m"},
        {"auto_update_xcodeproj", {root, unknownPhase, policy}, "build_actions.json"},
        {"repair_managed_build_phase_refs", {root, policyWithoutKey}, "project_policy.json"},
        {"sync_project_versions", {root, dir.file(QStringLiteral("no-template"))}, "no-template"},
        {"sync_ios_ad_config_resources", {root, QStringLiteral("missing.json")}, "ios/missing.json"},
        {"sync_ios_ad_config_resources", {root, QStringLiteral("../Info.plist")}, "../Info.plist"},
        {"ipa_config_signing", {root + QStringLiteral("/PuzzleGame.xcodeproj"), QStringLiteral("PuzzleGame"), QStringLiteral("T")}, "用法"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.message);
        const auto before = treeDigest(root);
        const ScriptRun run = runScript(QLatin1String(c.script), c.arguments);
        EXPECT_NE(run.status, 0);
        ASSERT_EQ(run.lines.size(), 1) << run.output().toStdString();
        EXPECT_TRUE(run.lines.first().contains(QString::fromUtf8(c.message))) << run.lines.first().toStdString();
        EXPECT_EQ(treeDigest(root), before);
    }
}

} // namespace
