/*
 * Tests how a folder is recognised as an iOS or Android template project and how the structure
 * check turns what it finds into message lines, issues and a validity flag. Each test builds a
 * tree in a TempDir, either with TemplateProjectBuilder or with bare marker entries, then calls
 * ProjectStructureCheck::check or a ProjectReader detector and compares the results. The Unity and
 * Cocos version tests remove sources one at a time to show the order in which they are consulted.
 * The last group feeds loops, pipes, huge or unreadable files and pattern-hostile text, checks
 * that the project is left untouched, and runs checks on several threads at once.
 */
#include "project/CocosDetection.h"
#include "project/Project.h"
#include "project/ProjectFiles.h"
#include "project/ProjectStructureCheck.h"
#include "project/UnityVersionScanner.h"
#include "project_support.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace corvane;
using corvane::test::TempDir;
using corvane::test::TemplateProjectBuilder;
using Issue = ProjectStructureCheckResult::Issue;

namespace {

// Expected messages hold non-ASCII text, so each UTF-8 literal is decoded with fromUtf8 before it
// is compared with result.messages.
QStringList lines(std::initializer_list<const char*> texts)
{
    QStringList result;
    for (const char* text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

// Creates each marker: names ending in "/" become folders, the others files.
void makeMarkers(const TempDir& dir, const QStringList& markers)
{
    // A trailing slash is the only way to ask for a folder, so a case such as "Classes/" gives a
    // folder while "CocosLibraries" gives a one-byte file. The detection tests use this to show
    // that some signs count whether they are files or folders.
    for (const QString& marker : markers) {
        if (marker.endsWith(QLatin1Char('/')))
            dir.mkdir(marker);
        else
            dir.write(marker, "x");
    }
}

// A sparse file: large on disk without the cost of writing it.
void makeLargeFile(const QString& path, qint64 size, const QByteArray& tail = QByteArray())
{
    // The file is created empty first so that QFile can open it read-write and grow it in place.
    corvane::test::writeFile(path, QByteArray());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Growing with resize leaves a hole instead of writing bytes, and the tail then ends exactly
    // at `size`. For example, with size limit+1 and a 15-byte tail, resize gives limit-14 bytes
    // and the tail fills the last 15. The version text therefore sits at the very end, where only
    // a read of the whole file finds it. On an existing file, resize also shrinks it, so the same
    // path can be reused with a smaller size.
    ASSERT_TRUE(file.resize(size - tail.size()));
    file.seek(size - tail.size());
    file.write(tail);
}

} // namespace

// ---- engine and platform ----

TEST(ProjectDetection, EngineAndPlatformFromMarkers)
{
    // An empty optional means the engine or platform is left undecided. Both ProjectReader::read
    // and the structure check are held to the same expectation.
    struct Case {
        const char* label;
        QStringList markers;
        std::optional<ProjectEngine> engine;
        std::optional<TemplateProjectPlatform> platform;
    };
    // An iOS platform carries its engine, so the expected platform is built from the engine, while
    // Android takes none.
    const auto ios = TemplateProjectPlatform::ios;
    const Case cases[] = {
        {"nothing", {}, std::nullopt, std::nullopt},
        {"Classes", {"Classes/"}, ProjectEngine::cocos, ios(ProjectEngine::cocos)},
        {"CocosLibraries as a file", {"CocosLibraries"}, ProjectEngine::cocos, ios(ProjectEngine::cocos)},
        {"UnityLibraries", {"UnityLibraries/"}, ProjectEngine::unity, ios(ProjectEngine::unity)},
        {"Native", {"Native/"}, ProjectEngine::unity, ios(ProjectEngine::unity)},
        {"Data", {"Data/"}, ProjectEngine::unity, ios(ProjectEngine::unity)},
        {"both engines' signs", {"Classes/", "Data/"}, std::nullopt, std::nullopt},
        {"manifest only", {"AndroidManifest.xml"}, std::nullopt, TemplateProjectPlatform::android()},
        {"manifest and Cocos sign", {"AndroidManifest.xml", "Classes/"}, ProjectEngine::cocos, std::nullopt},
        {"manifest and undecidable engine", {"AndroidManifest.xml", "Classes/", "Data/"}, std::nullopt,
         TemplateProjectPlatform::android()},
        {"signs are case-sensitive", {"classes/", "native/"}, std::nullopt, std::nullopt},
        {"manifest not at the root", {"app/AndroidManifest.xml", "Native/"}, ProjectEngine::unity, ios(ProjectEngine::unity)},
    };
    // Each case gets a fresh folder, so markers from one case never leak into the next.
    for (const Case& c : cases) {
        TempDir dir;
        makeMarkers(dir, c.markers);
        const Project project = ProjectReader::read(dir.path());
        EXPECT_EQ(project.engine, c.engine) << c.label;
        EXPECT_EQ(project.platform, c.platform) << c.label;
        const ProjectStructureCheckResult result = ProjectStructureCheck::check(dir.path());
        EXPECT_EQ(result.platform, c.platform) << c.label;
        // For an Android platform the check reports no engine at all. When the platform is
        // undecided, the engine from the markers is still reported: a root manifest plus Classes/
        // gives Cocos with no platform. The last case shows that only a manifest at the root
        // counts.
        EXPECT_EQ(result.engine, c.platform && c.platform->isAndroid() ? std::nullopt : c.engine) << c.label;
    }
}

// The stored names are capitalised, and decoding is an exact match, so lower-case or empty text
// decodes to nothing.
TEST(ProjectEngine, RawValuesDecodeCaseSensitively)
{
    EXPECT_EQ(rawValue(ProjectEngine::cocos), QStringLiteral("Cocos"));
    EXPECT_EQ(rawValue(ProjectEngine::unity), QStringLiteral("Unity"));
    EXPECT_EQ(projectEngineFromRawValue(QStringLiteral("Unity")), ProjectEngine::unity);
    EXPECT_EQ(projectEngineFromRawValue(QStringLiteral("Cocos")), ProjectEngine::cocos);
    EXPECT_EQ(projectEngineFromRawValue(QStringLiteral("unity")), std::nullopt);
    EXPECT_EQ(projectEngineFromRawValue(QStringLiteral("")), std::nullopt);
}

// ---- the full check ----

TEST(ProjectStructureCheck, ValidTemplateProjects)
{
    // Each iOS template is built with an explicit engine version, which then appears verbatim in
    // the last message line. The Android template has no engine line, so it gets no version.
    TempDir cocos3;
    TemplateProjectBuilder::iosCocos3(cocos3.path()).engineVersion(QStringLiteral("3.8.2")).build();
    TempDir cocos2;
    TemplateProjectBuilder::iosCocos2(cocos2.path()).engineVersion(QStringLiteral("2.4.11")).build();
    TempDir unity;
    TemplateProjectBuilder::iosUnity(unity.path()).engineVersion(QStringLiteral("2021.3.16f1")).build();
    TempDir android;
    TemplateProjectBuilder::android(android.path()).build();

    struct Case {
        QString root;
        QStringList messages;
        TemplateProjectPlatform platform;
    };
    // iOS results have five lines in a fixed order: type, Xcode project, SDK core, engine,
    // version. Android results have three: type, manifest, SDK core.
    const Case cases[] = {
        {cocos3.path(),
         lines({"✅ 已识别工程类型：iOS", "✅ 已检测到 Xcode 工程文件（.xcodeproj）", "✅ 已检测到 SDK 核心组件",
                "✅ 已识别引擎类型：Cocos", "✅ 已检测到 Cocos 引擎版本：3.8.2"}),
         TemplateProjectPlatform::ios(ProjectEngine::cocos)},
        {cocos2.path(),
         lines({"✅ 已识别工程类型：iOS", "✅ 已检测到 Xcode 工程文件（.xcodeproj）", "✅ 已检测到 SDK 核心组件",
                "✅ 已识别引擎类型：Cocos", "✅ 已检测到 Cocos 引擎版本：2.4.11"}),
         TemplateProjectPlatform::ios(ProjectEngine::cocos)},
        {unity.path(),
         lines({"✅ 已识别工程类型：iOS", "✅ 已检测到 Xcode 工程文件（.xcodeproj）", "✅ 已检测到 SDK 核心组件",
                "✅ 已识别引擎类型：Unity", "✅ 已检测到 Unity 引擎版本：2021.3.16f1"}),
         TemplateProjectPlatform::ios(ProjectEngine::unity)},
        {android.path(),
         lines({"✅ 已识别工程类型：Android", "✅ 已检测到 AndroidManifest.xml", "✅ 已检测到 SDK 核心组件"}),
         TemplateProjectPlatform::android()},
    };
    for (const Case& c : cases) {
        const ProjectStructureCheckResult result = ProjectStructureCheck::check(c.root);
        EXPECT_EQ(result.messages, c.messages);
        // A valid result always has an empty issue list. The Android template is reported as
        // android() with no engine.
        EXPECT_TRUE(result.isValid);
        EXPECT_TRUE(result.issues.isEmpty());
        EXPECT_EQ(result.platform, c.platform);
    }
}

TEST(ProjectStructureCheck, ProblemsBecomeLinesAndIssues)
{
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> make;
        QStringList messages;
        QList<Issue> issues;
    };
    // Returns the builder unbuilt so each case can chain a without… option before build(). These
    // projects have no stated version, so their version line falls back to the generation.
    const auto cocos3 = [](const TempDir& d) { return TemplateProjectBuilder::iosCocos3(d.path()); };
    // Each missing piece turns its line into a failure and adds its issue. Any missing Xcode
    // project or core library also appends a closing line and notRootDirectory, so issues follow
    // the order of the lines. A missing Unity version only changes its line to a warning and adds
    // no issue. Any entry whose name ends in lower-case ".xcodeproj" counts, even a hidden plain
    // file, while an upper-case suffix does not.
    const Case cases[] = {
        {"Cocos without .xcodeproj", [&](const TempDir& d) { cocos3(d).withoutXcodeProject().build(); },
         lines({"✅ 已识别工程类型：iOS", "❌ 缺少 Xcode 工程文件（.xcodeproj）", "✅ 已检测到 SDK 核心组件",
                "✅ 已识别引擎类型：Cocos", "✅ 已检测到 Cocos 引擎版本：3.x.x", "⛔ 请确认选择的是「模板工程根目录」"}),
         {Issue::missingXcodeproj, Issue::notRootDirectory}},
        {"Cocos without ZEQAllLib", [&](const TempDir& d) { cocos3(d).withoutCoreLibrary().build(); },
         lines({"✅ 已识别工程类型：iOS", "✅ 已检测到 Xcode 工程文件（.xcodeproj）", "❌ 缺少 SDK 核心组件，请确认使用的是工程模板",
                "✅ 已识别引擎类型：Cocos", "✅ 已检测到 Cocos 引擎版本：3.x.x", "⛔ 请确认选择的是「模板工程根目录」"}),
         {Issue::missingZEQAllLib, Issue::notRootDirectory}},
        {"Unity folder without both, no version",
         [&](const TempDir& d) { makeMarkers(d, {"Native/Classes/", "UnityLibraries/"}); },
         lines({"✅ 已识别工程类型：iOS", "❌ 缺少 Xcode 工程文件（.xcodeproj）", "❌ 缺少 SDK 核心组件，请确认使用的是工程模板",
                "✅ 已识别引擎类型：Unity", "⚠️ 未检测到具体 Unity 引擎版本", "⛔ 请确认选择的是「模板工程根目录」"}),
         {Issue::missingXcodeproj, Issue::missingZEQAllLib, Issue::notRootDirectory}},
        {"upper-case XCODEPROJ does not count",
         [&](const TempDir& d) { cocos3(d).withoutXcodeProject().build(); d.mkdir(QStringLiteral("Game.XCODEPROJ")); },
         lines({"✅ 已识别工程类型：iOS", "❌ 缺少 Xcode 工程文件（.xcodeproj）", "✅ 已检测到 SDK 核心组件",
                "✅ 已识别引擎类型：Cocos", "✅ 已检测到 Cocos 引擎版本：3.x.x", "⛔ 请确认选择的是「模板工程根目录」"}),
         {Issue::missingXcodeproj, Issue::notRootDirectory}},
        {"hidden .xcodeproj file counts",
         [&](const TempDir& d) { cocos3(d).withoutXcodeProject().build(); d.write(QStringLiteral(".Old.xcodeproj"), "x"); },
         lines({"✅ 已识别工程类型：iOS", "✅ 已检测到 Xcode 工程文件（.xcodeproj）", "✅ 已检测到 SDK 核心组件",
                "✅ 已识别引擎类型：Cocos", "✅ 已检测到 Cocos 引擎版本：3.x.x"}),
         {}},
        {"Android without the core library", [](const TempDir& d) { TemplateProjectBuilder::android(d.path()).withoutCoreLibrary().build(); },
         lines({"✅ 已识别工程类型：Android", "✅ 已检测到 AndroidManifest.xml", "❌ 缺少 Android 核心组件，请确认使用的是工程模板"}),
         {Issue::missingAndroidCoreLibrary}},
        {"Android with both engines' signs",
         [](const TempDir& d) {
             // Engine signs added to an Android template change neither its lines nor its
             // validity, because Android results have no engine line.
             TemplateProjectBuilder::android(d.path()).build();
             makeMarkers(d, {"Classes/", "Data/"});
         },
         lines({"✅ 已识别工程类型：Android", "✅ 已检测到 AndroidManifest.xml", "✅ 已检测到 SDK 核心组件"}),
         {}},
        {"Cocos and Unity signs without manifest", [](const TempDir& d) { makeMarkers(d, {"Classes/", "Data/"}); },
         lines({"❌ 未识别出工程类型（缺少 AndroidManifest.xml 或 iOS 特征）"}), {Issue::unknownProjectType}},
        {"manifest and a Cocos sign",
         [](const TempDir& d) {
             // A root manifest together with an iOS sign, Cocos or Unity, reduces the whole result
             // to a single ambiguity line.
             TemplateProjectBuilder::android(d.path()).build();
             makeMarkers(d, {"Classes/"});
         },
         lines({"❌ 同时检测到 Android / iOS 工程特征，无法判断工程类型"}), {Issue::ambiguousProjectType}},
        {"manifest and a Unity sign", [](const TempDir& d) { makeMarkers(d, {"AndroidManifest.xml", "Native/"}); },
         lines({"❌ 同时检测到 Android / iOS 工程特征，无法判断工程类型"}), {Issue::ambiguousProjectType}},
        {"empty folder", [](const TempDir&) {}, lines({"❌ 未识别出工程类型（缺少 AndroidManifest.xml 或 iOS 特征）"}),
         {Issue::unknownProjectType}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.make(dir);
        const ProjectStructureCheckResult result = ProjectStructureCheck::check(dir.path());
        EXPECT_EQ(result.messages, c.messages) << c.label;
        EXPECT_EQ(result.issues, c.issues) << c.label;
        // Validity is checked to follow the issue list exactly, in every case.
        EXPECT_EQ(result.isValid, c.issues.isEmpty()) << c.label;
    }
}

TEST(ProjectStructureCheck, MissingOrFileRootIsUnknown)
{
    TempDir dir;
    // A path that does not exist and a path to a plain file are treated alike: the type is
    // unknown, the result is invalid and no platform is set.
    for (const QString& root : {dir.file(QStringLiteral("missing")), dir.write(QStringLiteral("plain-file"), "x")}) {
        const ProjectStructureCheckResult result = ProjectStructureCheck::check(root);
        EXPECT_EQ(result.issues, QList<Issue>{Issue::unknownProjectType});
        EXPECT_FALSE(result.isValid);
        EXPECT_FALSE(result.platform.has_value());
    }
}

// A Classes folder alone makes a Cocos iOS project with no version source, so the check falls back
// to a generation guess based on entry files. Game.cpp, or no entry file, gives 3.x.x; an
// AppDelegate alone gives 2.x.x; and Game.cpp wins when both are present.
TEST(ProjectStructureCheck, CocosVersionFallsBackToTheGeneration)
{
    struct Case {
        const char* label;
        QStringList entryFiles;
        const char* expectedLine;
    };
    const Case cases[] = {
        {"Game.cpp", {"Classes/Game.cpp"}, "✅ 已检测到 Cocos 引擎版本：3.x.x"},
        {"AppDelegate.mm only", {"Classes/AppDelegate.mm"}, "✅ 已检测到 Cocos 引擎版本：2.x.x"},
        {"AppDelegate.cpp only", {"Classes/AppDelegate.cpp"}, "✅ 已检测到 Cocos 引擎版本：2.x.x"},
        {"Game.cpp beats AppDelegate", {"Classes/Game.cpp", "Classes/AppDelegate.cpp"}, "✅ 已检测到 Cocos 引擎版本：3.x.x"},
        {"no entry file", {"Classes/"}, "✅ 已检测到 Cocos 引擎版本：3.x.x"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        makeMarkers(dir, c.entryFiles);
        const ProjectStructureCheckResult result = ProjectStructureCheck::check(dir.path());
        // There are six lines because the missing Xcode project and core library add the closing
        // line. The version line is at index 4.
        ASSERT_EQ(result.messages.size(), 6) << c.label;
        EXPECT_EQ(result.messages.at(4), QString::fromUtf8(c.expectedLine)) << c.label;
        // The generation fallback belongs to the check only: detectCocosVersion still finds no
        // version for the same tree.
        EXPECT_EQ(ProjectReader::detectCocosVersion(dir.path()), std::nullopt) << c.label;
    }
}

// ---- Unity version ----

TEST(UnityVersionScanner, FindsTheVersionInTextAndBinaryData)
{
    struct Case {
        const char* label;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // A match needs a four-digit series (2019 through 6000 here), two more numbers and a release
    // letter (a, b, f or p) with its number, plus an optional c suffix. The first match in the
    // data wins, as with a17 before b3. Letters, digits or an underscore glued to either side
    // reject the match, as does a control byte inside it.
    const Case cases[] = {
        {"header", "#define UNITY_VERSION 2021316\n// 2021.3.16f1\n", QStringLiteral("2021.3.16f1")},
        {"6000 series", "version: 6000.0.23f1\n", QStringLiteral("6000.0.23f1")},
        {"China build suffix", "2022.3.5f1c1", QStringLiteral("2022.3.5f1c1")},
        {"alpha, beta, patch", "2023.1.0a17 2023.1.0b3", QStringLiteral("2023.1.0a17")},
        {"patch release", "x 2019.4.40p2 y", QStringLiteral("2019.4.40p2")},
        {"binary around it", QByteArray("\x00\xff\x13" "2020.3.48f1" "\x00\xfe", 16), QStringLiteral("2020.3.48f1")},
        {"UTF-8 text around it", "版本：2021.3.16f1（正式）", QStringLiteral("2021.3.16f1")},
        {"at the very end", QByteArray("\xff\xfe\xfd") + "2021.3.1f1", QStringLiteral("2021.3.1f1")},
        {"no release letter", "2021.3.16 and 2021.3", std::nullopt},
        {"other year prefix", "1999.3.16f1", std::nullopt},
        {"glued to a word", "v2021.3.16f1", std::nullopt},
        {"glued to a word after", "2021.3.16f1_", std::nullopt},
        {"split by a control byte", QByteArray("2021.3.\x01" "16f1"), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unityVersionInBytes(c.bytes), c.expected) << c.label;
}

TEST(UnityVersionScanner, VersionAcrossChunkBoundariesIsFound)
{
    // The explicit length of 10 keeps the NUL after \xff. The string ends in a NUL so that the
    // version is followed by a non-word byte.
    const QByteArray data = QByteArray("\xff\x00 prefix ", 10) + "2022.3.10f1" + QByteArray("\x00", 1);
    // Splits the same bytes at every position, 0 and the full length included. A version cut
    // anywhere between two feed calls must still be found, so the scanner has to carry a partial
    // match across calls.
    for (qsizetype cut = 0; cut <= data.size(); ++cut) {
        UnityVersionScanner scanner;
        scanner.feed(QByteArrayView(data).first(cut));
        scanner.feed(QByteArrayView(data).sliced(cut));
        EXPECT_EQ(scanner.finish(), QStringLiteral("2022.3.10f1")) << cut;
    }
}

TEST(ProjectStructureCheck, UnityVersionSourcesInOrder)
{
    TempDir dir;
    // The builder writes the stated version into Data/globalgamemanagers, which becomes the first
    // source. Each later file names a different patch number so that its position in the order
    // shows.
    TemplateProjectBuilder::iosUnity(dir.path()).engineVersion(QStringLiteral("2021.3.1f1")).build();
    dir.write(QStringLiteral("Data/globalgamemanagers.assets"), QByteArray("\x00\xff", 2) + "2021.3.2f1");
    dir.write(QStringLiteral("Native/UnityVersion.h"), "// 2021.3.3f1\n");
    dir.write(QStringLiteral("Native/Classes/Unity/UnityVersion.h"), "// 2021.3.4f1\n");
    dir.write(QStringLiteral("Native/Classes/Unity/UnityPrefix.h"), "// 2021.3.5f1\n");
    dir.write(QStringLiteral("Native/Libraries/Plugins/iOS/notes.txt"), "built with 2021.3.6f1\n");

    const QString versionLine = QStringLiteral("✅ 已检测到 Unity 引擎版本：");
    const struct {
        const char* removeAfter;
        const char* expectedCheck;
        const char* expectedDetect;  // detectUnityVersion never reads Data
    } steps[] = {
        {"Data/globalgamemanagers", "2021.3.1f1", "2021.3.3f1"},
        {"Data/globalgamemanagers.assets", "2021.3.2f1", "2021.3.3f1"},
        {"Native/UnityVersion.h", "2021.3.3f1", "2021.3.3f1"},
        {"Native/Classes/Unity/UnityVersion.h", "2021.3.4f1", "2021.3.4f1"},
        {"Native/Classes/Unity/UnityPrefix.h", "2021.3.5f1", "2021.3.5f1"},
        {"Native/Libraries/Plugins/iOS/notes.txt", "2021.3.6f1", "2021.3.6f1"},
    };
    // Checks both readers, then removes the source that just won, so the next step shows what
    // comes after it. The check reads the two Data files before the Native headers and the walk
    // under Native. detectUnityVersion starts at Native/UnityVersion.h, so it reports 2021.3.3f1
    // until that file is gone.
    for (const auto& step : steps) {
        EXPECT_EQ(ProjectStructureCheck::check(dir.path()).messages.at(4), versionLine + QLatin1String(step.expectedCheck))
            << step.removeAfter;
        EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), QLatin1String(step.expectedDetect)) << step.removeAfter;
        // The removal is asserted because a file left in place would make every later step test
        // the wrong source.
        ASSERT_TRUE(QFile::remove(dir.file(QLatin1String(step.removeAfter))));
    }
    // With every source gone, the version line becomes a warning and the detector returns nothing.
    EXPECT_EQ(ProjectStructureCheck::check(dir.path()).messages.at(4), QStringLiteral("⚠️ 未检测到具体 Unity 引擎版本"));
    EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), std::nullopt);
}

TEST(DetectUnityVersion, WalkReadsOnlySmallVisibleCandidates)
{
    struct Case {
        const char* label;
        const char* relative;
        std::optional<QString> expected;
    };
    // Among the walked files, extensions such as .h and .mm match in any letter case, while a name
    // must contain "UnityVersion" exactly. Hidden files are skipped, and so are files inside
    // hidden folders. Only Native is walked, so the same header under UnityLibraries is never
    // seen.
    const Case cases[] = {
        {"header", "Native/Classes/Foo.h", QStringLiteral("2022.3.1f1")},
        {"upper-case extension", "Native/Classes/Foo.MM", QStringLiteral("2022.3.1f1")},
        {"name contains UnityVersion", "Native/Data/UnityVersionInfo.plist", QStringLiteral("2022.3.1f1")},
        {"other extension", "Native/Data/settings.json", std::nullopt},
        {"name in other letter case", "Native/Data/unityversion.plist", std::nullopt},
        {"hidden file", "Native/Classes/.Foo.h", std::nullopt},
        {"inside a hidden folder", "Native/.cache/Foo.h", std::nullopt},
        {"Native absent, version elsewhere", "UnityLibraries/Foo.h", std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Native/Classes is created in every case so that Native exists even when the candidate
        // lies elsewhere.
        dir.mkdir(QStringLiteral("Native/Classes"));
        dir.write(QLatin1String(c.relative), "// Unity 2022.3.1f1\n");
        EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), c.expected) << c.label;
    }
}

TEST(DetectUnityVersion, WalkStopsDescendingAtSixtyFourLevels)
{
    // Each level holds an open folder; a hostile tree must not use up the descriptors.
    TempDir dir;
    QString deep = QStringLiteral("Native");
    // Builds Native/d/d/… seventy levels deep, with Shallow.h placed 64 levels below Native and
    // Deep.h at 70.
    for (int level = 1; level <= 70; ++level) {
        deep += QStringLiteral("/d");
        if (level == 64)
            dir.write(deep + QStringLiteral("/Shallow.h"), "// 2021.3.64f1");
    }
    dir.write(deep + QStringLiteral("/Deep.h"), "// 2021.3.70f1");
    // Only the file at level 64 is found. Once it is removed, nothing is, which shows that the
    // deeper file is never reached.
    EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), QStringLiteral("2021.3.64f1"));
    QFile::remove(dir.file(QStringLiteral("Native") + QStringLiteral("/d").repeated(64) + QStringLiteral("/Shallow.h")));
    EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), std::nullopt);
}

TEST(DetectUnityVersion, SizeLimitAppliesToTheWalkOnly)
{
    constexpr qint64 limit = 1024 * 1024;
    TempDir dir;
    // One byte over the 1 MiB limit, with the version only at the very end, the file is passed
    // over.
    makeLargeFile(dir.file(QStringLiteral("Native/Il2CppOutput/Bulk_Generics_0.cpp")), limit + 1, "\n// 2022.3.9f1\n");
    EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), std::nullopt);

    // Exactly at the limit is still read.
    makeLargeFile(dir.file(QStringLiteral("Native/Il2CppOutput/Bulk_Generics_0.cpp")), limit, "\n// 2022.3.9f1\n");
    EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), QStringLiteral("2022.3.9f1"));

    // The fixed header paths are read whatever their size.
    TempDir fixed;
    // A 3 MiB file at a fixed header path is still read, so the size limit applies only to files
    // the walk finds.
    makeLargeFile(fixed.file(QStringLiteral("Native/Classes/Unity/UnityVersion.h")), 3 * limit, "\n// 2022.3.8f1\n");
    EXPECT_EQ(ProjectReader::detectUnityVersion(fixed.path()), QStringLiteral("2022.3.8f1"));
}

TEST(ProjectStructureCheck, UnityVersionInNonUtf8DataFile)
{
    TempDir dir;
    TemplateProjectBuilder::iosUnity(dir.path()).build();
    QByteArray data(4096, '\0');
    // Puts bytes that are not valid UTF-8 at offset 100, ahead of the version at offset 2000, in a
    // 4096-byte buffer that is otherwise NUL.
    data.replace(100, 6, QByteArray("\xc3\x28\xff\xfe\x80\x81", 6));  // invalid UTF-8 ahead of the version
    data.replace(2000, 11, "6000.0.23f1");
    dir.write(QStringLiteral("Data/globalgamemanagers"), data);
    // Confirms that decodeUtf8 refuses this data, so the version below can only come from scanning
    // raw bytes.
    ASSERT_FALSE(projectfiles::decodeUtf8(data).has_value());
    EXPECT_EQ(ProjectStructureCheck::check(dir.path()).messages.at(4), QStringLiteral("✅ 已检测到 Unity 引擎版本：6000.0.23f1"));
}

// ---- Cocos version ----

TEST(CocosVersion, Normalisation)
{
    struct Case {
        const char* raw;
        std::optional<QString> expected;
    };
    // The raw text is trimmed. The first dotted number with at least three parts that starts at a
    // word boundary is taken, along with a pre-release suffix such as -rc.1 but not a following
    // space. Text without such a number is returned trimmed, and blank text gives no version.
    const Case cases[] = {
        {" 3.8.2 ", QStringLiteral("3.8.2")},
        {"\n2.4.11\t", QStringLiteral("2.4.11")},
        {"Cocos Creator 3.8.2", QStringLiteral("3.8.2")},
        {"3.8.0-rc.1 (beta)", QStringLiteral("3.8.0-rc.1")},
        {"Creator v3.8.2", QStringLiteral("Creator v3.8.2")},  // no word boundary before the number
        {"4.0.1", QStringLiteral("4.0.1")},                    // not a 2 or 3 version: kept as written
        {"custom-engine", QStringLiteral("custom-engine")},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectStructureCheck::normalizeCocosVersion(QString::fromUtf8(c.raw)), c.expected) << c.raw;
}

TEST(CocosVersion, SourcesAreConsultedInOrder)
{
    TempDir dir;
    // Each source names its own version; removing them one by one shows the order.
    const struct {
        const char* relative;
        const char* content;
        const char* expected;
    } sources[] = {
        {"CocosLibraries/native/cocos/cocos-version.h", "#define COCOS_VERSION_STRING ' 3.8.1 '\n", "3.8.1"},
        {"Resources/src/settings.json", R"({"CocosEngine": "Cocos Creator 3.8.2", "debug": false})", "3.8.2"},
        {"cocos-project-template.json", R"({"engine_version": "3.8.3"})", "3.8.3"},
        {"project.json", R"({"engine_version": "cocos2d-x-3.8.4"})", "3.8.4"},
        {"Classes/Game.cpp", "// Cocos Creator 3.8.5\n", "3.8.5"},
        {"Classes/AppDelegate.cpp", "/* cocos2d-x 2.4.6 */\n", "2.4.6"},
        {"Classes/AppDelegate.mm", "// engine: 2.4.7-beta\n", "2.4.7-beta"},
        {"CocosLibraries/cocos2d/cocos/base/ccConfig.h", "#define CC_VERSION \"2.4.8\"\n", "2.4.8"},
        {"CocosLibraries/cocos2d/cocos/base/CCConfig.h", "/* 2.4.9 */\n", "2.4.9"},
        {"CocosLibraries/cocos2d/cocos/platform/CCPlatformConfig.h", "#define CC_TARGET_OS_IPHONE 1 // cocos 2.4.10\n", "2.4.10"},
    };
    // All ten sources are written up front. Each pass expects the first one still present, then
    // removes it, so the list order is the lookup order.
    for (const auto& source : sources)
        dir.write(QLatin1String(source.relative), source.content);
    for (const auto& source : sources) {
        // The sources show the label forms that are understood: a quoted value whose spaces are
        // trimmed, a JSON value with text before the number, and a cocos2d-x- prefix glued to the
        // number.
        EXPECT_EQ(ProjectReader::detectCocosVersion(dir.path()), QLatin1String(source.expected)) << source.relative;
        ASSERT_TRUE(QFile::remove(dir.file(QLatin1String(source.relative))));
    }
    EXPECT_EQ(ProjectReader::detectCocosVersion(dir.path()), std::nullopt);
}

TEST(CocosVersion, UnusableSourcesArePassedOver)
{
    struct Case {
        const char* label;
        const char* relative;
        QByteArray content;
        std::optional<QString> expected;  // with project.json saying 3.7.0 as the next source
    };
    // project.json saying 3.7.0 acts as the fallback. A header that is not UTF-8 is skipped whole,
    // even though it contains a version. JSON that does not parse is still searched with the text
    // pattern. A non-string or blank value is skipped, while a string without a number is kept as
    // written.
    const Case cases[] = {
        {"header not UTF-8", "CocosLibraries/native/cocos/cocos-version.h", "#define COCOS_VERSION_STRING \"3.8.0\" // \xff\n",
         QStringLiteral("3.7.0")},
        {"header with blank version", "CocosLibraries/native/cocos/cocos-version.h", "#define COCOS_VERSION_STRING \"  \"\n",
         QStringLiteral("3.7.0")},
        {"settings not JSON, pattern still finds it", "Resources/src/settings.json", R"({"CocosEngine" : "3.6.1", oops)",
         QStringLiteral("3.6.1")},
        {"settings value not a string", "Resources/src/settings.json", R"({"CocosEngine": 3})", QStringLiteral("3.7.0")},
        {"settings value without number kept as written", "Resources/src/settings.json", R"({"CocosEngine": "internal"})",
         QStringLiteral("internal")},
        {"settings JSON value blank, text pattern too", "Resources/src/settings.json", R"({"CocosEngine": " "})",
         QStringLiteral("3.7.0")},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(QStringLiteral("project.json"), R"({"engine_version": "3.7.0"})");
        dir.write(QLatin1String(c.relative), c.content);
        EXPECT_EQ(ProjectReader::detectCocosVersion(dir.path()), c.expected) << c.label;
    }
}

TEST(CocosVersion, LabelledNumberIsTakenAsWrittenElseABareNumber)
{
    struct Case {
        const char* content;
        std::optional<QString> expected;
    };
    // project.json holds plain text here, not JSON. After a label, the number is taken as written
    // up to the next space, trailing dot included. Without a label, only a bare three-part number
    // counts, so "2.1" gives nothing.
    const Case cases[] = {
        {"// Version: 3.6.0.", QStringLiteral("3.6.0.")},          // capture keeps its trailing dot
        {"ENGINE_VERSION=v3.5.2", QStringLiteral("3.5.2")},         // label pattern needs no boundary
        {"release 3.4.1 of the runtime", QStringLiteral("3.4.1")},  // no label: bare number
        {"built on 2.1", std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write(QStringLiteral("project.json"), c.content);
        EXPECT_EQ(ProjectReader::detectCocosVersion(dir.path()), c.expected) << c.content;
    }
}

// ---- bad input ----

TEST(ProjectStructureCheck, SymlinkLoopsAndSpecialFilesUnderNativeDoNotTrapTheCheck)
{
    TempDir dir;
    TemplateProjectBuilder::iosUnity(dir.path()).build();
    // Native/Classes/loop points back to Native, and Native/self points to "." inside Native. Each
    // would make a walk that follows links run forever.
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("Native")), dir.file(QStringLiteral("Native/Classes/loop"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("."), dir.file(QStringLiteral("Native/self"))));
    // Pipes with the names the search reads: opening one would block forever.
    for (const char* fifo : {"Native/UnityVersion.h", "Native/Classes/Pipe.h", "Data/globalgamemanagers.assets"}) {
        // mkfifo returns 0 on success. The pipes take names that both the fixed lookups and the
        // walk would read.
        ASSERT_EQ(mkfifo(dir.file(QLatin1String(fifo)).toLocal8Bit().constData(), 0644), 0) << fifo;
    }
    // A symbolic link to a file is no regular file for the walk.
    dir.write(QStringLiteral("elsewhere/Version.h"), "2021.3.7f1");
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("elsewhere/Version.h")), dir.file(QStringLiteral("Native/Linked.h"))));
    // A folder with a candidate's name is skipped too.
    dir.mkdir(QStringLiteral("Native/Classes/Unity/UnityPrefix.h"));

    QElapsedTimer timer;
    timer.start();
    const ProjectStructureCheckResult result = ProjectStructureCheck::check(dir.path());
    // The five-second bound fails the test if the check blocked on a pipe or went round a loop.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(result.messages.at(4), QStringLiteral("⚠️ 未检测到具体 Unity 引擎版本"));
    // A missing version only warns, so the project stays valid.
    EXPECT_TRUE(result.isValid);

    // A real header next to the loop and the pipe is still found, so skipping them does not end
    // the walk.
    dir.write(QStringLiteral("Native/Classes/Real.h"), "2021.3.8f1");
    EXPECT_EQ(ProjectReader::detectUnityVersion(dir.path()), QStringLiteral("2021.3.8f1"));
}

TEST(ProjectStructureCheck, HostileTextDoesNotHangThePatterns)
{
    TempDir dir;
    dir.mkdir(QStringLiteral("Classes"));
    // Long stretches that make naive backtracking patterns explode: labels followed by
    // near-versions, endless digit groups, and unterminated quotes.
    QByteArray hostile;
    // Twenty thousand repetitions of a label followed by a long near-version, then 200,000 nines
    // ending in a stray quote. The header and settings files each leave a quote or value
    // unterminated after 500,000 spaces.
    for (int i = 0; i < 20000; ++i)
        hostile += "cocos      version 2.2.2.2.2.2.2.2-_-_-_-_-_.";
    hostile += QByteArray(200000, '9') + "\"";
    dir.write(QStringLiteral("CocosLibraries/native/cocos/cocos-version.h"),
              "#define COCOS_VERSION_STRING \"" + QByteArray(500000, ' ') + "\n");
    dir.write(QStringLiteral("Resources/src/settings.json"), "{\"CocosEngine\":" + QByteArray(500000, ' '));
    dir.write(QStringLiteral("project.json"), hostile);

    QElapsedTimer timer;
    timer.start();
    const ProjectStructureCheckResult result = ProjectStructureCheck::check(dir.path());
    EXPECT_LT(timer.elapsed(), 5000);
    // The header and settings files give nothing, so project.json's first labelled number wins.
    // Its capture runs to the next space and takes in the "cocos" that starts the following
    // repetition.
    EXPECT_EQ(result.messages.at(4), QStringLiteral("✅ 已检测到 Cocos 引擎版本：2.2.2.2.2.2.2.2-_-_-_-_-_.cocos"));
}

TEST(ProjectStructureCheck, OversizedVersionFilesAreSkipped)
{
    TempDir dir;
    dir.mkdir(QStringLiteral("Classes"));
    // A 64 MiB header is passed over, even with a valid version at its end, so the next source,
    // project.json, gives 3.8.1.
    makeLargeFile(dir.file(QStringLiteral("CocosLibraries/native/cocos/cocos-version.h")), 64LL * 1024 * 1024,
                  "\n#define COCOS_VERSION_STRING \"3.8.9\"\n");
    dir.write(QStringLiteral("project.json"), R"({"engine_version": "3.8.1"})");
    EXPECT_EQ(ProjectReader::detectCocosVersion(dir.path()), QStringLiteral("3.8.1"));
}

TEST(ProjectStructureCheck, UnreadableFilesCountAsAbsent)
{
    // The superuser can read files with mode 0, so this test cannot show anything when run as
    // root.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop the superuser";
    TempDir dir;
    TemplateProjectBuilder::iosUnity(dir.path()).engineVersion(QStringLiteral("2021.3.1f1")).build();
    dir.write(QStringLiteral("Native/Classes/Foo.h"), "2021.3.2f1");
    // The data file is made unreadable and Native/Classes unlistable. This hides both the
    // builder's version and Foo.h, so the version line warns.
    ASSERT_EQ(chmod(dir.file(QStringLiteral("Data/globalgamemanagers")).toLocal8Bit().constData(), 0), 0);
    ASSERT_EQ(chmod(dir.file(QStringLiteral("Native/Classes")).toLocal8Bit().constData(), 0), 0);
    const ProjectStructureCheckResult result = ProjectStructureCheck::check(dir.path());
    // Permissions are restored straight after the check, before any expectation, so the temporary
    // folder can still be removed.
    chmod(dir.file(QStringLiteral("Native/Classes")).toLocal8Bit().constData(), 0755);
    EXPECT_EQ(result.messages.at(4), QStringLiteral("⚠️ 未检测到具体 Unity 引擎版本"));

    // A root that can be entered but not listed: the markers are found by name, the Xcode
    // project (found only by listing) is not.
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0311), 0);
    const ProjectStructureCheckResult unlisted = ProjectStructureCheck::check(dir.path());
    chmod(dir.path().toLocal8Bit().constData(), 0755);
    // value() gives an empty string for a missing index, so a short result fails the comparison
    // instead of stopping the test.
    EXPECT_EQ(unlisted.messages.value(1), QStringLiteral("❌ 缺少 Xcode 工程文件（.xcodeproj）"));
    EXPECT_EQ(unlisted.messages.value(2), QStringLiteral("✅ 已检测到 SDK 核心组件"));
    EXPECT_EQ(unlisted.issues, (QList<Issue>{Issue::missingXcodeproj, Issue::notRootDirectory}));
}

TEST(ProjectStructureCheck, NeverWritesIntoTheProject)
{
    for (auto make : {&TemplateProjectBuilder::iosCocos2, &TemplateProjectBuilder::iosUnity, &TemplateProjectBuilder::android}) {
        TempDir dir;
        // Each template kind, with its game resources placed at the root, is checked against a
        // digest and a listing taken before the check.
        make(dir.path()).gameResources(TemplateProjectBuilder::GameResources::atRoot).build();
        const auto digest = corvane::test::treeDigest(dir.path());
        const QStringList tree = corvane::test::listTree(dir.path());
        ProjectStructureCheck::check(dir.path());
        EXPECT_EQ(corvane::test::treeDigest(dir.path()), digest);
        EXPECT_EQ(corvane::test::listTree(dir.path()), tree);
    }
}

TEST(ProjectStructureCheck, RunsOnSeveralThreadsAtOnce)
{
    TempDir unity;
    TemplateProjectBuilder::iosUnity(unity.path()).engineVersion(QStringLiteral("2022.3.5f1c1")).build();
    TempDir cocos;
    TemplateProjectBuilder::iosCocos3(cocos.path()).engineVersion(QStringLiteral("3.8.2")).build();
    // The expected messages come from single-threaded runs first, so any difference under
    // concurrency is counted as a mismatch.
    const QStringList expectedUnity = ProjectStructureCheck::check(unity.path()).messages;
    const QStringList expectedCocos = ProjectStructureCheck::check(cocos.path()).messages;

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Four threads each run 25 rounds of both checks, 200 checks in all, counting mismatches in an
    // atomic counter that every thread shares.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (ProjectStructureCheck::check(unity.path()).messages != expectedUnity)
                    ++mismatches;
                if (ProjectStructureCheck::check(cocos.path()).messages != expectedCocos)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
