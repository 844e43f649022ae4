/*
 * Tests `ProjectReader::read` by building template projects in temporary folders and comparing the
 * resulting `Project` with expected values. Each `ReadCase` pairs a builder lambda with the
 * expected platform, engine, version, game resources, identity texts, Xcode names, structure
 * issues and Gradle facts. The main test runs that table and also checks that a standalone
 * structure check gives the same messages. Further tests cover the version lines of the check, a
 * `Project` that stays fixed after the folder changes, a missing root, and
 * `readCocosDecryptionTarget` against the full reading.
 */
#include "project/Project.h"
#include "project/SDKTemplateUpdateError.h"
#include "project_support.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QFile>
#include <gtest/gtest.h>

#include <functional>

using namespace corvane;
using corvane::test::TempDir;
using corvane::test::TemplateProjectBuilder;
using corvane::test::XcodeProjectFixture;
using Issue = ProjectStructureCheckResult::Issue;
using Wrapper = GradleProjectFacts::Wrapper;

namespace {

// One case writes this over the builder's manifest and expects the identity "droid-key|900". That
// ties `zeqId` to the `UMENG_APPKEY` meta-data value and `dlBuildId` to `DL_Build_ID`, and 42 and
// 2.1.0 become the Gradle version code and name.
const char* const kManifestWithVersions = R"xml(<?xml version="1.0" encoding="utf-8"?>
<manifest xmlns:android="http://schemas.android.com/apk/res/android"
    package="com.example.versioned" android:versionCode="42" android:versionName="2.1.0">
    <application>
        <meta-data android:name="UMENG_APPKEY" android:value="droid-key" />
        <meta-data android:name="DL_Build_ID" android:value="900" />
    </application>
</manifest>
)xml";

// Wraps the text and source in an engaged optional so table entries compare directly with
// `Project::engineVersion`; cases that expect no version pass `std::nullopt` instead.
std::optional<ProjectEngineVersion> version(const char* text, EngineVersionSource source)
{
    return ProjectEngineVersion{QString::fromUtf8(text), source};
}

// The identity as "zeqId|dlBuildId", or the error's description.
QString identityText(const std::function<ProjectIdentity()>& read)
{
    // Catching `Error` lets one expected string cover both outcomes: a successful read such as
    // "c2|7", or the failure text, such as the missing ProductIOS.mm message.
    try {
        const ProjectIdentity identity = read();
        return identity.zeqId + QLatin1Char('|') + identity.dlBuildId;
    } catch (const Error& error) {
        return error.description();
    }
}

// Every kind of template project the test builders make, read once each; `@` in an expected
// text stands for the project root.
struct ReadCase {
    // Passed to SCOPED_TRACE so a failing expectation names its case.
    const char* label;
    // Runs after the root folder exists; an empty lambda leaves the folder empty, which should
    // read as an unknown project.
    std::function<void(const QString& root)> make;
    // `std::nullopt` where the folder should not be recognised; it is also the expected
    // `structure.platform`.
    std::optional<TemplateProjectPlatform> platform;
    std::optional<ProjectEngine> engine;
    std::optional<ProjectEngineVersion> engineVersion;
    // Expected as v3x even for Unity and Android cases, so the reader fills a generation whatever
    // the engine.
    CocosEngineVersion generation;
    const char* gameResources;  // relative, and whether it exists
    bool gameResourcesExists;
    const char* identity;         // identity() as "zeqId|dlBuildId" or the error
    const char* androidIdentity;  // androidIdentity() the same way
    // The first name also yields the expected `xcodeprojPath()`; an empty list means that path is
    // `std::nullopt`.
    QStringList xcodeprojNames;
    // An empty string here is expected when nothing can be read, as for the empty folder.
    const char* bundleId;
    // An empty list also means `structure.isValid` is expected to be true.
    QList<Issue> issues;
    Wrapper gradlew;
    // The expected `appBuildFile` is derived from this: true only on Android when there is no root
    // build file.
    bool rootBuildFile;
    const char* manifest;  // relative, "" for none
    const char* versionCode;  // "" for none
    // Like `versionCode`, "" means the reading should give `std::nullopt`.
    const char* versionName;
};

// Replaces every `@` with the runtime temp root. For example, "…：@" with root "/tmp/a/Game"
// becomes "…：/tmp/a/Game", because the root is unknown until the test runs.
QString rooted(const QString& root, const char* text)
{
    return QString::fromUtf8(text).replace(QLatin1Char('@'), root);
}

// Shared expected `androidIdentity()` failure for every case whose root holds no
// AndroidManifest.xml.
const char* const kNoAndroidManifest = "未找到 AndroidManifest.xml：@/AndroidManifest.xml";

// Cases use positional aggregate initialisation, so each entry must follow `ReadCase`'s field
// order exactly.
std::vector<ReadCase> readCases()
{
    using B = TemplateProjectBuilder;
    using GR = TemplateProjectBuilder::GameResources;
    // Builds the optional iOS platform for an engine, so it compares directly with
    // `Project::platform`.
    const auto ios = [](ProjectEngine engine) { return std::optional(TemplateProjectPlatform::ios(engine)); };
    // The Xcode project name the builder writes by default; most iOS cases expect it.
    const QStringList puzzle{QStringLiteral("PuzzleGame.xcodeproj")};
    return {
        {"Cocos 3 with its version header, a real Xcode project and game_resources at the root",
         [](const QString& root) {
             // The version is written with surrounding spaces, and the expected "3.8.2" shows the
             // reader trims it.
             B::iosCocos3(root).engineVersion(QStringLiteral(" 3.8.2 ")).gameResources(GR::atRoot)
                 .xcodeProjectWriter(XcodeProjectFixture::projectWriter([](XcodeProjectFixture& fixture) {
                     // The expected bundle id "com.example.fromproject" comes from this Xcode
                     // fixture rather than the builder's "com.example.puzzlegame".
                     fixture.bundleId(QStringLiteral("com.example.fromproject"));
                 }))
                 .build();
         },
         ios(ProjectEngine::cocos), ProjectEngine::cocos, version("3.8.2", EngineVersionSource::cocosVersionFile),
         CocosEngineVersion::v3x, "game_resources", true, "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest, puzzle,
         "com.example.fromproject", {}, Wrapper::missing, false, "", "", ""},
        {"Cocos 3 without a version file: the generation stands in",
         [](const QString& root) { B::iosCocos3(root).build(); },
         ios(ProjectEngine::cocos), ProjectEngine::cocos, version("3.x.x", EngineVersionSource::cocosGeneration),
         CocosEngineVersion::v3x, "game_resources", false, "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest, puzzle,
         "com.example.puzzlegame", {}, Wrapper::missing, false, "", "", ""},
        {"Cocos 2 with project.json and game_resources inside Resources",
         [](const QString& root) {
             // Resources placed inside Resources give the expected path
             // "Resources/game_resources"; the explicit ids give "c2|7".
             B::iosCocos2(root).engineVersion(QStringLiteral("2.4.11")).gameResources(GR::inResources)
                 .zeqId(QStringLiteral("c2")).dlBuildId(QStringLiteral("7")).build();
         },
         ios(ProjectEngine::cocos), ProjectEngine::cocos, version("2.4.11", EngineVersionSource::cocosVersionFile),
         CocosEngineVersion::v2x, "Resources/game_resources", true, "c2|7", kNoAndroidManifest, puzzle,
         "com.example.puzzlegame", {}, Wrapper::missing, false, "", "", ""},
        {"Cocos 2 without a version file",
         [](const QString& root) { B::iosCocos2(root).build(); },
         ios(ProjectEngine::cocos), ProjectEngine::cocos, version("2.x.x", EngineVersionSource::cocosGeneration),
         CocosEngineVersion::v2x, "game_resources", false, "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest, puzzle,
         "com.example.puzzlegame", {}, Wrapper::missing, false, "", "", ""},
        {"Unity with the version in its data file and a real Xcode project",
         [](const QString& root) {
             // The project name "Unity-iPhone" yields the expected `xcodeprojNames` entry
             // "Unity-iPhone.xcodeproj".
             B::iosUnity(root).engineVersion(QStringLiteral("2021.3.45f1")).projectName(QStringLiteral("Unity-iPhone"))
                 .xcodeProjectWriter(XcodeProjectFixture::projectWriter()).build();
         },
         ios(ProjectEngine::unity), ProjectEngine::unity, version("2021.3.45f1", EngineVersionSource::unityDataFile),
         CocosEngineVersion::v3x, "game_resources", false, "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest,
         {QStringLiteral("Unity-iPhone.xcodeproj")}, "com.example.puzzlegame", {}, Wrapper::missing, false, "", "", ""},
        {"Unity with the version only in a header under Native, and game_resources",
         [](const QString& root) {
             // The builder writes no version here, so only the header written next can supply one.
             B::iosUnity(root).gameResources(GR::atRoot).build();
             // The expected "6000.0.23f1" with source `unityNative` shows the version is taken
             // from this define.
             test::writeFile(root + QStringLiteral("/Native/Classes/Unity/UnityVersion.h"), "#define UNITY_VERSION \"6000.0.23f1\"\n");
         },
         ios(ProjectEngine::unity), ProjectEngine::unity, version("6000.0.23f1", EngineVersionSource::unityNative),
         CocosEngineVersion::v3x, "game_resources", true, "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest, puzzle,
         "com.example.puzzlegame", {}, Wrapper::missing, false, "", "", ""},
        {"Unity without any version",
         [](const QString& root) { B::iosUnity(root).build(); },
         ios(ProjectEngine::unity), ProjectEngine::unity, std::nullopt, CocosEngineVersion::v3x, "game_resources", false,
         "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest, puzzle, "com.example.puzzlegame", {}, Wrapper::missing, false,
         "", "", ""},
        {"iOS without its Xcode project or core library",
         [](const QString& root) { B::iosCocos3(root).withoutXcodeProject().withoutCoreLibrary().build(); },
         ios(ProjectEngine::cocos), ProjectEngine::cocos, version("3.x.x", EngineVersionSource::cocosGeneration),
         CocosEngineVersion::v3x, "game_resources", false, "5f3c2a1b9e8d7c6b5a4f3e2d|10086", kNoAndroidManifest, {},
         "com.example.puzzlegame", {Issue::missingXcodeproj, Issue::missingZEQAllLib, Issue::notRootDirectory},
         Wrapper::missing, false, "", "", ""},
        {"iOS without ProductIOS.mm: the reading keeps the error for identity()",
         [](const QString& root) {
             B::iosCocos3(root).build();
             // The file is removed after building; every other field still reads normally, and
             // only `identity()` yields the stored "not found" error.
             QFile::remove(root + QStringLiteral("/ios/ProductIOS.mm"));
         },
         ios(ProjectEngine::cocos), ProjectEngine::cocos, version("3.x.x", EngineVersionSource::cocosGeneration),
         CocosEngineVersion::v3x, "game_resources", false, "未找到 ProductIOS.mm：@/ios/ProductIOS.mm", kNoAndroidManifest,
         puzzle, "com.example.puzzlegame", {}, Wrapper::missing, false, "", "", ""},
        {"Android Gradle project",
         [](const QString& root) {
             // Both `identity()` and `androidIdentity()` are expected to give "droid|88", so on
             // Android they read the same source.
             B::android(root).zeqId(QStringLiteral("droid")).dlBuildId(QStringLiteral("88")).build();
         },
         TemplateProjectPlatform::android(), std::nullopt, std::nullopt, CocosEngineVersion::v3x, "game_resources", false,
         "droid|88", "droid|88", {}, "com.example.puzzlegame", {}, Wrapper::missing, true, "AndroidManifest.xml", "", ""},
        {"Android with an executable gradlew and manifest versions",
         [](const QString& root) {
             B::android(root).build();
             test::writeFile(root + QStringLiteral("/AndroidManifest.xml"), kManifestWithVersions);
             test::writeFile(root + QStringLiteral("/gradlew"), "#!/bin/sh\n");
             // The owner-execute bit is what makes the expected wrapper state `Wrapper::ready`.
             QFile::setPermissions(root + QStringLiteral("/gradlew"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         },
         TemplateProjectPlatform::android(), std::nullopt, std::nullopt, CocosEngineVersion::v3x, "game_resources", false,
         "droid-key|900", "droid-key|900", {}, "com.example.puzzlegame", {}, Wrapper::ready, true, "AndroidManifest.xml",
         "42", "2.1.0"},
        {"Android without its core library, a gradlew that cannot run and only a module manifest",
         [](const QString& root) {
             B::android(root).withoutCoreLibrary().build();
             test::writeFile(root + QStringLiteral("/gradlew"), "#!/bin/sh\n");
             // Without the execute bit the same script is expected as `Wrapper::notExecutable`.
             QFile::setPermissions(root + QStringLiteral("/gradlew"), QFile::ReadOwner | QFile::WriteOwner);
             // With no root build.gradle, `rootBuildFile` is false, and the app module file
             // written next makes `appBuildFile` true.
             QFile::remove(root + QStringLiteral("/build.gradle"));
             test::writeFile(root + QStringLiteral("/app/build.gradle"), "android {}\n");
         },
         TemplateProjectPlatform::android(), std::nullopt, std::nullopt, CocosEngineVersion::v3x, "game_resources", false,
         "5f3c2a1b9e8d7c6b5a4f3e2d|10086", "5f3c2a1b9e8d7c6b5a4f3e2d|10086", {}, "com.example.puzzlegame",
         {Issue::missingAndroidCoreLibrary}, Wrapper::notExecutable, false, "AndroidManifest.xml", "", ""},
        {"A manifest beside a Cocos sign: no platform, the Android reading still kept",
         [](const QString& root) {
             B::android(root).build();
             // A Classes folder beside the Android files makes the type ambiguous: no platform,
             // engine cocos, `identity()` fails, yet `androidIdentity()` still reads the default
             // ids.
             test::makeDir(root + QStringLiteral("/Classes"));
         },
         std::nullopt, ProjectEngine::cocos, std::nullopt, CocosEngineVersion::v3x, "game_resources", false,
         "无法识别工程类型，请确认选择的是有效工程根目录：@", "5f3c2a1b9e8d7c6b5a4f3e2d|10086", {}, "com.example.puzzlegame",
         {Issue::ambiguousProjectType}, Wrapper::missing, true, "AndroidManifest.xml", "", ""},
        {"An empty folder",
         [](const QString&) {},
         std::nullopt, std::nullopt, std::nullopt, CocosEngineVersion::v3x, "game_resources", false, "无法识别工程类型，请确认选择的是有效工程根目录：@",
         kNoAndroidManifest, {}, "", {Issue::unknownProjectType}, Wrapper::missing, false, "", "", ""},
    };
}

} // namespace

TEST(ProjectReader, ReadsEveryKindOfTemplateProject)
{
    // Each case gets its own fresh `TempDir`, so files from one case cannot reach the next.
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The root is a "Game" subfolder, created before `make` runs, so builders write into an
        // existing directory.
        const QString root = dir.file(QStringLiteral("Game"));
        test::makeDir(root);
        c.make(root);

        const Project project = ProjectReader::read(root);
        EXPECT_EQ(project.root, root);
        EXPECT_TRUE(project.rootIsDirectory);
        EXPECT_EQ(project.platform, c.platform);
        EXPECT_EQ(project.engine, c.engine);
        EXPECT_EQ(project.engineVersion, c.engineVersion);
        EXPECT_EQ(project.cocos.generation, c.generation);
        // The game resources path is always root-joined, even when `gameResourcesExists` is false.
        EXPECT_EQ(project.cocos.gameResources, root + QLatin1Char('/') + QString::fromUtf8(c.gameResources));
        EXPECT_EQ(project.cocos.gameResourcesExists, c.gameResourcesExists);
        EXPECT_EQ(identityText([&] { return project.identity(); }), rooted(root, c.identity));
        EXPECT_EQ(identityText([&] { return project.androidIdentity(); }), rooted(root, c.androidIdentity));
        EXPECT_EQ(project.markers.xcodeprojNames, c.xcodeprojNames);
        EXPECT_EQ(project.xcodeprojPath(),
                  c.xcodeprojNames.isEmpty() ? std::nullopt : std::optional(root + QLatin1Char('/') + c.xcodeprojNames.first()));
        EXPECT_EQ(project.bundleIdentifier(), QString::fromUtf8(c.bundleId));
        EXPECT_EQ(project.structure.issues, c.issues);
        EXPECT_EQ(project.structure.isValid, c.issues.isEmpty());
        EXPECT_EQ(project.structure.platform, c.platform);
        EXPECT_EQ(project.gradle.gradlew, c.gradlew);
        EXPECT_EQ(project.gradle.rootBuildFile, c.rootBuildFile);
        // Derived rather than tabled: true only on Android when there is no root build file.
        EXPECT_EQ(project.gradle.appBuildFile, c.platform && c.platform->isAndroid() && !c.rootBuildFile);
        EXPECT_EQ(project.gradle.manifestPath,
                  *c.manifest ? std::optional(root + QLatin1Char('/') + QString::fromUtf8(c.manifest)) : std::nullopt);
        EXPECT_EQ(project.gradle.versionCode, *c.versionCode ? std::optional(QString::fromUtf8(c.versionCode)) : std::nullopt);
        EXPECT_EQ(project.gradle.versionName, *c.versionName ? std::optional(QString::fromUtf8(c.versionName)) : std::nullopt);
        // The structure check of the folder is the reading's findings.
        EXPECT_EQ(ProjectStructureCheck::check(root).messages, project.structure.messages);
        // `kindText()` is only checked when a platform exists, because it throws otherwise, as the
        // missing-root test shows.
        if (c.platform)
            EXPECT_EQ(project.kindText(), c.platform->isAndroid() ? QStringLiteral("Android")
                                                                  : QStringLiteral("iOS - ") + rawValue(*c.engine));
    }
}

// The Unity cases pass a detected version or none; a Cocos 2 project with no version file reports
// its generation text as detected.
TEST(ProjectReader, VersionLinesOfTheCheckFollowTheReading)
{
    TempDir unity;
    TemplateProjectBuilder::iosUnity(unity.path()).engineVersion(QStringLiteral("2022.3.5f1c1")).build();
    EXPECT_TRUE(ProjectReader::read(unity.path()).structure.messages.contains(QStringLiteral("✅ 已检测到 Unity 引擎版本：2022.3.5f1c1")));

    TempDir none;
    TemplateProjectBuilder::iosUnity(none.path()).build();
    EXPECT_TRUE(ProjectReader::read(none.path()).structure.messages.contains(QStringLiteral("⚠️ 未检测到具体 Unity 引擎版本")));

    TempDir cocos;
    TemplateProjectBuilder::iosCocos2(cocos.path()).build();
    EXPECT_TRUE(ProjectReader::read(cocos.path()).structure.messages.contains(QStringLiteral("✅ 已检测到 Cocos 引擎版本：2.x.x")));
}

// A `Project` keeps what it read: later deletions and a new engine sign leave it unchanged, while
// a fresh read sees them.
TEST(ProjectReader, AProjectIsAValueThatNoLaterChangeOfTheFolderReaches)
{
    TempDir dir;
    const QString root = TemplateProjectBuilder::iosCocos3(dir.path()).engineVersion(QStringLiteral("3.8.1")).build();
    const Project project = ProjectReader::read(root);

    // The folder changes under a running job: the files it read go away, an engine sign of the
    // other engine appears.
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/ios/ProductIOS.mm")));
    ASSERT_TRUE(QFile::remove(root + QStringLiteral("/CocosLibraries/native/cocos/cocos-version.h")));
    // A Native folder beside Cocos folders gives the fresh read two engine signs.
    test::makeDir(root + QStringLiteral("/Native"));

    // These values come from the earlier reading, though the files behind them are already gone.
    EXPECT_EQ(project.identity().zeqId, QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d"));
    EXPECT_EQ(project.engineVersion, version("3.8.1", EngineVersionSource::cocosVersionFile));
    EXPECT_EQ(project.platform, TemplateProjectPlatform::ios(ProjectEngine::cocos));
    EXPECT_TRUE(project.structure.isValid);

    const Project now = ProjectReader::read(root);
    // The new reading sees the conflicting signs and finds no platform, so `identity()` throws.
    EXPECT_FALSE(now.platform.has_value());
    EXPECT_THROW(now.identity(), SDKTemplateUpdateError);
}

TEST(ProjectReader, AMissingRootIsReadAsNothing)
{
    TempDir dir;
    // `file()` only forms the path; nothing is created, so the root does not exist.
    const QString root = dir.file(QStringLiteral("gone"));
    const Project project = ProjectReader::read(root);
    EXPECT_FALSE(project.rootIsDirectory);
    EXPECT_FALSE(project.platform.has_value());
    // A missing root is reported like an empty folder: only `unknownProjectType`, with the root in
    // the identity error.
    EXPECT_EQ(project.structure.issues, QList<Issue>{Issue::unknownProjectType});
    EXPECT_EQ(identityText([&] { return project.identity(); }), QStringLiteral("无法识别工程类型，请确认选择的是有效工程根目录：") + root);
    EXPECT_THROW(project.kindText(), SDKTemplateUpdateError);
}

TEST(ProjectReader, CocosDecryptionTargetAloneMatchesTheFullReading)
{
    TempDir dir;
    const QString root =
        TemplateProjectBuilder::iosCocos2(dir.path()).gameResources(TemplateProjectBuilder::GameResources::inResources).build();
    // The narrow reader must agree field for field with the `cocos` part of a full read, here with
    // resources inside Resources.
    EXPECT_EQ(ProjectReader::readCocosDecryptionTarget(root), ProjectReader::read(root).cocos);
}
