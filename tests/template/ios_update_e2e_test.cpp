// The iOS template update from archive to Xcode project: TemplateUpdater, the two input files and
// the real project-editing scripts, checked through the project as Ruby reads it back.

#include "template/TemplateUpdater.h"
#include "template/XcodeProjAutoUpdater.h"

#include "core/Error.h"
#include "core/Job.h"
#include "core/Logger.h"
#include "support/LocalDownloader.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Names of the Xcode build phase kinds that the snapshot is queried by; copy-files phases are
// further told apart by their name, as in copyFilesPhase.
const QString kSources = QStringLiteral("PBXSourcesBuildPhase");
const QString kFrameworks = QStringLiteral("PBXFrameworksBuildPhase");
const QString kResources = QStringLiteral("PBXResourcesBuildPhase");
const QString kCopyFiles = QStringLiteral("PBXCopyFilesBuildPhase");

// Keeps both results of one run: the context with its build actions, and the input files the
// project editor was given, which the repeat check reads back.
struct Update {
    UpdateContext context;
    XcodeProjAutoUpdater::InputFiles files;
};

// One whole update as the job runs it, on a worker thread. Fails the test on an error.
Update updateProject(const QString& project, const QString& archive, Logger& logger)
{
    LocalDownloader downloader;
    Update update;
    // done and error are set only by the completion callback. The wait below keeps this frame,
    // which both lambdas capture by reference, alive until that callback has run.
    bool done = false;
    std::exception_ptr error;
    runOnWorker(
        &logger,
        [&] {
            // The context from TemplateUpdater has to exist before XcodeProjAutoUpdater runs,
            // since update reads it.
            update.context = TemplateUpdater(&logger, downloader).run(ProjectReader::read(project), QUrl::fromLocalFile(archive));
            update.files = XcodeProjAutoUpdater(&logger).update(update.context);
        },
        [&](std::exception_ptr e) {
            error = e;
            done = true;
        });
    // Waits up to 180000 ms, three minutes, for the callback. A timeout fails the test but still
    // falls through and returns whatever was filled.
    EXPECT_TRUE(spinUntil([&] { return done; }, 180000));
    // Flushes the logger so plainText below holds everything the job wrote.
    logger.sync();
    if (error) {
        // A corvane::Error becomes a test failure with the log attached. The partly filled Update
        // is still returned, and callers then stop on their own assertions.
        try {
            std::rethrow_exception(error);
        } catch (const corvane::Error& e) {
            ADD_FAILURE() << "update failed: " << e.description().toStdString() << "\n"
                          << logger.plainText().toStdString();
        }
    }
    return update;
}

// A target can hold several copy-files phases, so the one wanted is picked by name; returns null
// when no phase has that name.
const XcodeProjectSnapshot::Phase* copyFilesPhase(const XcodeProjectSnapshot::Target& target, const QString& name)
{
    for (const XcodeProjectSnapshot::Phase* phase : target.phasesOf(kCopyFiles)) {
        if (phase->name == name)
            return phase;
    }
    return nullptr;
}

// Keeps the paths that start with prefix, in their order. Callers add a trailing "/" so that a
// folder whose name merely starts the same way is not counted.
QStringList under(const QStringList& paths, const QString& prefix)
{
    QStringList found;
    for (const QString& path : paths) {
        if (path.startsWith(prefix))
            found << path;
    }
    return found;
}

// The template's own Xcode project, which the version synchronisation reads.
QByteArray templateProject(XcodeProjectFixture::Engine engine)
{
    XcodeProjectFixture fixture(engine);
    // Name, version 3.2.0 and build 320 line up with the "3.2.0" archives built in the tests
    // below.
    fixture.projectName(QStringLiteral("SDKTemplate")).marketingVersion(QStringLiteral("3.2.0")).buildNumber(QStringLiteral("320"));
    return fixture.pbxproj();
}

} // namespace

TEST(IosTemplateUpdate, CocosProjectReferencesTheNewSdkAndASecondUpdateChangesNothing)
{
    TempDir parent;
    const QString project = parent.file(QStringLiteral("Game"));
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::cocos3);
    fixture.projectName(QStringLiteral("Game"));
    const QString xcodeproj = fixture.write(project);
    const QString pbxproj = xcodeproj + QStringLiteral("/project.pbxproj");

    TemplateArchiveBuilder sdk(TemplateKind::iosCocos, QStringLiteral("3.2.0"));
    // The archive carries the template's own project, which the update reads for its version data
    // and must not add to the game's project.
    sdk.setFile(QStringLiteral("SDKTemplate.xcodeproj/project.pbxproj"), templateProject(XcodeProjectFixture::Engine::cocos3));
    TempDir archives;
    const QString archive = sdk.writeArchive(archives.file(QStringLiteral("sdk.tar.gz")), ArchiveFormat::tarGz);
    const XcodeProjectSnapshot before = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* appBefore = before.target(fixture.appTargetName());
    ASSERT_NE(appBefore, nullptr);
    // The built paths are kept from before the update, so the CocosLibraries check below can
    // compare against them rather than demand emptiness.
    const QStringList builtBefore =
        appBefore->phasePaths(kSources) + appBefore->phasePaths(kFrameworks) + appBefore->phasePaths(kResources);

    Logger logger;
    const Update first = updateProject(project, archive, logger);
    // An empty action list would leave the project checks below with nothing to prove.
    ASSERT_FALSE(first.context.buildActions.isEmpty());
    EXPECT_TRUE(logger.plainText().contains(QStringLiteral("Xcode 工程配置完成")));

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(fixture.appTargetName());
    ASSERT_NE(app, nullptr);
    const QStringList sources = app->phasePaths(kSources);
    const QStringList frameworks = app->phasePaths(kFrameworks);
    const QStringList resources = app->phasePaths(kResources);
    for (const char* path : {"ZEQAllLib/ZEQNewFeature.m", "ZEQAllLib/ZEQSDK.m", "Classes/ZEQCocosBridge.mm",
                             "Classes/Game.cpp", "ios/AppController.mm"})
        EXPECT_TRUE(sources.contains(QLatin1String(path))) << path;
    for (const char* path : {"ZEQAllLib/libZEQCore.a", "ZEQAllLib/ZEQPay.xcframework"})
        EXPECT_TRUE(frameworks.contains(QLatin1String(path))) << path;
    for (const char* path : {"ios/AppConfig.txt", "Images.xcassets", "ZEQAllLib/AppAdsAllLib/ad_units.txt",
                             "SupportResource/ZEQSupport.bundle"})
        EXPECT_TRUE(resources.contains(QLatin1String(path))) << path;
    // The xcframework must also sit in the Embed Frameworks copy phase, while the static library
    // is only linked.
    const XcodeProjectSnapshot::Phase* embed = copyFilesPhase(*app, QStringLiteral("Embed Frameworks"));
    ASSERT_NE(embed, nullptr);
    EXPECT_TRUE(embed->paths().contains(QStringLiteral("ZEQAllLib/ZEQPay.xcframework")));
    EXPECT_FALSE(embed->paths().contains(QStringLiteral("ZEQAllLib/libZEQCore.a")));

    // Nothing of the removed managed root is built any more, and the update added nothing under
    // the engine's library tree (what the game already linked from there stays).
    const QStringList built = sources + frameworks + resources;
    EXPECT_EQ(under(built, QStringLiteral("CocosLibraries/")), under(builtBefore, QStringLiteral("CocosLibraries/")));
    for (const QString& root : sdk.removedManagedRoots())
        EXPECT_TRUE(under(built, root + QLatin1Char('/')).isEmpty()) << root.toStdString();
    // The template's own Xcode project never becomes part of the game's.
    EXPECT_TRUE(under(snapshot.referencePaths(), QStringLiteral("SDKTemplate.xcodeproj")).isEmpty());

    // The same template again: the project file stays byte for byte.
    const QByteArray afterFirst = readFile(pbxproj);
    Logger second;
    // A fresh logger keeps the second run's text apart from the first.
    const Update again = updateProject(project, archive, second);
    EXPECT_EQ(readFile(pbxproj), afterFirst);
    // and the second classification asked for exactly what the first did.
    EXPECT_EQ(readFile(again.files.buildActionsPath), encodeBuildActions(first.context.buildActions));
}

TEST(IosTemplateUpdate, UnityProjectGetsTheMergedLibraries)
{
    TempDir parent;
    const QString project = parent.file(QStringLiteral("UnityGame"));
    XcodeProjectFixture fixture(XcodeProjectFixture::Engine::unity);
    const QString xcodeproj = fixture.write(project);

    TemplateArchiveBuilder sdk(TemplateKind::iosUnity, QStringLiteral("3.2.0"));
    sdk.setFile(QStringLiteral("SDKTemplate.xcodeproj/project.pbxproj"), templateProject(XcodeProjectFixture::Engine::unity));
    TempDir archives;
    // This test uses a zip where the Cocos test used tar.gz, so both archive formats go through
    // the same update.
    const QString archive = sdk.writeArchive(archives.file(QStringLiteral("sdk.zip")), ArchiveFormat::zip);

    Logger logger;
    updateProject(project, archive, logger);

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* app = snapshot.target(fixture.appTargetName());
    ASSERT_NE(app, nullptr);
    const QStringList sources = app->phasePaths(kSources);
    // Plugins from Libraries/Plugins/iOS and the glue file under UnityLibraries are compiled, and
    // the bundle is copied as a resource.
    EXPECT_TRUE(sources.contains(QStringLiteral("Libraries/Plugins/iOS/ZEQUnityAds.mm")));
    EXPECT_TRUE(sources.contains(QStringLiteral("Libraries/Plugins/iOS/ZEQUnityBridge.mm")));
    EXPECT_TRUE(sources.contains(QStringLiteral("UnityLibraries/ZEQUnityGlue.mm")));
    EXPECT_TRUE(app->phasePaths(kResources).contains(QStringLiteral("Libraries/ZEQUnity.bundle")));
    const QStringList built = sources + app->phasePaths(kFrameworks) + app->phasePaths(kResources);
    // Nothing from libil2cpp is built by the app target.
    EXPECT_TRUE(under(built, QStringLiteral("UnityLibraries/Libraries/libil2cpp/")).isEmpty());
    // The test expects no Native/NativeConfig.mm on disk after the update.
    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/Native/NativeConfig.mm")));
}
