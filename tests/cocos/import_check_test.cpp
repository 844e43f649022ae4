/*
 * Tests checkCocosImport, which reads a folder through ProjectReader and reports ordered message
 * lines, a list of issues and a validity flag. A table of cases builds small trees in a temporary
 * folder and compares the exact lines and issues for each. A second test passes an explicit
 * game_resources folder as well, checks that it replaces the one found in the root, and checks
 * that the check writes nothing to disk.
 */
#include "cocos/CocosImportCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Issue = ProjectStructureCheckResult::Issue;

namespace {

// The expected lines are compared as whole strings, so any change to the wording or marks the
// check emits must be mirrored here.
const QString kXcodeOk = QStringLiteral("✅ 已检测到 Xcode 工程文件（.xcodeproj）");
const QString kXcodeMissing = QStringLiteral("❌ 未检测到 Xcode 工程文件（.xcodeproj）");
const QString kLibrariesMissing = QStringLiteral("❌ 缺少 Cocos 引擎库源：CocosLibraries");
const QString kEntryGame = QStringLiteral("✅ 已检测到 Cocos 启动入口（Game.cpp）");
const QString kEntryAppDelegate = QStringLiteral("✅ 已检测到 Cocos 启动入口（AppDelegate.cpp）");
const QString kEntryMissing = QStringLiteral("❌ 未检测到 Cocos 启动入口（Game.cpp / AppDelegate.cpp）");
const QString kResourcesOk = QStringLiteral("✅ 已检测到 game_resources");
const QString kResourcesMissing = QStringLiteral("❌  未检测到 game_resources，请将 game_resources 放在工程根目录");
const QString kValid = QStringLiteral("🎯 满足 Cocos 解密前置条件，可执行");
const QString kInvalid = QStringLiteral("⛔ 不满足 Cocos 解密条件，请修复以上问题");

// The lines come in a fixed order: Xcode, libraries, entry, resources, verdict. The libraries line
// appears only when CocosLibraries is missing; there is no success line for it.
TEST(CocosImportCheck, LinesAndIssuesInOrder)
{
    struct Case {
        const char* name;
        QStringList files;  // a trailing "/" makes a folder
        QStringList messages;
        QList<Issue> issues;
    };
    // These are the three folders a passing project needs besides an entry file; most cases add an
    // entry to them, and the others list their whole tree.
    const QStringList base = {QStringLiteral("Game.xcodeproj/"), QStringLiteral("CocosLibraries/"),
                              QStringLiteral("game_resources/")};
    // In "engine sources missing", CocosLibraries is left out, so kLibrariesMissing is inserted
    // after the Xcode line and the issue is missingClasses. When both entries exist, Game.cpp is
    // reported. Only .cpp entries count.
    const QList<Case> cases = {
        {"3.x project", base + QStringList{QStringLiteral("Classes/Game.cpp")},
         {kXcodeOk, kEntryGame, kResourcesOk, kValid}, {}},
        {"both entries name Game.cpp",
         base + QStringList{QStringLiteral("Classes/Game.cpp"), QStringLiteral("Classes/AppDelegate.cpp")},
         {kXcodeOk, kEntryGame, kResourcesOk, kValid}, {}},
        {"2.x project", base + QStringList{QStringLiteral("Classes/AppDelegate.cpp")},
         {kXcodeOk, kEntryAppDelegate, kResourcesOk, kValid}, {}},
        {"AppDelegate.mm alone is no entry", base + QStringList{QStringLiteral("Classes/AppDelegate.mm")},
         {kXcodeOk, kEntryMissing, kResourcesOk, kInvalid}, {Issue::missingCocosEntry}},
        {"engine sources missing",
         {QStringLiteral("Game.xcodeproj/"), QStringLiteral("game_resources/"), QStringLiteral("Classes/Game.cpp")},
         {kXcodeOk, kLibrariesMissing, kEntryGame, kResourcesOk, kInvalid}, {Issue::missingClasses}},
        {"game_resources inside Resources",
         {QStringLiteral("Game.xcodeproj/"), QStringLiteral("CocosLibraries/"), QStringLiteral("Classes/Game.cpp"),
          QStringLiteral("Resources/game_resources/")},
         {kXcodeOk, kEntryGame, kResourcesOk, kValid}, {}},
        {"hidden Xcode project counts",
         {QStringLiteral(".Game.xcodeproj/"), QStringLiteral("CocosLibraries/"), QStringLiteral("game_resources/"),
          QStringLiteral("Classes/Game.cpp")},
         {kXcodeOk, kEntryGame, kResourcesOk, kValid}, {}},
        {"empty folder", {},
         {kXcodeMissing, kLibrariesMissing, kEntryMissing, kResourcesMissing, kInvalid},
         {Issue::missingXcodeproj, Issue::missingClasses, Issue::missingCocosEntry, Issue::missingGameResources}},
    };
    // Each case gets a fresh TempDir, so files never carry over between cases, and SCOPED_TRACE
    // labels any failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const QString& file : c.files) {
            // chopped(1) drops the trailing slash before mkdir; ordinary files get placeholder
            // text, because these cases vary only in which paths exist.
            if (file.endsWith(QLatin1Char('/')))
                dir.mkdir(file.chopped(1));
            else
                dir.write(file, "// entry");
        }
        const ProjectStructureCheckResult result = checkCocosImport(ProjectReader::read(dir.path()));
        EXPECT_EQ(result.messages, c.messages);
        EXPECT_EQ(result.issues, c.issues);
        // The flag must agree with the issue list: valid exactly when no issue was found.
        EXPECT_EQ(result.isValid, c.issues.isEmpty());
        EXPECT_FALSE(result.platform);
        EXPECT_FALSE(result.engine);
    }
}

// The second argument names the game_resources folder to use; the root's own game_resources is
// then ignored.
TEST(CocosImportCheck, GivenFolderIsUsedInsteadOfTheLocatedOneAndNothingIsWritten)
{
    TempDir dir;
    dir.mkdir(QStringLiteral("Game.xcodeproj"));
    dir.mkdir(QStringLiteral("CocosLibraries"));
    dir.mkdir(QStringLiteral("game_resources"));
    dir.write(QStringLiteral("Classes/Game.cpp"), "x");
    // This snapshot of the tree is compared at the end to show that the check created or changed
    // nothing.
    const auto before = listTree(dir.path());

    const ProjectStructureCheckResult missing = checkCocosImport(ProjectReader::read(dir.path()), dir.file(QStringLiteral("elsewhere")));
    // With libraries present there is no libraries line, so index 2 is the resources line. value()
    // returns an empty string on a short list, so a short list fails the comparison instead of
    // crashing.
    EXPECT_EQ(missing.messages.value(2), kResourcesMissing);
    EXPECT_FALSE(missing.isValid);
    // Classes exists and holds no game_resources, yet it is accepted, so the given folder only has
    // to exist.
    EXPECT_TRUE(checkCocosImport(ProjectReader::read(dir.path()), dir.file(QStringLiteral("Classes"))).isValid);
    EXPECT_EQ(listTree(dir.path()), before);

    // A root that does not exist reads like an empty folder: all four issues are reported, with
    // the Xcode line first.
    const ProjectStructureCheckResult gone = checkCocosImport(ProjectReader::read(dir.file(QStringLiteral("no-such-folder"))));
    EXPECT_EQ(gone.issues.size(), 4);
    EXPECT_EQ(gone.messages.value(0), kXcodeMissing);
}

} // namespace
