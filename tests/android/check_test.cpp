// The Android export pre-flight check and the manifest's versions.
#include "android/AndroidExportCheck.h"
#include "project/Project.h"
#include "android_support.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// One row of the table: `name` becomes the test's name, `gradlew` and `buildFile` shape the
// project on disk, `aab` and `apk` are the chosen export types, and `valid` with `lines` is the
// result the check must return.
struct CheckCase {
    const char* name;
    const char* gradlew;    // "exec", "plain" or "none"
    const char* buildFile;  // relative path or ""
    bool aab;
    bool apk;
    bool valid;
    QStringList lines;      // without the three tool lines (ready here)
};

// The three tool lines the check gives when the JDK, Gradle 8.10.1 and the SDK are all found; the
// test body splices them into each case's expected messages, so the table rows stay short.
const QString kJdk = QStringLiteral("✅ 已检测到 JDK");
const QString kGradle = QStringLiteral("✅ Gradle 8.10.1 已就绪");
const QString kSdk = QStringLiteral("✅ Android SDK 已就绪");

class ExportCheck : public ::testing::TestWithParam<CheckCase> {};

} // namespace

// Every case gets a machine where all three tools are in place, so only the project layout and the
// chosen types change the result.
TEST_P(ExportCheck, LinesInOrderAndTheVerdict)
{
    const CheckCase& c = GetParam();
    ToolPlaces places;
    // The JDK goes into the first well-known JDK home, and Gradle and the SDK into the tools
    // folder, which are the places the provisioner built from `places` probes.
    ToolPlaces::makeJdk(places.locations.wellKnownJdkHomes.first());
    writeFile(places.tools_(QStringLiteral("gradle-8.10.1/bin/gradle")), "");
    ToolPlaces::makeSdk(places.tools_(QStringLiteral("android_sdk")));
    const QString project = places.dir.mkdir(QStringLiteral("Game"));
    // 'none' writes no wrapper, 'plain' writes one without the owner-execute bit, and 'exec' adds
    // that bit; the check reports the first as an error and the second only as a warning.
    if (QByteArray(c.gradlew) != "none") {
        const QString gradlew = places.dir.write(QStringLiteral("Game/gradlew"), "#!/bin/sh\n");
        if (QByteArray(c.gradlew) == "exec")
            QFile::setPermissions(gradlew, QFile::permissions(gradlew) | QFile::ExeOwner);
    }
    // An empty `buildFile` leaves the project without any Gradle build script.
    if (*c.buildFile)
        places.dir.write(QStringLiteral("Game/") + QLatin1String(c.buildFile), "android {}\n");

    // Handing the check these probes keeps its tool lookups inside the temporary folders.
    const AndroidEnvironmentProvisioner probes = places.provisioner();
    const AndroidExportStructureCheckResult result = checkAndroidExportStructure(ProjectReader::read(project), c.aab, c.apk, &probes);
    EXPECT_EQ(result.isValid, c.valid);
    QStringList expected = c.lines;
    // The tool lines sit after the wrapper and build-file lines. ReadyApk's four lines become
    // seven: indexes 0-1 are kept, the three tool lines go to 2-4, and the type and verdict lines
    // move to 5-6. The single-line NoTypeChosen case gets none, because with no type chosen the
    // check gives only that line.
    if (expected.size() > 1)
        expected = expected.mid(0, 2) + QStringList{kJdk, kGradle, kSdk} + expected.mid(2);
    EXPECT_EQ(result.messages, expected);
}

// A build.gradle.kts gets the same build.gradle message, a non-executable wrapper keeps the result
// valid, and the type line lists APK before AAB whatever the flags. Each case's `name` becomes its
// test name.
INSTANTIATE_TEST_SUITE_P(
    Projects, ExportCheck,
    ::testing::Values(
        CheckCase{"ReadyApk", "exec", "build.gradle", false, true, true,
                  {"✅ 已识别 Gradle 工程", "✅ 已识别 build.gradle（根目录）", "📦 导出类型：APK", "🎯 满足导出条件，可执行"}},
        CheckCase{"BothTypesApkFirst", "exec", "build.gradle.kts", true, true, true,
                  {"✅ 已识别 Gradle 工程", "✅ 已识别 build.gradle（根目录）", "📦 导出类型：APK + AAB", "🎯 满足导出条件，可执行"}},
        CheckCase{"NotExecutableWithAppModuleKts", "plain", "app/build.gradle.kts", true, false, true,
                  {"⚠️ gradlew 存在但不可执行，将尝试自动修复", "✅ 已识别 build.gradle（app 模块）", "📦 导出类型：AAB",
                   "🎯 满足导出条件，可执行"}},
        CheckCase{"NoWrapperNoBuildFile", "none", "", false, true, false,
                  {"❌ 工程目录中未找到 gradlew", "❌ 未找到 build.gradle", "📦 导出类型：APK", "⛔ 不满足导出条件，请修复以上问题"}},
        CheckCase{"NoTypeChosen", "exec", "build.gradle", false, false, false, {"❌ 请至少选择一种导出类型（APK / AAB）"}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Nothing is installed this time: the three tool lines become download notices at positions 2-4,
// and missing tools alone do not make the project invalid.
TEST(ExportCheck, ToolsThatAreMissingAreAnnouncedAndKeepTheResultValid)
{
    ToolPlaces places;
    const QString project = places.dir.mkdir(QStringLiteral("Game"));
    const QString gradlew = places.dir.write(QStringLiteral("Game/gradlew"), "#!/bin/sh\n");
    QFile::setPermissions(gradlew, QFile::permissions(gradlew) | QFile::ExeOwner);
    // A build file under app/ is enough for the build-file line.
    places.dir.write(QStringLiteral("Game/app/build.gradle"), "");
    const AndroidEnvironmentProvisioner probes = places.provisioner();
    const auto result = checkAndroidExportStructure(ProjectReader::read(project), false, true, &probes);
    EXPECT_TRUE(result.isValid);
    EXPECT_EQ(result.messages.mid(2, 3), (QStringList{QStringLiteral("⬇️ JDK 17 将在执行时自动下载"), QStringLiteral("⬇️ Gradle 8.10.1 将在执行时自动下载"),
                                                     QStringLiteral("⬇️ Android SDK 将在执行时自动下载")}));
}

// `readManifestVersions` returns the pair as (versionCode, versionName) and gives nothing when
// either is missing or empty.
TEST(ManifestVersions, FoundInTheFirstManifestAndReadWithSpacesAroundTheEqualsSign)
{
    TempDir dir;
    // An empty folder has no manifest.
    EXPECT_FALSE(findAndroidManifest(dir.path()).has_value());
    const QString nested = dir.write(QStringLiteral("app/src/main/AndroidManifest.xml"),
                                     "<manifest android:versionName = \"2.0.1\"\n  android:versionCode=\"201\" package=\"x\"/>");
    // This manifest under src/main is not chosen while the one under app/src/main exists.
    dir.write(QStringLiteral("src/main/AndroidManifest.xml"), "<manifest/>");
    EXPECT_EQ(findAndroidManifest(dir.path()), std::optional(nested));
    EXPECT_EQ(readManifestVersions(nested), std::optional(std::make_pair(QStringLiteral("201"), QStringLiteral("2.0.1"))));

    // A manifest at the project root wins over both nested ones as soon as it appears.
    const QString root = dir.write(QStringLiteral("AndroidManifest.xml"), "<manifest android:versionCode=\"3\" package=\"x\"/>");
    EXPECT_EQ(findAndroidManifest(dir.path()), std::optional(root));
    EXPECT_FALSE(readManifestVersions(root).has_value());  // no versionName
    EXPECT_FALSE(readManifestVersions(dir.file(QStringLiteral("missing.xml"))).has_value());
    // An empty versionCode counts as missing even though versionName is present.
    const QString empty = dir.write(QStringLiteral("empty.xml"), "<manifest android:versionCode=\"\" android:versionName=\"1\"/>");
    EXPECT_FALSE(readManifestVersions(empty).has_value());
}
