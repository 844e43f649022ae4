// Scripts that write configuration into an iOS project: the ad configuration resources and the
// manual signing set-up of the IPA export (ipa_update_project_info is covered with the project
// reader, which reads its result back).

#include "scripts_support.h"

#include "core/ScriptRunner.h"
#include "project/XcodeProjectParser.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

// Build-phase type passed to phasePaths, so the assertions list only the paths in a target's
// resources phase.
const QString kResources = QStringLiteral("PBXResourcesBuildPhase");

// Raw bytes of the bundle's project.pbxproj; the tests compare these byte for byte to prove that a
// second run rewrites nothing.
QByteArray pbxproj(const QString& xcodeproj)
{
    return readFile(xcodeproj + QStringLiteral("/project.pbxproj"));
}

// ---- sync_ios_ad_config_resources -------------------------------------------------------------

TEST(SyncIosAdConfigResources, EachNamedFileIsAResourceExactlyOnce)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::unity).write(root);
    // Three files lie in ios: two are named in the arguments, and readme.txt is not, so it must
    // stay out of the project.
    writeFile(root + QStringLiteral("/ios/adzconfig.json"), "{\"banner\":1}");
    writeFile(root + QStringLiteral("/ios/AppConfig.txt"), "channel=AppStore\n");  // already a resource
    writeFile(root + QStringLiteral("/ios/readme.txt"), "not named\n");
    // A duplicate build file left by an earlier tool.
    editProject(xcodeproj, QStringLiteral(
        "target = project.targets.find { |t| t.name == 'Unity-iPhone' }\n"
        "ref = project.files.find { |f| f.path == 'AppConfig.txt' }\n"
        "target.resources_build_phase.add_file_reference(ref)\n"));
    // The project root comes first, then bare file names; each named file ends up as the resource
    // path ios/<name>.
    const QStringList arguments{root, QStringLiteral("AppConfig.txt"), QStringLiteral("adzconfig.json")};

    const ScriptRun run = runScript(QStringLiteral("sync_ios_ad_config_resources"), arguments);
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const QByteArray first = pbxproj(xcodeproj);
    // A second run with the same arguments must leave the file byte-identical, so the script must
    // detect that every resource is already in place.
    ASSERT_EQ(runScript(QStringLiteral("sync_ios_ad_config_resources"), arguments).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const QStringList resources = snapshot.target(QStringLiteral("Unity-iPhone"))->phasePaths(kResources);
    // The test counts instead of calling contains, so the duplicate AppConfig.txt build file added
    // above must not survive the run.
    EXPECT_EQ(resources.count(QStringLiteral("ios/adzconfig.json")), 1);
    EXPECT_EQ(resources.count(QStringLiteral("ios/AppConfig.txt")), 1);
    EXPECT_FALSE(resources.contains(QStringLiteral("ios/readme.txt")));
    // Only the application target Unity-iPhone takes the file; the UnityFramework target's
    // resources phase must not list it.
    EXPECT_FALSE(snapshot.target(QStringLiteral("UnityFramework"))->phasePaths(kResources).contains(QStringLiteral("ios/adzconfig.json")));
    // The new file sits in the existing ios group, not in a second one.
    EXPECT_EQ(snapshot.reference(QStringLiteral("ios/adzconfig.json"))->type, QStringLiteral("text.json"));
    EXPECT_EQ(pbxproj(xcodeproj).count("/* ios */ = {"), 1);
}

TEST(SyncIosAdConfigResources, NoNamesChangesNothingAndMissingIosFolderFails)
{
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos2).write(root);
    const QByteArray before = pbxproj(xcodeproj);
    // With only the root and no names, the run succeeds and the project bytes stay exactly as
    // before.
    EXPECT_EQ(runScript(QStringLiteral("sync_ios_ad_config_resources"), {root}).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == before);

    // Deleting ios and taking a digest of the whole tree lets the test check that the failed run
    // writes nothing anywhere under root.
    QDir(root + QStringLiteral("/ios")).removeRecursively();
    const auto digest = treeDigest(root);
    const ScriptRun run = runScript(QStringLiteral("sync_ios_ad_config_resources"), {root, QStringLiteral("adzconfig.json")});
    EXPECT_NE(run.status, 0);
    // The failure is reported as exactly one output line that ends with the full path of the
    // missing ios folder.
    EXPECT_EQ(run.lines, QStringList{QStringLiteral("ios 目录不存在：") + root + QStringLiteral("/ios")});
    EXPECT_EQ(treeDigest(root), digest);
}

// Xcode reads project files in XML (older CocoaPods wrote them so) and binary form as well; a
// script edits such a project and saves it in Xcode's text form.
enum class ProjectForm { xml, binary };

// Supplies the Xml or Binary suffix of each parameterised test name.
std::string formName(const ::testing::TestParamInfo<ProjectForm>& info)
{
    return info.param == ProjectForm::xml ? "Xml" : "Binary";
}

// Rewrites a project file in the given form: XML through our layer's property-list writer, binary
// from that XML through libplist.
void convertProject(const QString& xcodeproj, ProjectForm form)
{
    // The Ruby step loads the xcodeproj layer from resources/ruby, parses the text-form file with
    // PBXText and writes it back in place as XML.
    const QString file = xcodeproj + QStringLiteral("/project.pbxproj");
    QProcess ruby;
    ruby.start(ScriptRunner::resolveRuby(),
               {QStringLiteral("-I"), resourcesDir() + QStringLiteral("/ruby"), QStringLiteral("-e"),
                QStringLiteral("require 'xcodeproj'; Xcodeproj::Plist.write_to_path(Xcodeproj::PBXText.parse(File.binread(ARGV[0])), ARGV[0])"),
                file});
    ruby.waitForFinished(60000);
    // ASSERT only returns from this helper, which is why the test wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(ruby.exitCode(), 0) << ruby.readAllStandardError().toStdString();
    if (form == ProjectForm::xml)
        return;
    // The binary form is made from the XML just written: libplist parses it into a tree and
    // serialises that tree to a separate buffer.
    const QByteArray xml = readFile(file);
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    // The tree is freed as soon as plist_to_bin has produced its own buffer; that buffer is
    // released with free once the file holds its bytes.
    plist_free(root);
    ASSERT_NE(binary, nullptr);
    writeFile(file, QByteArray(binary, static_cast<qsizetype>(length)));
    free(binary);
}

class SyncIosAdConfigResourcesForms : public ::testing::TestWithParam<ProjectForm> {};

TEST_P(SyncIosAdConfigResourcesForms, ProjectInAnotherFormIsEditedAndSavedAsText)
{
    if (onRealGem() && GetParam() == ProjectForm::binary)
        GTEST_SKIP() << "the xcodeproj gem 1.28 cannot read binary project files (it matches their bytes as text)";
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    const QString xcodeproj = XcodeProjectFixture(Engine::cocos3).write(root);
    writeFile(root + QStringLiteral("/ios/adzconfig.json"), "{}");
    ASSERT_NO_FATAL_FAILURE(convertProject(xcodeproj, GetParam()));
    const QByteArray converted = pbxproj(xcodeproj);
    // Without the text-form header line the file is surely in the converted form before the script
    // runs.
    ASSERT_FALSE(converted.startsWith("// !$*UTF8*$!"));

    const ScriptRun run = runScript(QStringLiteral("sync_ios_ad_config_resources"), {root, QStringLiteral("adzconfig.json")});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    // After the run the header is back at the start, so the script saved the project in text form
    // whatever form it read.
    EXPECT_TRUE(pbxproj(xcodeproj).startsWith("// !$*UTF8*$!\n{\n"));
    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    // The cocos3 fixture's application target is PuzzleGame; the new file must be added once and
    // the existing AppConfig.txt resource kept.
    EXPECT_EQ(snapshot.target(QStringLiteral("PuzzleGame"))->phasePaths(kResources).count(QStringLiteral("ios/adzconfig.json")), 1);
    EXPECT_TRUE(snapshot.target(QStringLiteral("PuzzleGame"))->phasePaths(kResources).contains(QStringLiteral("ios/AppConfig.txt")));
}

INSTANTIATE_TEST_SUITE_P(Forms, SyncIosAdConfigResourcesForms, ::testing::Values(ProjectForm::xml, ProjectForm::binary), formName);

// ---- ipa_config_signing ----------------------------------------------------------------------

struct SigningCase {
    // Scheme name handed to the script; it may differ from every target name, as
    // PuzzleGame-AppStore does.
    const char* scheme;
    const char* configured;   // the target that must be set up
    const char* untouched;    // the other application target
};

class IpaConfigSigning : public ::testing::TestWithParam<SigningCase> {};

TEST_P(IpaConfigSigning, SchemeTargetSignsManuallyInEveryConfiguration)
{
    const SigningCase c = GetParam();
    TempDir dir;
    const QString root = dir.file(QStringLiteral("PuzzleGame"));
    XcodeProjectFixture fixture(Engine::cocos3);
    // A second application target is added with stale PROVISIONING_PROFILE and sdk-conditional
    // specifier values, so the test can see whether the script clears or overrides them.
    fixture.addTarget(QStringLiteral("PuzzleGameLite"), QString::fromLatin1(XcodeProjectFixture::applicationType),
                      QStringLiteral("com.example.lite"))
        .setting(QStringLiteral("PROVISIONING_PROFILE"), QStringLiteral("0f1e2d3c-old-uuid"))
        .setting(QStringLiteral("PROVISIONING_PROFILE_SPECIFIER[sdk=iphoneos*]"), QStringLiteral("Old Profile"))
        .setting(QStringLiteral("PROVISIONING_PROFILE"), QStringLiteral("0f1e2d3c-old-uuid"), QStringLiteral("PuzzleGameLite"));
    const QString xcodeproj = fixture.write(root);
    // Argument order: project bundle path, scheme, development team, profile specifier, bundle
    // identifier.
    const QStringList arguments{xcodeproj, QLatin1String(c.scheme), QStringLiteral("AB12CD34EF"), QStringLiteral("Puzzle AdHoc 2026"),
                                QStringLiteral("com.studio.puzzle")};

    const ScriptRun run = runScript(QStringLiteral("ipa_config_signing"), arguments);
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const QByteArray first = pbxproj(xcodeproj);
    // A second run with the same values must leave the file byte-identical.
    ASSERT_EQ(runScript(QStringLiteral("ipa_config_signing"), arguments).status, 0);
    EXPECT_TRUE(pbxproj(xcodeproj) == first);

    const XcodeProjectSnapshot snapshot = readXcodeProject(xcodeproj);
    const XcodeProjectSnapshot::Target* target = snapshot.target(QLatin1String(c.configured));
    const XcodeProjectSnapshot::Target* other = snapshot.target(QLatin1String(c.untouched));
    ASSERT_TRUE(target && other);
    for (const QString& configuration : {QStringLiteral("Debug"), QStringLiteral("Release")}) {
        const QJsonObject s = target->settings.value(configuration);
        EXPECT_EQ(s.value(QStringLiteral("CODE_SIGN_STYLE")).toString(), QStringLiteral("Manual"));
        EXPECT_EQ(s.value(QStringLiteral("DEVELOPMENT_TEAM")).toString(), QStringLiteral("AB12CD34EF"));
        EXPECT_EQ(s.value(QStringLiteral("PROVISIONING_PROFILE_SPECIFIER")).toString(), QStringLiteral("Puzzle AdHoc 2026"));
        EXPECT_EQ(s.value(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER")).toString(), QStringLiteral("com.studio.puzzle"));
        // Nothing older may win over the specifier.
        EXPECT_FALSE(s.contains(QStringLiteral("PROVISIONING_PROFILE")));
        // The sdk-conditional key is optional, but if it is kept it must hold the new specifier,
        // or it would win over the plain key on device builds.
        if (s.contains(QStringLiteral("PROVISIONING_PROFILE_SPECIFIER[sdk=iphoneos*]"))) {
            EXPECT_EQ(s.value(QStringLiteral("PROVISIONING_PROFILE_SPECIFIER[sdk=iphoneos*]")).toString(), QStringLiteral("Puzzle AdHoc 2026"));
        }
        // The other application target must not be switched to manual signing in the same
        // configuration.
        EXPECT_NE(other->settings.value(configuration).value(QStringLiteral("CODE_SIGN_STYLE")).toString(), QStringLiteral("Manual"));
    }
    // TargetAttributes in the project attributes is keyed by the target's uuid; team and style are
    // set there, while an existing entry is left as it was.
    const QJsonObject attributes = snapshot.attributes.value(QStringLiteral("TargetAttributes")).toObject().value(target->uuid).toObject();
    EXPECT_EQ(attributes.value(QStringLiteral("DevelopmentTeam")).toString(), QStringLiteral("AB12CD34EF"));
    EXPECT_EQ(attributes.value(QStringLiteral("ProvisioningStyle")).toString(), QStringLiteral("Manual"));
    EXPECT_EQ(attributes.value(QStringLiteral("CreatedOnToolsVersion")).toString(), QStringLiteral("15.0"));  // kept

    // The project reader sees the new identifier for that scheme.
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(root, QString::fromLatin1(c.scheme)), QStringLiteral("com.studio.puzzle"));
}

// The cases cover a scheme named like each target and one (PuzzleGame-AppStore) that matches no
// target name, so the script must find the target through the scheme.
INSTANTIATE_TEST_SUITE_P(Schemes, IpaConfigSigning,
                         ::testing::Values(SigningCase{"PuzzleGameLite", "PuzzleGameLite", "PuzzleGame"},
                                           SigningCase{"PuzzleGame", "PuzzleGame", "PuzzleGameLite"},
                                           SigningCase{"PuzzleGame-AppStore", "PuzzleGame", "PuzzleGameLite"}),
                         [](const ::testing::TestParamInfo<SigningCase>& info) {
                             // testName derives the suffix from the scheme name; the same suffix
                             // can't come from configured, which repeats PuzzleGame.
                             return testName(QString::fromLatin1(info.param.scheme));
                         });

// A real Unity export: only the application target signs manually; UnityFramework is left alone.
TEST(IpaConfigSigningCorpus, UnityExportSignsOnlyTheApplication)
{
    TempDir dir;
    // An empty path means the corpus project is absent; copyCorpusProject has already added the
    // failure.
    const QString xcodeproj = copyCorpusProject(QStringLiteral("unity-2022.3"), dir.path());
    ASSERT_FALSE(xcodeproj.isEmpty());
    const XcodeProjectSnapshot before = readXcodeProject(xcodeproj);
    const ScriptRun run = runScript(QStringLiteral("ipa_config_signing"),
                                    {xcodeproj, QStringLiteral("Unity-iPhone"), QStringLiteral("AB12CD34EF"), QStringLiteral("Flappy AdHoc"),
                                     QStringLiteral("com.studio.flappy")});
    ASSERT_EQ(run.status, 0) << run.output().toStdString();
    const XcodeProjectSnapshot after = readXcodeProject(xcodeproj);
    EXPECT_EQ(after.target(QStringLiteral("Unity-iPhone"))->settings.value(QStringLiteral("Release")).value(QStringLiteral("PROVISIONING_PROFILE_SPECIFIER")).toString(),
              QStringLiteral("Flappy AdHoc"));
    // The whole per-configuration settings map of UnityFramework is compared, so any key the
    // script adds, drops or changes there fails the test.
    EXPECT_EQ(after.target(QStringLiteral("UnityFramework"))->settings, before.target(QStringLiteral("UnityFramework"))->settings);
}

} // namespace

namespace {

// Every real project of the corpus can be prepared for export: signed manually and given new app
// facts, which the project reader then reads back.
TEST(IpaScriptsCorpus, SigningAndAppInfoReadBackOnRealProjects)
{
    // Every corpus is prepared in its own temporary folder; SCOPED_TRACE tags each failure with
    // the corpus name.
    for (const QString& corpus : {QStringLiteral("unity-2021.3"), QStringLiteral("unity-6000.1"), QStringLiteral("cocos2dx-3.0-hellocpp"),
                                  QStringLiteral("cocos-creator-3.8"), QStringLiteral("xcode8-objv46-helloworld"),
                                  QStringLiteral("xcode15-objv56-backyard-birds"), QStringLiteral("xcode26-objv77-ecs")}) {
        SCOPED_TRACE(corpus.toStdString());
        TempDir dir;
        const QString xcodeproj = copyCorpusProject(corpus, dir.path());
        ASSERT_FALSE(xcodeproj.isEmpty());
        // locateProject supplies the scheme that the parser itself would pick, so the script and
        // the read-back use the same one.
        const XcodeProjectInfo info = XcodeProjectParser::locateProject(dir.path());
        const ScriptRun run = runScript(QStringLiteral("ipa_config_signing"),
                                        {xcodeproj, info.scheme, QStringLiteral("AB12CD34EF"), QStringLiteral("Corpus AdHoc"),
                                         QStringLiteral("com.studio.corpus")});
        ASSERT_EQ(run.status, 0) << run.output().toStdString();
        EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(dir.path(), info.scheme), QStringLiteral("com.studio.corpus"));

        // Display name, version and build number are written and must read back unchanged after
        // the signing script has rewritten the project.
        const AppBuildInfo written{QStringLiteral("语料 App"), QStringLiteral("4.5.6"), QStringLiteral("321")};
        XcodeProjectParser::updateAppInfo(xcodeproj, info.scheme, written);
        EXPECT_EQ(XcodeProjectParser::readAppInfo(dir.path(), info.scheme), written);
    }
}

} // namespace
