// The three scripts an SDK template update runs on the Xcode project: auto_update_xcodeproj
// (twice), repair_managed_build_phase_refs and sync_project_versions.

#include "scripts_support.h"

#include <QDir>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;
using Phase = XcodeProjectFixture::Phase;

namespace {

// Phase type names as the snapshot's phasePaths and phasesOf take them; the checks below count and
// compare paths per phase by these names.
const QString kSources = QStringLiteral("PBXSourcesBuildPhase");
const QString kFrameworks = QStringLiteral("PBXFrameworksBuildPhase");
const QString kResources = QStringLiteral("PBXResourcesBuildPhase");
const QString kCopyFiles = QStringLiteral("PBXCopyFilesBuildPhase");

// Reads one build setting of one configuration as a list, whatever its stored shape: a single
// string becomes a one-item list, an array becomes one entry per item, and a missing key gives an
// empty list, because an undefined QJsonValue converts to an empty array. So a search path stored
// as a lone string still works with contains() and count().
QStringList settingList(const XcodeProjectSnapshot::Target& target, const QString& configuration, const QString& key)
{
    const QJsonValue value = target.settings.value(configuration).value(key);
    if (value.isString())
        return {value.toString()};
    QStringList result;
    for (const QJsonValue& item : value.toArray())
        result << item.toString();
    return result;
}

// Raw bytes of the project file, so that a second run can be compared byte for byte with the
// first, and text such as compatibilityVersion can be searched directly.
QByteArray pbxproj(const QString& xcodeproj)
{
    return readFile(xcodeproj + QStringLiteral("/project.pbxproj"));
}

// A Cocos 3 project right after the template files were synchronised: new SDK files on disk,
// one SDK library gone, and the build actions the impact analysis wrote for it.
struct UpdatedCocosProject {
    // dir owns the temporary tree for the life of the struct; the strings below are paths inside
    // it, filled in by the constructor.
    TempDir dir;
    QString root;
    QString xcodeproj;
    QString actions;
    QString policy;

    UpdatedCocosProject()
    {
        // The game folder is one level inside the temp dir, so the actions and policy JSON written
        // to dir.path() sit beside the game tree, not in it.
        root = dir.file(QStringLiteral("PuzzleGame"));
        // The fixture's project already links ZEQAllLib/libZEQAds.a, which the removal below then
        // takes off disk.
        xcodeproj = XcodeProjectFixture(Engine::cocos3).write(root);
        // These SDK files exist on disk only, with no project reference yet, so the script has to
        // create a reference and build file for each one the actions name.
        writeFile(root + QStringLiteral("/ZEQAllLib/ZEQPush.framework/ZEQPush"), "bin");
        writeFile(root + QStringLiteral("/ZEQAllLib/Mediation/libZEQMediation.a"), "!<arch>\n");
        writeFile(root + QStringLiteral("/SupportLib/Analytics/SupportAnalytics.m"), "// m\n");
        writeFile(root + QStringLiteral("/SupportLib/Analytics/SupportAnalytics.h"), "// h\n");
        writeFile(root + QStringLiteral("/ios/new_ads.txt"), "x\n");
        writeFile(root + QStringLiteral("/SupportResource/Theme.bundle/theme.json"), "{}\n");
        // The xcframework is given only an Info.plist, which is enough for its folder to exist on
        // disk.
        writeFile(root + QStringLiteral("/AppLovinQualityService/AppLovinQualityService.xcframework/Info.plist"), "<plist/>\n");
        // Extra.cpp lies under CocosLibraries, a forbidden prefix; the test expects it to stay
        // unreferenced even though an action below lists it.
        writeFile(root + QStringLiteral("/CocosLibraries/native/extra/Extra.cpp"), "// cpp\n");
        // The library leaves the disk while its linkBinary action stays, which models an SDK file
        // that left the template: the script must drop its reference and build file rather than
        // add it.
        QFile::remove(root + QStringLiteral("/ZEQAllLib/libZEQAds.a"));
        // The list mixes entries already in the project (Images.xcassets, Classes/Game.cpp, the
        // en.lproj InfoPlist.strings) with new ones, so duplicates must be skipped; the third
        // field asks for embedding and is set only on the two frameworks that the Embed Frameworks
        // checks expect.
        actions = writeActions(dir.path(), {
            {QStringLiteral("assetCatalog"), QStringLiteral("Images.xcassets")},
            {QStringLiteral("linkBinary"), QStringLiteral("AppLovinQualityService/AppLovinQualityService.xcframework"), true},
            {QStringLiteral("compileSources"), QStringLiteral("Classes/Game.cpp")},
            {QStringLiteral("compileSources"), QStringLiteral("CocosLibraries/native/extra/Extra.cpp")},
            {QStringLiteral("copyResources"), QStringLiteral("InfoPlistString/en.lproj/InfoPlist.strings")},
            {QStringLiteral("copyResources"), QStringLiteral("SupportResource/Theme.bundle")},
            {QStringLiteral("compileSources"), QStringLiteral("SupportLib/Analytics/SupportAnalytics.m")},
            {QStringLiteral("projectReference"), QStringLiteral("SupportLib/Analytics/SupportAnalytics.h")},
            {QStringLiteral("linkBinary"), QStringLiteral("ZEQAllLib/Mediation/libZEQMediation.a")},
            {QStringLiteral("linkBinary"), QStringLiteral("ZEQAllLib/ZEQPush.framework"), true},
            {QStringLiteral("linkBinary"), QStringLiteral("ZEQAllLib/libZEQAds.a")},
            {QStringLiteral("copyResources"), QStringLiteral("ios/new_ads.txt")},
        });
        // The built-in Cocos policy supplies the forbidden prefixes and the quality-service
        // exception that the main test checks.
        policy = writePolicy(dir.path(), QStringLiteral("Cocos"));
    }

    // The arguments are positional: game root, actions file, policy file. Each call runs on the
    // same tree, so calling it twice is a second pass over an already updated project.
    ScriptRun run() const { return runScript(QStringLiteral("auto_update_xcodeproj"), {root, actions, policy}); }
};

// One run covers every action kind, compileSources, linkBinary with and without embed,
// copyResources, assetCatalog and projectReference, together with the removal of the vanished
// library.
TEST(AutoUpdateXcodeproj, PutsEachBuildActionIntoItsPhaseAndDropsVanishedSdkFiles)
{
    UpdatedCocosProject project;
    const ScriptRun run = project.run();
    // The script's output goes into the failure message, so a Ruby error shows without a rerun.
    ASSERT_EQ(run.status, 0) << run.output().toStdString();

    const XcodeProjectSnapshot snapshot = readXcodeProject(project.xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(app, nullptr);
    // Phase paths come as lists, not sets, so count() below can catch a file that was added twice.
    const QStringList sources = app->phasePaths(kSources);
    const QStringList frameworks = app->phasePaths(kFrameworks);
    const QStringList resources = app->phasePaths(kResources);

    // SupportAnalytics.m had no reference before the run, so a count of one proves exactly one
    // build file was created for its single action.
    EXPECT_EQ(sources.count(QStringLiteral("SupportLib/Analytics/SupportAnalytics.m")), 1);
    EXPECT_EQ(sources.count(QStringLiteral("Classes/Game.cpp")), 1);  // already there: not doubled
    EXPECT_EQ(frameworks.count(QStringLiteral("ZEQAllLib/Mediation/libZEQMediation.a")), 1);
    EXPECT_EQ(frameworks.count(QStringLiteral("ZEQAllLib/ZEQPush.framework")), 1);
    EXPECT_EQ(resources.count(QStringLiteral("ios/new_ads.txt")), 1);
    EXPECT_EQ(resources.count(QStringLiteral("SupportResource/Theme.bundle")), 1);
    EXPECT_EQ(resources.count(QStringLiteral("Images.xcassets")), 1);
    // The localized strings stay in their variant group, not copied a second time on their own.
    EXPECT_EQ(resources.count(QStringLiteral("variant:InfoPlist.strings")), 1);
    // A plain entry at the en.lproj path would mean the file was added beside its variant group
    // instead of being matched to it.
    EXPECT_FALSE(resources.contains(QStringLiteral("InfoPlistString/en.lproj/InfoPlist.strings")));

    // A header is referenced, not built, and its folder becomes searchable.
    ASSERT_NE(snapshot.reference(QStringLiteral("SupportLib/Analytics/SupportAnalytics.h")), nullptr);
    // The header must be in no phase at all, not only absent from Sources, because a
    // projectReference action asks for a reference only.
    for (const XcodeProjectSnapshot::Phase& phase : app->phases)
        EXPECT_FALSE(phase.paths().contains(QStringLiteral("SupportLib/Analytics/SupportAnalytics.h")));
    // Search paths are per-configuration settings, so the script has to update Debug and Release
    // alike.
    for (const QString& configuration : {QStringLiteral("Debug"), QStringLiteral("Release")}) {
        EXPECT_TRUE(settingList(*app, configuration, QStringLiteral("HEADER_SEARCH_PATHS")).contains(QStringLiteral("$(PROJECT_DIR)/SupportLib/Analytics")));
        // libZEQMediation.a lives in a new subfolder, so its folder is appended; the parent
        // ZEQAllLib entry must still appear exactly once.
        const QStringList libraries = settingList(*app, configuration, QStringLiteral("LIBRARY_SEARCH_PATHS"));
        EXPECT_TRUE(libraries.contains(QStringLiteral("$(PROJECT_DIR)/ZEQAllLib/Mediation")));
        EXPECT_EQ(libraries.count(QStringLiteral("$(PROJECT_DIR)/ZEQAllLib")), 1);
        // The framework's folder was already searched: no second entry.
        EXPECT_EQ(settingList(*app, configuration, QStringLiteral("FRAMEWORK_SEARCH_PATHS")).count(QStringLiteral("$(PROJECT_DIR)/ZEQAllLib")), 1);
    }

    // Embedding: one "Embed Frameworks" phase into the Frameworks folder, signed on copy.
    const auto embeds = app->phasesOf(kCopyFiles);
    // Exactly one copy-files phase must hold both embedded frameworks, so the two embed actions
    // share a phase rather than each getting its own.
    ASSERT_EQ(embeds.size(), 1);
    EXPECT_EQ(embeds.first()->name, QStringLiteral("Embed Frameworks"));
    EXPECT_EQ(embeds.first()->dstSubfolderSpec, QStringLiteral("10"));
    // QStringList equality checks the order too, and that no other file, such as a plain linked
    // library, was embedded.
    EXPECT_EQ(embeds.first()->paths(), (QStringList{QStringLiteral("AppLovinQualityService/AppLovinQualityService.xcframework"),
                                                    QStringLiteral("ZEQAllLib/ZEQPush.framework")}));
    // Every embedded file carries both attributes, in this order.
    for (const auto& file : embeds.first()->files)
        EXPECT_EQ(file.attributes, (QStringList{QStringLiteral("CodeSignOnCopy"), QStringLiteral("RemoveHeadersOnCopy")}));

    // Forbidden prefixes are never added, whatever the actions say; the quality-service framework
    // itself is the one exception (it is linked and embedded, as the impact analysis asks).
    EXPECT_TRUE(frameworks.contains(QStringLiteral("AppLovinQualityService/AppLovinQualityService.xcframework")));
    // Extra.cpp gets no reference at all, not merely no build file, although it is on disk and
    // listed as compileSources.
    EXPECT_EQ(snapshot.reference(QStringLiteral("CocosLibraries/native/extra/Extra.cpp")), nullptr);
    // The SDK library that left the template is gone with its build file; the game's engine
    // library and system frameworks stay.
    EXPECT_EQ(snapshot.reference(QStringLiteral("ZEQAllLib/libZEQAds.a")), nullptr);
    // libZEQAds.a also had a linkBinary action; the missing file outweighs the action, so it is
    // neither kept nor re-added.
    EXPECT_FALSE(frameworks.contains(QStringLiteral("ZEQAllLib/libZEQAds.a")));
    // Neither of these paths is in the actions file, so the script must not trim the frameworks
    // phase down to what the actions list.
    EXPECT_TRUE(frameworks.contains(QStringLiteral("CocosLibraries/lib/libcocos_engine.a")));
    EXPECT_TRUE(frameworks.contains(QStringLiteral("<SDKROOT>/System/Library/Frameworks/UIKit.framework")));
    // New references sit in groups mirroring their folders (so their paths resolve as above), and
    // a plain resource folder is a folder reference.
    EXPECT_EQ(snapshot.reference(QStringLiteral("SupportResource/Theme.bundle"))->type, QStringLiteral("wrapper.plug-in"));
    // The removed library is reported in the script output, which reaches the page log line by
    // line.
    EXPECT_TRUE(run.output().contains(QStringLiteral("ZEQAllLib/libZEQAds.a")));
}

// Runs the same update twice on one tree; any step that re-adds, reorders or rewrites an entry on
// the second pass changes project.pbxproj and fails the byte comparison.
TEST(AutoUpdateXcodeproj, SecondPassChangesNothing)
{
    UpdatedCocosProject project;
    ASSERT_EQ(project.run().status, 0);
    const QByteArray first = pbxproj(project.xcodeproj);
    const ScriptRun second = project.run();
    ASSERT_EQ(second.status, 0) << second.output().toStdString();
    EXPECT_TRUE(pbxproj(project.xcodeproj) == first);
}

// The root folder and the project have non-ASCII names, as many studios' projects do.
TEST(AutoUpdateXcodeproj, FolderResourceBecomesFolderReference)
{
    TempDir dir;
    // The root folder name also holds a space, so the script's path handling has to cope with a
    // space and non-ASCII text together.
    const QString root = dir.file(QStringLiteral("消消乐 iOS"));
    // projectName renames both the bundle and the application target, which is why the target is
    // looked up under the same name below.
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos2).projectName(QStringLiteral("消消乐")).write(root);
    // The action names the Sounds folder, not the file inside it.
    writeFile(root + QStringLiteral("/SupportResource/Sounds/click.mp3"), "ID3");
    const ScriptRun run = runScript(QStringLiteral("auto_update_xcodeproj"),
                                    {root, writeActions(dir.path(), {{QStringLiteral("copyResources"), QStringLiteral("SupportResource/Sounds")}}),
                                     writePolicy(dir.path(), QStringLiteral("Cocos"))});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    ASSERT_NE(snapshot.reference(QStringLiteral("SupportResource/Sounds")), nullptr);
    // The folder becomes one folder reference, and its contents get no references of their own, as
    // the next check shows.
    EXPECT_EQ(snapshot.reference(QStringLiteral("SupportResource/Sounds"))->type, QStringLiteral("folder"));
    EXPECT_EQ(snapshot.reference(QStringLiteral("SupportResource/Sounds/click.mp3")), nullptr);
    EXPECT_TRUE(snapshot.target(QStringLiteral("消消乐"))->phasePaths(kResources).contains(QStringLiteral("SupportResource/Sounds")));
}

// A real Unity export: the application target (not UnityFramework) gets the SDK framework, and
// the existing "Embed Frameworks" phase is reused.
TEST(AutoUpdateXcodeproj, UnityExportUsesApplicationTargetAndExistingEmbedPhase)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("Unity"));
    // Copies the Unity 2021.3 export from the shared corpus; an empty path means it is missing and
    // the test has already been failed.
    const QString xcodeproj = copyCorpusProject(QStringLiteral("unity-2021.3"), root);
    ASSERT_FALSE(xcodeproj.isEmpty());
    writeFile(root + QStringLiteral("/ZEQAllLib/ZEQSDK.framework/ZEQSDK"), "bin");
    // The header lies under UnityLibraries, and the test expects no reference for it even though
    // its projectReference action asks for one.
    writeFile(root + QStringLiteral("/UnityLibraries/Libraries/libil2cpp/include/x.h"), "// h\n");
    const QString actions = writeActions(dir.path(), {
        {QStringLiteral("linkBinary"), QStringLiteral("ZEQAllLib/ZEQSDK.framework"), true},
        {QStringLiteral("projectReference"), QStringLiteral("UnityLibraries/Libraries/libil2cpp/include/x.h")},
    });
    const QString policy = writePolicy(dir.path(), QStringLiteral("Unity"));
    const XcodeProjectSnapshot before = readXcodeProject(xcodeproj);
    // The number of copy-files phases before the run is kept, so the check after it proves the
    // existing embed phase was reused, not joined by a new one.
    const auto embedsBefore = before.target(QStringLiteral("Unity-iPhone"))->phasesOf(kCopyFiles);

    const ScriptRun run = runScript(QStringLiteral("auto_update_xcodeproj"), {root, actions, policy});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const QByteArray first = pbxproj(xcodeproj);
    // A second identical run checks that the update is idempotent on a real export as well as on
    // generated fixtures.
    ASSERT_EQ(runScript(QStringLiteral("auto_update_xcodeproj"), {root, actions, policy}).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);

    const XcodeProjectSnapshot after = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = after.target(QStringLiteral("Unity-iPhone"));
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->phasePaths(kFrameworks).contains(QStringLiteral("ZEQAllLib/ZEQSDK.framework")));
    // UnityFramework links frameworks too, so this proves the script picked the application
    // target, not merely some target with a frameworks phase.
    EXPECT_FALSE(after.target(QStringLiteral("UnityFramework"))->phasePaths(kFrameworks).contains(QStringLiteral("ZEQAllLib/ZEQSDK.framework")));
    EXPECT_EQ(app->phasesOf(kCopyFiles).size(), embedsBefore.size());
    EXPECT_TRUE(app->phasePaths(kCopyFiles).contains(QStringLiteral("ZEQAllLib/ZEQSDK.framework")));
    EXPECT_EQ(after.reference(QStringLiteral("UnityLibraries/Libraries/libil2cpp/include/x.h")), nullptr);
}

// ---- repair_managed_build_phase_refs -----------------------------------------------------------

TEST(RepairManagedBuildPhaseRefs, RemovesOrRepointsBrokenBuildFilesOnly)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture fixture(Engine::cocos3);
    // libSupport.a is added under v2/ with no phase, giving the script a file on disk to repoint
    // the old build file to; Extra.m is the game's own compiled file.
    fixture.addFile(QStringLiteral("SupportLib/v2/libSupport.a"), Phase::none)
        .addFile(QStringLiteral("GameCode/Extra.m"), Phase::sources);
    const QString xcodeproj = fixture.write(root);
    // The SDK moved libSupport.a into v2/, dropped KOVSDKCallBack.m; the game deleted its own file.
    QFile::remove(root + QStringLiteral("/SupportLib/libSupport.a"));
    QFile::remove(root + QStringLiteral("/KOVSDKCallBack/KOVSDKCallBack.m"));
    QFile::remove(root + QStringLiteral("/GameCode/Extra.m"));
    // A build file listed twice, and a second reference to the same SDK header built as well.
    editProject(xcodeproj, QStringLiteral(
        "target = project.targets.find { |t| t.name == 'PuzzleGame' }\n"
        "bridge = project.files.find { |f| f.path == 'GameBridge.mm' }\n"
        "target.source_build_phase.add_file_reference(bridge)\n"
        "group = project.main_group.children.find { |g| g.respond_to?(:path) && g.path == 'ZEQAllLib' }\n"
        "copy = group.new_reference(File.join(File.dirname(ARGV[0]), 'ZEQAllLib', 'libZEQAds.a'))\n"
        "target.frameworks_build_phase.add_file_reference(copy)\n"));

    // Repair takes only the root and the policy, with no actions file, so everything it changes
    // must follow from the project, the disk and the policy.
    const ScriptRun run = runScript(QStringLiteral("repair_managed_build_phase_refs"),
                                    {root, writePolicy(dir.path(), QStringLiteral("Cocos"))});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(app, nullptr);
    const QStringList sources = app->phasePaths(kSources);
    const QStringList frameworks = app->phasePaths(kFrameworks);
    // GameBridge.mm was put into Sources a second time by the edit; one build file for it remains.
    EXPECT_EQ(sources.count(QStringLiteral("GameBridge.mm")), 1);
    // The second reference to libZEQAds.a was also linked; the frameworks phase keeps one entry
    // for that path.
    EXPECT_EQ(frameworks.count(QStringLiteral("ZEQAllLib/libZEQAds.a")), 1);
    // The moved library is repointed: its build file now resolves under v2/, and no reference to
    // the old path is left.
    EXPECT_TRUE(frameworks.contains(QStringLiteral("SupportLib/v2/libSupport.a")));
    EXPECT_FALSE(frameworks.contains(QStringLiteral("SupportLib/libSupport.a")));
    EXPECT_EQ(snapshot.reference(QStringLiteral("SupportLib/libSupport.a")), nullptr);
    // KOVSDKCallBack.m has no replacement on disk, so its build file and its reference are both
    // removed instead of repointed.
    EXPECT_FALSE(sources.contains(QStringLiteral("KOVSDKCallBack/KOVSDKCallBack.m")));
    EXPECT_EQ(snapshot.reference(QStringLiteral("KOVSDKCallBack/KOVSDKCallBack.m")), nullptr);
    // The game's own missing file is not the SDK's business.
    EXPECT_TRUE(sources.contains(QStringLiteral("GameCode/Extra.m")));

    // A second repair on the repaired project must change no byte.
    const QByteArray first = pbxproj(xcodeproj);
    ASSERT_EQ(runScript(QStringLiteral("repair_managed_build_phase_refs"), {root, writePolicy(dir.path(), QStringLiteral("Cocos"))}).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);
}

TEST(RepairManagedBuildPhaseRefs, DropsBuildFilesWhoseReferenceIsGone)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(root);
    // Remove the file reference object itself, leaving its build file pointing at nothing.
    QByteArray text = pbxproj(xcodeproj);
    QList<QByteArray> lines = text.split('\n');
    // Erase-remove: remove_if moves the kept lines forward and erase cuts off the tail.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const QByteArray& line) {
                    return line.contains("isa = PBXFileReference;") && line.contains("path = KOVSDKCallBack.m;");
                }),
                lines.end());
    writeFile(xcodeproj + QStringLiteral("/project.pbxproj"), lines.join('\n'));

    const ScriptRun run = runScript(QStringLiteral("repair_managed_build_phase_refs"),
                                    {root, writePolicy(dir.path(), QStringLiteral("Cocos"))});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const QStringList sources = snapshot.target(QStringLiteral("PuzzleGame"))->phasePaths(kSources);
    EXPECT_FALSE(sources.contains(QStringLiteral("<none>")));
    // Game.cpp stays, so only the dangling build file was taken out of Sources.
    EXPECT_TRUE(sources.contains(QStringLiteral("Classes/Game.cpp")));
    // The raw text check also covers the build file's own comment, which still names the deleted
    // file.
    EXPECT_FALSE(pbxproj(xcodeproj).contains("KOVSDKCallBack.m in Sources"));
}

// Real projects that hold no SDK files are left alone; their Swift package products have build
// files without a file reference, which are not broken.
TEST(RepairManagedBuildPhaseRefs, LeavesRealProjectsWithoutSdkFilesUntouched)
{
    // Each corpus project is copied into its own temp dir; status and bytes use EXPECT so one
    // failing project does not hide the others, while a missing corpus still stops the test.
    for (const QString& corpus : {QStringLiteral("xcode26-objv77-ecs"), QStringLiteral("xcode15-objv56-backyard-birds"),
                                  QStringLiteral("unity-6000.1")}) {
        TempDir dir;
        const QString xcodeproj = copyCorpusProject(corpus, dir.path());
        ASSERT_FALSE(xcodeproj.isEmpty());
        const QByteArray before = pbxproj(xcodeproj);
        const ScriptRun run = runScript(QStringLiteral("repair_managed_build_phase_refs"),
                                        {dir.path(), writePolicy(dir.path(), QStringLiteral("Unity"))});
        EXPECT_EQ(run.status, 0) << corpus.toStdString() << ": " << run.output().toStdString();
        EXPECT_TRUE(pbxproj(xcodeproj) == before) << corpus.toStdString();
    }
}

// ---- sync_project_versions ---------------------------------------------------------------------

TEST(SyncProjectVersions, FollowsTemplateButKeepsTheGamesVersions)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("Game"));
    const QString templateRoot = dir.file(QStringLiteral("tmp/Template"));
    XcodeProjectFixture game(Engine::cocos3);
    // The game has older deployment, Swift and object versions and its own app versions, plus a
    // target-level deployment target of 10.0 that differs from its project-level 11.0.
    game.deploymentTarget(QStringLiteral("11.0")).swiftVersion(QStringLiteral("4.2")).objectVersion(50)
        .marketingVersion(QStringLiteral("2.3.4")).buildNumber(QStringLiteral("77"))
        .setting(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET"), QStringLiteral("10.0"));
    const QString xcodeproj = game.write(root);
    XcodeProjectFixture sdk(Engine::cocos3);
    // The template is newer in every field; its marketing version and build number must not reach
    // the game.
    sdk.deploymentTarget(QStringLiteral("13.0")).swiftVersion(QStringLiteral("5.0")).objectVersion(54)
        .marketingVersion(QStringLiteral("9.9.9")).buildNumber(QStringLiteral("1"));
    sdk.write(templateRoot);

    // The arguments are the game root and then the template root.
    const ScriptRun run = runScript(QStringLiteral("sync_project_versions"), {root, templateRoot});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(QStringLiteral("PuzzleGame"));
    ASSERT_NE(app, nullptr);
    for (const QString& configuration : {QStringLiteral("Debug"), QStringLiteral("Release")}) {
        // The project-level deployment target moves to the template's 13.0 in both configurations.
        EXPECT_EQ(snapshot.projectSettings.value(configuration).value(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET")).toString(), QStringLiteral("13.0"));
        const QJsonObject settings = app->settings.value(configuration);
        // The target's own older value would hide the project's: it goes, as in the template.
        EXPECT_FALSE(settings.contains(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET")));
        // SWIFT_VERSION follows the template at target level, while MARKETING_VERSION and
        // CURRENT_PROJECT_VERSION keep the game's 2.3.4 and 77.
        EXPECT_EQ(settings.value(QStringLiteral("SWIFT_VERSION")).toString(), QStringLiteral("5.0"));
        EXPECT_EQ(settings.value(QStringLiteral("MARKETING_VERSION")).toString(), QStringLiteral("2.3.4"));
        EXPECT_EQ(settings.value(QStringLiteral("CURRENT_PROJECT_VERSION")).toString(), QStringLiteral("77"));
    }
    // The object version rises from the game's 50 to the template's 54, because the template's is
    // higher.
    EXPECT_EQ(snapshot.objectVersion, QStringLiteral("54"));
    // The compatibility version moves with it, to the template's.
    EXPECT_TRUE(pbxproj(xcodeproj).contains("compatibilityVersion = \"Xcode 13.0\";"));
    // No trace of the game's previous compatibility version is left in the file.
    EXPECT_FALSE(pbxproj(xcodeproj).contains("Xcode 9.3"));

    const QByteArray first = pbxproj(xcodeproj);
    // A second sync must leave the file byte-identical.
    ASSERT_EQ(runScript(QStringLiteral("sync_project_versions"), {root, templateRoot}).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);
}

// The template leaves SWIFT_VERSION out through a null QVariant; a key the template does not set
// is not removed from the game, so the game's 4.2 survives.
TEST(SyncProjectVersions, KeysTheTemplateDoesNotSetAreKept)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("Game"));
    const QString templateRoot = dir.file(QStringLiteral("Template"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos2).swiftVersion(QStringLiteral("4.2")).write(root);
    XcodeProjectFixture(Engine::cocos2).setting(QStringLiteral("SWIFT_VERSION"), QVariant()).write(templateRoot);
    const ScriptRun run = runScript(QStringLiteral("sync_project_versions"), {root, templateRoot});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    EXPECT_EQ(snapshot.target(QStringLiteral("PuzzleGame"))->settings.value(QStringLiteral("Release")).value(QStringLiteral("SWIFT_VERSION")).toString(),
              QStringLiteral("4.2"));
}

// The template's object version of 46 is below the game's 56, so it is not taken, while the
// compatibility version and the project deployment target still follow the template's 14.0.
TEST(SyncProjectVersions, NeverLowersTheObjectVersion)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("Game"));
    const QString templateRoot = dir.file(QStringLiteral("Template"));
    const QString xcodeproj = XcodeProjectFixture(Engine::unity).objectVersion(56).write(root);
    XcodeProjectFixture(Engine::unity).objectVersion(46).deploymentTarget(QStringLiteral("14.0")).write(templateRoot);
    ASSERT_EQ(runScript(QStringLiteral("sync_project_versions"), {root, templateRoot}).status, 0);
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    EXPECT_EQ(snapshot.objectVersion, QStringLiteral("56"));
    EXPECT_TRUE(pbxproj(xcodeproj).contains("compatibilityVersion = \"Xcode 14.0\";"));
    EXPECT_EQ(snapshot.projectSettings.value(QStringLiteral("Release")).value(QStringLiteral("IPHONEOS_DEPLOYMENT_TARGET")).toString(),
              QStringLiteral("14.0"));
}

} // namespace
