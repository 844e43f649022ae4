// The IPA export from a generated iOS Cocos project to IPA files, end to end: the development
// backend over HTTPS serves the signing materials, the `security` stand-in keeps the keychain, the
// `xcodebuild` stand-in builds, and the real Ruby scripts edit the project. Once through
// `corvane-cli ipa-export` as a CI machine runs it, once through the page model as the window
// drives it.

#include "core/ExecutionState.h"
#include "ipa/CiKeychain.h"
#include "ipa/IPAExportPageModel.h"
#include "export_support.h"
#include "ipa_support.h"
#include "project/PropertyList.h"
#include "project/XcodeProjectParser.h"
#include "support/CliRunner.h"
#include "support/DevBackend.h"
#include "support/RecordingAnalytics.h"
#include "support/SigningMaterials.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The game identifier under which the backend serves signing materials, both in SetUp and in
// serveStudioMaterials.
const QString kGame = QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d");
// The bundle identifier written into the fixture's project and into every served profile.
// CommandLineWithAHandPickedFolder expects a project with another identifier to be rewritten to
// this one.
const QString kBundle = QStringLiteral("com.corvane.demo");
// The team passed to makeSigningMaterials for the studio certificate and profiles.
// CommandLineOnAStudioMac checks that a team ID is detected from them.
const QString kStudioTeam = QStringLiteral("88L2Q4487U");

// Each test gets its own TLS backend, its own work and temp folders, a fake login keychain, the
// fake Xcode tools and a project written under the work folder. The unique_ptr members are
// declared after the TempDirs, so they are destroyed first. In particular the ScopedEnv in tmpdir
// restores TMPDIR before systemTemp's folder goes away.
class ExportEndToEnd : public ::testing::Test {
protected:
    // The order matters: the materials are made before TMPDIR is redirected, and the keychain
    // exists before cliEnvironment reads its home. A fatal assertion here makes gtest skip the
    // test body.
    void SetUp() override
    {
        // The backend must be up and on HTTPS. This is why cliEnvironment has to hand corvane-cli
        // the backend's certificate through CORVANE_CA_FILE.
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        ASSERT_TRUE(backend.baseUrl().startsWith(QStringLiteral("https://")));
        // Made once per process, before TMPDIR points at this test's own folder.
        const StandardMaterials& materials = StandardMaterials::get();
        // A fresh keychain per test, so identityNames starts empty. Tests that need the
        // certificate already installed call addIdentity themselves.
        keychain = std::make_unique<FakeKeychain>();
        // Every xcodebuild call is appended as one JSON line to this file. CommandLineOnAStudioMac
        // reads it back with XcodeStandins::calls to check DEVELOPER_DIR and the signing identity.
        standins = std::make_unique<XcodeStandins>(work.file(QStringLiteral("xcodebuild-calls.jsonl")));
        // From here on, temporary files of this process and of corvane-cli (which gets the same
        // TMPDIR) land in systemTemp. This lets signingLeftovers look in a single folder.
        tmpdir = std::make_unique<ScopedEnv>("TMPDIR", systemTemp.path().toUtf8());

        // The project starts at version 1.0 with bundle kBundle. Its folder name contains a space,
        // so every path handed to xcodebuild and the Ruby scripts carries one.
        TestProject project;
        project.bundleID = kBundle;
        project.version = QStringLiteral("1.0");
        root = project.write(work.file(QStringLiteral("Studio Projects/PuzzleGame")));

        // Registers the standard p12 and both profiles under the name "certs" for kGame/kBundle.
        // Every test therefore has downloadable materials unless it serves others.
        serveSigningMaterials(backend, kGame, kBundle, QStringLiteral("certs"), materials.file(QStringLiteral("p12")),
                              materials.file(QStringLiteral("adhoc")), materials.file(QStringLiteral("appstore")));
    }

    // Serves the signing materials of a studio as Apple issues them to many: an "iPhone
    // Distribution" certificate of a company whose name has brackets of its own.
    QString serveStudioMaterials()
    {
        // A folder of its own in the work tree, so these materials never mix with the standard
        // ones.
        const QString folder = work.mkdir(QStringLiteral("studio-materials"));
        QJsonArray profiles;
        // Two profiles, an ad-hoc and an App Store one, both for kBundle. The page tests and the
        // studio CLI test can then export both methods.
        profiles << profileEntry(QStringLiteral("adhoc.mobileprovision"), QStringLiteral("adhoc"), kBundle)
                 << profileEntry(QStringLiteral("appstore.mobileprovision"), QStringLiteral("appstore"), kBundle);
        // The certificate kinds are the older "iPhone" ones, and the studio name contains
        // brackets. Any parsing of the identity name has to cope with both.
        const QJsonObject made = makeSigningMaterials(folder, {{QStringLiteral("team"), kStudioTeam},
                                                               {QStringLiteral("studio"), QStringLiteral("Tencent Technology (Shenzhen) Company Limited")},
                                                               {QStringLiteral("distributionKind"), QStringLiteral("iPhone Distribution")},
                                                               {QStringLiteral("developmentKind"), QStringLiteral("iPhone Developer")},
                                                               {QStringLiteral("profiles"), profiles}});
        // Served under the name "studio" for the same game and bundle as in SetUp.
        serveSigningMaterials(backend, kGame, kBundle, QStringLiteral("studio"), folder + QStringLiteral("/certificate.p12"),
                              folder + QStringLiteral("/adhoc.mobileprovision"), folder + QStringLiteral("/appstore.mobileprovision"));
        // The certificate's common name. Tests compare it with keychain->identityNames() and with
        // the CODE_SIGN_IDENTITY argument xcodebuild received.
        return made.value(QStringLiteral("distributionName")).toString();
    }

    // The export options' method of the last export of `raw`.
    QString exportedMethod(const QString& raw) const
    {
        // The path depends only on raw (for example exportOptions_ad-hoc.plist), so in a loop of
        // runs this reads what the latest run left. A plist without a "method" key yields an empty
        // string.
        const propertylist::Node plist = propertylist::parse(readFile(outputDir() + QStringLiteral("/exportOptions_") + raw + QStringLiteral(".plist")));
        return propertylist::dictionaryString(plist, "method").value_or(QString());
    }

    // IPAOutput sits beside the project folder, both under "Studio Projects".
    QString outputDir() const { return work.file(QStringLiteral("Studio Projects/IPAOutput")); }
    QStringList outputEntries() const
    {
        // Hidden entries are included, so a leftover dot-folder such as .CorvaneBuild is caught by
        // expectExported. Entries are sorted by name, which keeps failure messages stable.
        return QDir(outputDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    QStringList signingLeftovers() const
    {
        // Signing folders made in the redirected temp folder. An empty list means the downloaded
        // materials were removed when the job ended, including on refusal.
        return QDir(systemTemp.path()).entryList({QStringLiteral("Corvane-Signing-*")}, QDir::AllEntries | QDir::Hidden);
    }

    // What a CI machine has: the settings of this process as environment variables.
    QProcessEnvironment cliEnvironment() const
    {
        // Starts from this process's own environment, so PATH and the rest carry over. The
        // settings the window would read from its configuration are then layered on top.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const Settings& s = Settings::current();
        env.insert(QStringLiteral("CORVANE_BACKEND_URL"), s.backendUrl);
        env.insert(QStringLiteral("CORVANE_CDN_URL"), s.cdnUrl);
        // The channel and signing keys the dev backend expects from a client.
        env.insert(QStringLiteral("CORVANE_CHANNEL_KEY"), DevBackend::channelKey());
        env.insert(QStringLiteral("CORVANE_SIGNING_KEY"), DevBackend::signingKey());
        // The backend's TLS certificate, so the CLI can reach the HTTPS backend started by the
        // fixture.
        env.insert(QStringLiteral("CORVANE_CA_FILE"), backend.dataDir() + QStringLiteral("/tls/cert.pem"));
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        // Each tool corvane-cli runs is redirected by variable: `security`, xcodebuild and
        // xcode-select.
        env.insert(QStringLiteral("CORVANE_TOOL_SECURITY"), fakeSecurityPath());
        env.insert(QStringLiteral("CORVANE_TOOL_XCODEBUILD"), fakeXcodebuild());
        env.insert(QStringLiteral("CORVANE_TOOL_XCODE_SELECT"), fakeXcodeSelect());
        // HOME points at the fake keychain's home, so login-keychain lookups by the CLI land in
        // the same keychain the test inspects.
        env.insert(QStringLiteral("HOME"), keychain->home());
        env.insert(QStringLiteral("TMPDIR"), systemTemp.path());
        // Inserted last, so a test's switches override anything above.
        // CommandLineFailsOnAMismatchedPackage replaces the map on each case.
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        return env;
    }

    // The verification report files of the output folder, read.
    QList<QJsonObject> verificationReports() const
    {
        QList<QJsonObject> reports;
        // Only files named verification_*.json, read as JSON objects in name order. Tests that
        // clear the output folder first expect exactly one per run.
        for (const QString& name : QDir(outputDir()).entryList({QStringLiteral("verification_*.json")}, QDir::Files, QDir::Name))
            reports << QJsonDocument::fromJson(readFile(outputDir() + QLatin1Char('/') + name)).object();
        return reports;
    }

    // Every CLI run gets a five-minute limit (300000 ms) and the CI environment above. A test that
    // needs a working folder passes one.
    CliRun runCli(const QStringList& arguments, const QString& workingDirectory = QString())
    {
        return runCorvaneCli(arguments, {cliEnvironment(), workingDirectory, 300000});
    }

    // The shared check after a successful two-method export. Exactly two IPAs, and exactly one
    // dSYM zip (for app-store-connect, with a ten-digit stamp). No .CorvaneBuild or
    // build.xcarchive left in the output. The project's app info equals written, and exactly one
    // identity is in the keychain.
    void expectExported(const AppBuildInfo& written)
    {
        const QStringList entries = outputEntries();
        EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("\\.ipa$"))).size(), 2) << entries.join(' ').toStdString();
        EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("_app-store-connect_\\d{10}\\.dSYM\\.zip$"))).size(), 1);
        // The IPA names carry the first word of the display name. For "消消乐 Pro", split('
        // ').first() gives "消消乐", and both IPAs must contain it.
        EXPECT_EQ(entries.filter(QRegularExpression(QStringLiteral("\\.ipa$"))).filter(written.displayName.split(' ').first()).size(), 2);
        EXPECT_TRUE(entries.filter(QStringLiteral(".CorvaneBuild")).isEmpty()) << entries.join(' ').toStdString();
        EXPECT_FALSE(entries.contains(QStringLiteral("build.xcarchive")));
        // The name, version and build written back into the project must read back as the values
        // the run was given. This relies on AppBuildInfo's equality.
        EXPECT_EQ(XcodeProjectParser::readAppInfo(root, QStringLiteral("PuzzleGame")), written);
        EXPECT_EQ(keychain->identityNames().size(), 1);
    }

    // Designated initializer (C++20): the backend is started with TLS on.
    DevBackend backend{DevBackend::Options{.tls = true}};
    TempDir work;
    TempDir systemTemp;
    std::unique_ptr<FakeKeychain> keychain;
    std::unique_ptr<XcodeStandins> standins;
    std::unique_ptr<ScopedEnv> tmpdir;
    QString root;
    // Empty unless a test sets it. cliEnvironment copies it in after everything else.
    QMap<QString, QString> extraEnv;   // more environment for corvane-cli (stand-in switches)
};

// One command line, run twice: first without --yes (refused, nothing built), then with it (both
// methods exported). Then two wrong calls.
TEST_F(ExportEndToEnd, CommandLineExportsBothMethods)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    // Both methods plus a name, version and build to write back. The project folder comes last.
    const QStringList args = {QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                              QStringLiteral("--adhoc"), QStringLiteral("--appstore"), QStringLiteral("--name"),
                              QStringLiteral("消消乐 Pro"), QStringLiteral("--version"), QStringLiteral("2.1"),
                              QStringLiteral("--build"), QStringLiteral("42"), root};

    // Without a terminal and without --yes the certificate install is refused: nothing is built.
    CliRun run = runCli(args);
    // Exit 1 is the refused prompt. It differs from exit 2, which the last check of this test
    // shows for a malformed call.
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("【自动安装签名证书】"))) << run.out.toStdString();
    // The output folder is never created, so the refusal comes before any build.
    EXPECT_FALSE(QFileInfo::exists(outputDir()));
    EXPECT_TRUE(keychain->identityNames().isEmpty());
    EXPECT_TRUE(signingLeftovers().isEmpty());

    // QStringList(args) copies, so args itself stays without --yes.
    run = runCli(QStringList(args) << QStringLiteral("--yes"));
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    // These are exactly the --name, --version and --build values passed above.
    expectExported({QStringLiteral("消消乐 Pro"), QStringLiteral("2.1"), QStringLiteral("42")});
    EXPECT_TRUE(signingLeftovers().isEmpty());   // the downloaded materials went with the page
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [INFO] [AppInfo] 写回应用信息：消消乐 Pro / 2.1 / 42")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [INFO] [DONE] 🎉🎉🎉 ad-hoc + app-store-connect 全部导出完成 🎉🎉🎉")));
    // A failed ad configuration update is only a warning here. The run still exits 0 and exports
    // both packages.
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [WARN] [ADZ] 广告配置更新失败，本次继续导出：")));
    // This string must never reach standard output.
    EXPECT_FALSE(run.out.contains(QStringLiteral("secret-p12")));
    // One "ipa=" line per exported method.
    EXPECT_EQ(run.out.count(QStringLiteral("ipa=")), 2);

    // Both IPAs were verified against what the job chose and wrote, in the log and in a report.
    EXPECT_EQ(run.out.count(QStringLiteral("] [INFO] [VERIFY] 校验安装包：")), 2) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [INFO] [VERIFY] ✅ 构建号：42")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [INFO] [VERIFY] ✅ App 名称：消消乐 Pro")));
    // The app-store-connect package must embed an App Store profile.
    // CommandLineFailsOnAMismatchedPackage shows the failing side of this check.
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [INFO] [VERIFY] ✅ 描述文件类型：AppStore，符合 app-store-connect 导出")));
    EXPECT_TRUE(run.out.contains(QStringLiteral("] [INFO] [VERIFY] ✅ 签名权限 application-identifier：")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("[VERIFY] ❌")));
    const QList<QJsonObject> reports = verificationReports();
    // One report per run, listing both packages. Its "failed" flag is false here.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_FALSE(reports.first().value(QStringLiteral("failed")).toBool());
    const QJsonArray packages = reports.first().value(QStringLiteral("packages")).toArray();
    ASSERT_EQ(packages.size(), 2);
    for (const QJsonValue& package : packages) {
        EXPECT_TRUE(QFileInfo(package.toObject().value(QStringLiteral("file")).toString()).isFile());
        // Every package records the build number 42 given on the command line.
        EXPECT_EQ(package.toObject().value(QStringLiteral("versions")).toObject().value(QStringLiteral("build")).toString(), QStringLiteral("42"));
    }

    // A missing scheme stops before anything happens.
    run = runCli({QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("Nope"), root});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(runCli({QStringLiteral("ipa-export"), root}).exitCode, 2);
}

// A hand-picked folder whose profiles name another app: the bundle identifier change is asked,
// refused without --yes (the project is left alone) and written with it.
TEST_F(ExportEndToEnd, CommandLineWithAHandPickedFolder)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    // A second project whose bundle identifier differs from the one in the profiles.
    const QString other = work.file(QStringLiteral("Studio Projects/Other"));
    TestProject project;
    project.bundleID = QStringLiteral("com.corvane.old");
    project.write(other);
    const QString signing = work.file(QStringLiteral("signing"));
    // The folder gets the standard p12, a password file and only the ad-hoc profile, each copied
    // under the name given here.
    copyStandard(signing, {{QStringLiteral("p12"), QStringLiteral("dist.p12")}, {QStringLiteral("password"), QStringLiteral("password.txt")},
                           {QStringLiteral("adhoc"), QStringLiteral("adhoc.mobileprovision")}});
    // No --adhoc or --appstore flag is given. The successful run below produces exactly one IPA.
    const QStringList args = {QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                              QStringLiteral("--signing-dir"), signing, other};

    // Without --yes the identifier change is refused. The project must still read com.corvane.old
    // afterwards.
    CliRun run = runCli(args);
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("【更新工程包名？】")));
    EXPECT_TRUE(run.err.contains(QStringLiteral("已取消本次签名准备，工程包名未修改；请重新选择证书")));
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(other, QStringLiteral("PuzzleGame")), QStringLiteral("com.corvane.old"));

    // With --yes the project is rewritten to kBundle, the bundle named by the folder's profile,
    // and the change is logged as old → new.
    run = runCli(QStringList(args) << QStringLiteral("--yes"));
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(XcodeProjectParser::readBundleIdentifier(other, QStringLiteral("PuzzleGame")), kBundle);
    EXPECT_TRUE(run.out.contains(QStringLiteral("工程包名已更新：com.corvane.old → com.corvane.demo")));
    EXPECT_EQ(run.out.count(QStringLiteral("ipa=")), 1);
    // With --signing-dir, the check line for downloaded materials must not appear.
    EXPECT_FALSE(run.out.contains(QStringLiteral("签名材料校验通过")));   // nothing downloaded was used
}

// A studio's Mac as it often is: an "iPhone Distribution" certificate of a company whose name has
// brackets, xcode-select pointing at the Command Line Tools with Xcode in the applications folder,
// and an older or newer Xcode. The second run finds the certificate installed.
TEST_F(ExportEndToEnd, CommandLineOnAStudioMac)
{
    // Both runs use --yes. Only the first has to install the certificate; the second finds it.
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    const QString certificate = serveStudioMaterials();
    // xcode-select now answers /Library/Developer/CommandLineTools. The run must find an Xcode
    // itself. Of the two added, both runs are expected to choose Xcode_15.4.app, the path kept in
    // xcode.
    standins->selectCommandLineTools();
    standins->addApplication(QStringLiteral("Xcode_14.3.1.app"), QStringLiteral("14.3.1"));
    const QString xcode = standins->addApplication(QStringLiteral("Xcode_15.4.app"), QStringLiteral("15.4"));
    const QStringList args = {QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                              QStringLiteral("--adhoc"), QStringLiteral("--appstore"), QStringLiteral("--yes"), root};

    // The export method names each Xcode version is expected to get, in the order ad-hoc, then
    // app-store-connect. Under 15.4 these are release-testing/app-store-connect; under 14.3.1,
    // ad-hoc/app-store.
    const QList<QPair<QString, QStringList>> versions = {
        {QStringLiteral("15.4"), {QStringLiteral("release-testing"), QStringLiteral("app-store-connect")}},
        {QStringLiteral("14.3.1"), {QStringLiteral("ad-hoc"), QStringLiteral("app-store")}},
    };
    for (const auto& [version, methods] : versions) {
        // setXcodeVersion changes only the version the fake tool reports. The chosen application
        // path stays the same across both iterations.
        standins->setXcodeVersion(version);
        const CliRun run = runCli(args);
        ASSERT_EQ(run.exitCode, 0) << version.toStdString() << "\n" << run.out.toStdString() << run.err.toStdString();
        EXPECT_EQ(run.out.count(QStringLiteral("ipa=")), 2);
        EXPECT_TRUE(run.out.contains(QStringLiteral("xcode-select 指向命令行工具（/Library/Developer/CommandLineTools），改用 ") + xcode))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("Xcode 版本：") + version));
        EXPECT_EQ(exportedMethod(QStringLiteral("ad-hoc")), methods[0]);
        EXPECT_EQ(exportedMethod(QStringLiteral("app-store-connect")), methods[1]);
        // The team must be recognized from the bracketed studio certificate and profiles, so no
        // "TeamID not detected" message may appear.
        EXPECT_FALSE(run.out.contains(QStringLiteral("未检测到 TeamID"))) << run.out.toStdString();
    }
    // Installed once; the archive signs with the keychain's own certificate, in Xcode's folder.
    EXPECT_EQ(keychain->identityNames(), QStringList{certificate});
    // Across both runs, every recorded xcodebuild call must have run with DEVELOPER_DIR set to the
    // chosen Xcode. The CODE_SIGN_IDENTITY arguments are gathered along the way.
    QStringList identities;
    for (const QJsonObject& call : XcodeStandins::calls(work.file(QStringLiteral("xcodebuild-calls.jsonl")))) {
        EXPECT_EQ(call.value(QStringLiteral("DEVELOPER_DIR")).toString(), xcode);
        for (const QJsonValue& arg : call.value(QStringLiteral("args")).toArray()) {
            if (arg.toString().startsWith(QStringLiteral("CODE_SIGN_IDENTITY=")))
                identities << arg.toString();
        }
    }
    // Exactly two such arguments over the two runs, each naming the installed certificate's common
    // name.
    EXPECT_EQ(identities, QStringList(2, QStringLiteral("CODE_SIGN_IDENTITY=") + certificate));
}

// What xcodebuild hands back is not what the job chose or wrote: a build phase script that bumps the
// build number, Xcode picking another matching profile. The export fails with the check's text and
// the IPA stays for the user to look at.
TEST_F(ExportEndToEnd, CommandLineFailsOnAMismatchedPackage)
{
    // The identity is already in the keychain, so no install step runs. Each case switches the
    // fake xcodebuild to hand back a package that disagrees with the job.
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    keychain->addIdentity(StandardMaterials::get().distributionName);
    const QStringList args = {QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                              QStringLiteral("--adhoc"), QStringLiteral("--build"), QStringLiteral("42"), QStringLiteral("--yes"), root};
    const QString appStoreProfile = StandardMaterials::get().file(QStringLiteral("appstore"));
    // Each case holds the variable for the fake xcodebuild, its value, and the text the verify
    // step must print. Case 1: the built Info reports build 43 while --build asked for 42. Case 2:
    // the ad-hoc package embeds the App Store profile, so its UUID differs.
    const QList<std::tuple<QString, QString, QString>> cases = {
        {QStringLiteral("CORVANE_FAKE_XCODEBUILD_INFO"), QStringLiteral("CFBundleVersion=43"), QStringLiteral("构建号为 43，应为 42")},
        {QStringLiteral("CORVANE_FAKE_XCODEBUILD_EMBED_PROFILE"), appStoreProfile, QStringLiteral("嵌入的描述文件 UUID 为 ")},
    };
    for (const auto& [variable, value, text] : cases) {
        // The map is replaced, not merged, so the first case's switch is off during the second.
        extraEnv = {{variable, value}};
        // Cleared so the IPA and report counts below belong to this run alone.
        QDir(outputDir()).removeRecursively();
        const CliRun run = runCli(args);
        EXPECT_EQ(run.exitCode, 1) << variable.toStdString() << "\n" << run.out.toStdString() << run.err.toStdString();
        // The same text appears twice: once as the verify failure and once as the export error.
        EXPECT_TRUE(run.out.contains(QStringLiteral("] [ERROR] [VERIFY] ❌ ") + text)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(QStringLiteral("] [ERROR] [ERROR] 导出失败：") + text)) << run.out.toStdString();
        EXPECT_FALSE(run.out.contains(QStringLiteral("全部导出完成")));
        // The mismatched IPA is not deleted. Exactly one remains for the user.
        EXPECT_EQ(outputEntries().filter(QRegularExpression(QStringLiteral("\\.ipa$"))).size(), 1) << outputEntries().join(' ').toStdString();
        const QList<QJsonObject> reports = verificationReports();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(reports.first().value(QStringLiteral("failed")).toBool());
    }
}

// The project folder given relative to the working folder: xcodebuild runs in the project's own
// folder, and the export still finds the project and writes IPAOutput beside it.
TEST_F(ExportEndToEnd, CommandLineWithARelativeProjectFolder)
{
    // corvane-cli runs with "Studio Projects" as its working folder and gets the bare name
    // PuzzleGame.
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    keychain->addIdentity(StandardMaterials::get().distributionName);
    const CliRun run = runCli({QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                               QStringLiteral("--adhoc"), QStringLiteral("--appstore"), QStringLiteral("--yes"), QStringLiteral("PuzzleGame")},
                              work.file(QStringLiteral("Studio Projects")));
    ASSERT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("ipa=")), 2);
    // The project's own info is passed in, since this run writes none back. The checks that matter
    // are the output files and the single keychain identity.
    expectExported(XcodeProjectParser::readAppInfo(root, QStringLiteral("PuzzleGame")));
    // The path after "ipa=" (four characters) must be absolute even though the project was given
    // relatively.
    for (const QString& line : run.out.split(QLatin1Char('\n')).filter(QStringLiteral("ipa=")))
        EXPECT_TRUE(QFileInfo(line.mid(line.indexOf(QStringLiteral("ipa=")) + 4)).isAbsolute()) << line.toStdString();
}

// xcode-select names the Command Line Tools and no Xcode is installed: the export stops before
// anything is written to the project, saying what is missing and how to select Xcode.
TEST_F(ExportEndToEnd, CommandLineWithoutXcodeTouchesNothing)
{
    // With only the Command Line Tools selected and no Xcode added, the run must fail before
    // touching anything. This holds even with --name Changed and --yes.
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    standins->selectCommandLineTools();
    keychain->addIdentity(StandardMaterials::get().distributionName);
    // A snapshot of every path under the project. Files map to their bytes and folders to empty
    // data, so added, removed or edited entries all change the map.
    QMap<QString, QByteArray> before;
    for (const QString& file : listTree(root))
        before.insert(file, QFileInfo(root + QLatin1Char('/') + file).isFile() ? readFile(root + QLatin1Char('/') + file) : QByteArray());
    const CliRun run = runCli({QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                               QStringLiteral("--name"), QStringLiteral("Changed"), QStringLiteral("--yes"), root});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    // Standard output and error are joined, so the check does not depend on which stream carries
    // the message.
    EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("未找到 Xcode：xcode-select 当前指向 /Library/Developer/CommandLineTools")))
        << run.out.toStdString() << run.err.toStdString();
    // The message must tell the user how to point xcode-select at an Xcode.
    EXPECT_TRUE((run.out + run.err).contains(QStringLiteral("sudo xcode-select -s")));
    EXPECT_FALSE(run.out.contains(QStringLiteral("写回应用信息")));
    QMap<QString, QByteArray> after;
    for (const QString& file : listTree(root))
        after.insert(file, QFileInfo(root + QLatin1Char('/') + file).isFile() ? readFile(root + QLatin1Char('/') + file) : QByteArray());
    // Nothing in the project changed, no output folder exists, and no signing folder was left in
    // temp.
    EXPECT_EQ(after, before);
    EXPECT_FALSE(QFileInfo::exists(outputDir()));
    EXPECT_TRUE(signingLeftovers().isEmpty());
}

// The window's path: choose the folder, answer the install alert, dismiss the success alert, wait
// for canExport, change the version, export.
TEST_F(ExportEndToEnd, PageModelWithTheAlertsAnswered)
{
    RecordingAnalytics analytics;
    // The execution state is process-wide, so it is set to not running before the page is built on
    // it.
    ExecutionState::shared().setRunning(false);
    IPAExportPageModel page(ExecutionState::shared(), analytics, defaultIPAExportServices(), std::chrono::milliseconds(200));
    page.setExportAppStore(true);
    page.projectFolderChosen(root);
    // Choosing the folder starts the signing preparation, which ends in either the install alert
    // or the failure alert. The test waits up to 120 s for one of them.
    ASSERT_TRUE(spinUntil([&] { return page.showInstallCertificateAlert() || page.showSigningFailureAlert(); }, 120000))
        << page.logger().plainText().toStdString();
    // A failure alert here stops the test, printing its text.
    ASSERT_FALSE(page.showSigningFailureAlert()) << page.signingFailureAlertText().toStdString();
    // Answers the install alert as the user would. The success alert has to be dismissed before
    // the page reports that it can export.
    page.installCertificate();
    ASSERT_TRUE(spinUntil([&] { return page.showInstallCertificateSuccessAlert(); }, 60000));
    page.dismissInstallCertificateSuccessAlert();
    ASSERT_TRUE(spinUntil([&] { return page.canExport(); }, 60000)) << page.statusLines().join('\n').toStdString();
    // Only the marketing version is changed. expectExported therefore checks 3.0 with the build
    // number "7" the project is expected to keep.
    page.setMarketingVersion(QStringLiteral("3.0"));

    bool finished = false, ok = false;
    // Connected before startExport, so the signal cannot be missed. The page is the context
    // object, so the lambda's captures of locals are never used after the page is gone.
    QObject::connect(&page, &IPAExportPageModel::exportFinished, &page, [&](bool success) {
        finished = true;
        ok = success;
    });
    ASSERT_TRUE(page.startExport());
    ASSERT_TRUE(spinUntil([&] { return finished; }, 300000));
    EXPECT_TRUE(ok) << page.logger().plainText().toStdString();
    expectExported({page.appDisplayName(), QStringLiteral("3.0"), QStringLiteral("7")});
    // After writing back, the page's record of the project's original info carries the new
    // version.
    EXPECT_EQ(page.originalAppInfo()->marketingVersion, QStringLiteral("3.0"));
    // A successful export is reported to analytics under this element name.
    EXPECT_TRUE(analytics.elements().contains(QStringLiteral("IPA导出-执行成功")));
}

// The window on a studio's Mac: the "iPhone Distribution" certificate of a bracketed company name
// is installed once (the grant asks for the keychain password and is stopped), Xcode 16 exports
// with its method names.
TEST_F(ExportEndToEnd, PageModelOnAStudioMac)
{
    // The studio certificate is served in place of the standard one, and the fake Xcode reports
    // 16.2.
    const QString certificate = serveStudioMaterials();
    standins->setXcodeVersion(QStringLiteral("16.2"));
    RecordingAnalytics analytics;
    ExecutionState::shared().setRunning(false);
    IPAExportPageModel page(ExecutionState::shared(), analytics, defaultIPAExportServices(), std::chrono::milliseconds(200));
    page.setExportAppStore(true);
    page.projectFolderChosen(root);
    ASSERT_TRUE(spinUntil([&] { return page.showInstallCertificateAlert() || page.showSigningFailureAlert(); }, 120000))
        << page.logger().plainText().toStdString();
    ASSERT_FALSE(page.showSigningFailureAlert()) << page.signingFailureAlertText().toStdString();
    page.installCertificate();
    ASSERT_TRUE(spinUntil([&] { return page.showInstallCertificateSuccessAlert(); }, 60000));
    // The exact text of the success alert. It asks the user to allow later keychain prompts.
    EXPECT_EQ(page.installCertificateSuccessMessage(), QStringLiteral("签名证书已安装完成，如后续系统弹出钥匙串授权提示请允许"));
    page.dismissInstallCertificateSuccessAlert();
    ASSERT_TRUE(spinUntil([&] { return page.canExport(); }, 60000)) << page.statusLines().join('\n').toStdString();
    // The status line names Apple Distribution although the served certificate's kind is iPhone
    // Distribution.
    EXPECT_TRUE(page.statusLines().contains(QStringLiteral("✅ 签名证书：已检测到本机可用的 Apple Distribution 证书")));

    bool finished = false, ok = false;
    QObject::connect(&page, &IPAExportPageModel::exportFinished, &page, [&](bool success) {
        finished = true;
        ok = success;
    });
    ASSERT_TRUE(page.startExport());
    ASSERT_TRUE(spinUntil([&] { return finished; }, 300000));
    EXPECT_TRUE(ok) << page.logger().plainText().toStdString();
    EXPECT_EQ(page.lastExportedIPAs().size(), 2);
    // Xcode 16.2 is expected to get the same new method names as 15.4: release-testing and
    // app-store-connect.
    EXPECT_EQ(exportedMethod(QStringLiteral("ad-hoc")), QStringLiteral("release-testing"));
    EXPECT_EQ(exportedMethod(QStringLiteral("app-store-connect")), QStringLiteral("app-store-connect"));
    // Exactly one identity after the install: the studio certificate.
    EXPECT_EQ(keychain->identityNames(), QStringList{certificate});
    // The log shows the Xcode version followed by its build string in brackets, as the fake
    // xcodebuild reports them.
    EXPECT_TRUE(page.logger().plainText().contains(QStringLiteral("Xcode 版本：16.2（16C5032a）")));
}

// A build machine's own keychain: `security` as the stand-in answers it, driven through
// corvane-cli ipa-export with --keychain, --json and --log.
class KeychainExport : public ExportEndToEnd {
protected:
    // The keychain password, with characters that `security -i` must get quoted.
    const QString password = QStringLiteral("farm \"kc-Secr3t\" \\ word");

    // The CI environment plus the keychain password, in the variable named by
    // --keychain-password-env. The fake `security` also gets a path to log each call it receives.
    QProcessEnvironment farmEnvironment() const
    {
        QProcessEnvironment env = cliEnvironment();
        env.insert(QStringLiteral("CORVANE_TEST_KEYCHAIN_PASSWORD"), password);
        env.insert(QStringLiteral("CORVANE_FAKE_SECURITY_LOG"), work.file(QStringLiteral("security-calls.jsonl")));
        return env;
    }

    // Runs the `security` stand-in as the machine's other tools would.
    QString security(const QStringList& arguments, const QByteArray& input = QByteArray()) const
    {
        // Built from cliEnvironment, which lacks CORVANE_FAKE_SECURITY_LOG. The call log checked
        // by CreatedUsedRestoredAndDeleted therefore holds only corvane-cli's calls, not the
        // test's own set-up and search-list reads.
        QProcess process;
        process.setProcessEnvironment(cliEnvironment());
        process.start(fakeSecurityPath(), arguments);
        // Input is written and the channel closed, so `security -i` reads its commands and then
        // sees end of input.
        process.write(input);
        process.closeWriteChannel();
        // A 30-second limit. A non-zero exit is a non-fatal failure with standard error attached,
        // and the output is still returned.
        process.waitForFinished(30000);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // The user-domain search list as `security list-keychains -d user` prints it, parsed into
    // paths.
    QStringList searchList() const { return keychain::parseSearchList(security({QStringLiteral("list-keychains"), QStringLiteral("-d"), QStringLiteral("user")})); }

    // The process outcome, plus its standard output parsed as the JSON result that --json asks
    // for.
    struct JsonRun {
        CliRun run;
        QJsonObject result;
    };
    // Extra arguments go before the project folder, which stays last as the command expects.
    QStringList exportArguments(const QString& keychainPath, const QStringList& extra = {}) const
    {
        return QStringList{QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"),
                           QStringLiteral("--adhoc"), QStringLiteral("--appstore"), QStringLiteral("--keychain"), keychainPath,
                           QStringLiteral("--keychain-password-env"), QStringLiteral("CORVANE_TEST_KEYCHAIN_PASSWORD"),
                           QStringLiteral("--json"), QStringLiteral("--log"), logFile()}
            + extra + QStringList{root};
    }
    // Standard input is the null device, so nothing can answer a prompt. A crash or kill gives
    // exit code -1 in place of the process's own code. Stdout is parsed as JSON; non-JSON yields
    // an empty object.
    JsonRun exportWithKeychain(const QString& keychainPath, const QProcessEnvironment& env, const QStringList& extra = {})
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(binaryDir() + QStringLiteral("/corvane-cli"), exportArguments(keychainPath, extra));
        if (!process.waitForFinished(300000))
            ADD_FAILURE() << "corvane-cli did not finish";
        JsonRun result;
        result.run = {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                      QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
        result.result = QJsonDocument::fromJson(result.run.out.toUtf8()).object();
        return result;
    }
    // The log goes into an artefacts subfolder, which the command has to create.
    QString logFile() const { return work.file(QStringLiteral("artefacts/ipa-export.log")); }

    // The password went to `security` through standard input only: it is in no command line the
    // stand-in saw, no output and no log.
    void expectPasswordNowhere(const JsonRun& run) const
    {
        // Four places are searched: the fake tool's call log, standard output, standard error and
        // the --log file. A substring of the password is enough to fail.
        for (const QString& text : {QString::fromUtf8(readFile(work.file(QStringLiteral("security-calls.jsonl")))), run.run.out, run.run.err,
                                    QString::fromUtf8(readFile(logFile()))})
            EXPECT_FALSE(text.contains(QStringLiteral("Secr3t"))) << text.toStdString();
    }
};

// One full run with a fresh CI keychain. It has to be created, unlocked, put first in the search
// list and granted. Afterwards the list is restored and the keychain deleted.
TEST_F(KeychainExport, CreatedUsedRestoredAndDeleted)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    // A machine whose search list holds more than the login keychain.
    security({QStringLiteral("list-keychains"), QStringLiteral("-d"), QStringLiteral("user"), QStringLiteral("-s"),
              keychain->keychainPath(), QStringLiteral("/Library/Keychains/Shared Team.keychain-db")});
    const QStringList before = searchList();
    const QString ci = work.file(QStringLiteral("agent/ci-signing.keychain-db"));

    // The keychain path does not exist yet, so the run creates it (and its agent folder).
    const JsonRun done = exportWithKeychain(ci, farmEnvironment());
    ASSERT_EQ(done.run.exitCode, 0) << done.run.out.toStdString() << done.run.err.toStdString();

    // The certificate went into the CI keychain, never the login one; the run left the machine as it was.
    EXPECT_TRUE(keychain->identityNames().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(ci));
    EXPECT_EQ(searchList(), before);
    // In --json mode these progress lines are on standard error, not standard output.
    for (const char* line : {"[SIGN] 已创建 CI 钥匙串：", "[SIGN] CI 钥匙串已解锁（本次运行不自动锁定），并置于钥匙串搜索列表首位",
                             "[SIGN] 目标钥匙串：", "[SIGN] 已完成钥匙串访问授权", "[SIGN] 钥匙串搜索列表已恢复",
                             "[SIGN] 已删除本次创建的 CI 钥匙串："})
        EXPECT_TRUE(done.run.err.contains(QString::fromUtf8(line))) << line << '\n' << done.run.err.toStdString();
    // What `security` was asked, in order: the keychain first in the list during the run, the grant with -k.
    QStringList calls;
    // Each line of the call log is a JSON array of arguments. find-identity and cms calls are
    // dropped, so only the calls that change keychains remain, in order.
    for (const QString& line : QString::fromUtf8(readFile(work.file(QStringLiteral("security-calls.jsonl")))).split('\n', Qt::SkipEmptyParts)) {
        QStringList call;
        for (const QJsonValue& value : QJsonDocument::fromJson(line.toUtf8()).array())
            call << value.toString();
        if (!call.startsWith(QStringLiteral("find-identity")) && !call.startsWith(QStringLiteral("cms")))
            calls << call.join(QLatin1Char(' '));
    }
    // The expected order: read the list; create and unlock through `-i`, with the password shown
    // as <password>; keychain settings; CI keychain prepended to the saved list; import with -k
    // and the tools allowed; partition list through `-i`; list restored; keychain deleted. The
    // import's p12 path is temporary, so it is taken from the sixth recorded call (index 5),
    // second word.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("list-keychains -d user"),
                                  QStringLiteral("-i create-keychain -p <password> ") + ci,
                                  QStringLiteral("-i unlock-keychain -p <password> ") + ci,
                                  QStringLiteral("set-keychain-settings ") + ci,
                                  QStringLiteral("list-keychains -d user -s ") + ci + QLatin1Char(' ') + before.join(QLatin1Char(' ')),
                                  QStringLiteral("import ") + calls.value(5).section(QLatin1Char(' '), 1, 1) + QStringLiteral(" -k ") + ci
                                      + QStringLiteral(" -P <password> -T /usr/bin/codesign -T /usr/bin/security"),
                                  QStringLiteral("-i set-key-partition-list -S apple-tool:,apple: -s -k <password> ") + ci,
                                  QStringLiteral("list-keychains -d user -s ") + before.join(QLatin1Char(' ')),
                                  QStringLiteral("delete-keychain ") + ci}))
        << calls.join('\n').toStdString();
    expectPasswordNowhere(done);

    // The JSON result: what the job made, each package with its size and digest.
    const QJsonObject& result = done.result;
    // The JSON result names the command and the project, with result "success", exit status 0, a
    // null error, a non-negative duration and the --log path.
    EXPECT_EQ(result.value(QStringLiteral("command")).toString(), QStringLiteral("ipa-export"));
    EXPECT_EQ(result.value(QStringLiteral("project")).toString(), root);
    EXPECT_EQ(result.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    EXPECT_EQ(result.value(QStringLiteral("exitStatus")).toInt(-1), 0);
    EXPECT_TRUE(result.value(QStringLiteral("error")).isNull());
    EXPECT_GE(result.value(QStringLiteral("durationMs")).toInteger(-1), 0);
    EXPECT_EQ(result.value(QStringLiteral("log")).toString(), logFile());
    QStringList packageNames;
    for (const QJsonValue& value : result.value(QStringLiteral("packages")).toArray()) {
        const QJsonObject package = value.toObject();
        const QString path = package.value(QStringLiteral("path")).toString();
        packageNames << QFileInfo(path).fileName();
        // Each package's size and SHA-256 hex digest must match the file on disk.
        EXPECT_EQ(package.value(QStringLiteral("size")).toInteger(), QFileInfo(path).size());
        EXPECT_EQ(package.value(QStringLiteral("sha256")).toString(),
                  QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex()));
    }
    // Three packages: the two IPAs and the app-store-connect dSYM zip, each with a ten-digit
    // stamp.
    EXPECT_EQ(packageNames.size(), 3) << packageNames.join(' ').toStdString();
    EXPECT_EQ(packageNames.filter(QRegularExpression(QStringLiteral("_ad-hoc_\\d{10}\\.ipa$"))).size(), 1);
    EXPECT_EQ(packageNames.filter(QRegularExpression(QStringLiteral("_app-store-connect_\\d{10}\\.ipa$"))).size(), 1);
    EXPECT_EQ(packageNames.filter(QRegularExpression(QStringLiteral("_app-store-connect_\\d{10}\\.dSYM\\.zip$"))).size(), 1);
    // The app information written back is a change of the project.
    QStringList changed;
    // changedFiles holds absolute paths. They are made relative to the project so the pbxproj can
    // be found by name.
    for (const QJsonValue& value : result.value(QStringLiteral("changedFiles")).toArray())
        changed << QDir(root).relativeFilePath(value.toObject().value(QStringLiteral("path")).toString());
    EXPECT_TRUE(changed.contains(QStringLiteral("PuzzleGame.xcodeproj/project.pbxproj"))) << changed.join(' ').toStdString();
    // The log file is the page's export: header and the same lines.
    const QString log = QString::fromUtf8(readFile(logFile()));
    // The log file starts with the same header as the page's log export and contains the
    // completion line.
    EXPECT_TRUE(log.startsWith(QStringLiteral("Corvane Log\nTime: "))) << log.left(80).toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("🎉🎉🎉 ad-hoc + app-store-connect 全部导出完成 🎉🎉🎉")));
}

// The fake xcodebuild fails at the archive step. By then the keychain exists, is first in the list
// and has been granted. The list must still be restored and the keychain deleted.
TEST_F(KeychainExport, AFailureMidwayStillRestoresTheListAndDeletesTheKeychain)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    const QStringList before = searchList();
    const QString ci = work.file(QStringLiteral("ci.keychain-db"));
    QProcessEnvironment env = farmEnvironment();
    env.insert(QStringLiteral("CORVANE_FAKE_XCODEBUILD_FAIL"), QStringLiteral("archive"));

    const JsonRun failed = exportWithKeychain(ci, env);
    EXPECT_EQ(failed.run.exitCode, 1) << failed.run.err.toStdString();
    EXPECT_EQ(failed.result.value(QStringLiteral("result")).toString(), QStringLiteral("failure")) << failed.run.out.toStdString();
    EXPECT_EQ(failed.result.value(QStringLiteral("exitStatus")).toInt(), 1);
    // The JSON error carries the xcodebuild failure, and no packages are listed.
    EXPECT_TRUE(failed.result.value(QStringLiteral("error")).toString().contains(QStringLiteral("xcodebuild 失败")))
        << failed.run.out.toStdString();
    EXPECT_TRUE(failed.result.value(QStringLiteral("packages")).toArray().isEmpty());
    // This line proves the failure came after the grant, so the clean-up below undoes a fully
    // set-up keychain.
    EXPECT_TRUE(failed.run.err.contains(QStringLiteral("[SIGN] 已完成钥匙串访问授权")));   // it got that far
    EXPECT_EQ(searchList(), before);
    EXPECT_FALSE(QFileInfo::exists(ci));
    expectPasswordNowhere(failed);
}

// A run killed with SIGKILL cannot clean up. The next run on the same keychain path must undo it
// first, then do its own run.
TEST_F(KeychainExport, ARunKilledOutrightIsUndoneByTheNextRunOnTheKeychain)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    const QStringList before = searchList();
    const QString ci = work.file(QStringLiteral("ci.keychain-db"));
    const QString calls = work.file(QStringLiteral("security-calls.jsonl"));

    // An agent shut down in the middle of the export: no clean-up can run.
    QProcess killed;
    killed.setProcessEnvironment(farmEnvironment());
    killed.setStandardInputFile(QProcess::nullDevice());
    // setsid in the child puts corvane-cli in a new session and process group. The negative pid
    // sent to kill below then reaches its children too.
    killed.setChildProcessModifier([] { ::setsid(); });
    killed.start(binaryDir() + QStringLiteral("/corvane-cli"), exportArguments(ci));
    ASSERT_TRUE(killed.waitForStarted());
    // The run is killed only once the partition-list call is in the log. By then it has created
    // the keychain and put it first in the list.
    ASSERT_TRUE(spinUntil([&] { return readFile(calls).contains("set-key-partition-list"); }, 60000)) << "the run never signed in";
    ::kill(-pid_t(killed.processId()), SIGKILL);
    killed.waitForFinished(10000);
    // What it left: its keychain, first in the list, and the journal that says so.
    ASSERT_TRUE(QFileInfo::exists(ci));
    ASSERT_EQ(searchList().value(0), ci);
    ASSERT_TRUE(QFileInfo::exists(CiKeychainSession::journalPath(ci)));

    const JsonRun next = exportWithKeychain(ci, farmEnvironment());
    ASSERT_EQ(next.run.exitCode, 0) << next.run.err.toStdString();
    const QString err = next.run.err;
    // Three positions in the next run's standard error: recovery announced, the old keychain
    // deleted, and a new one created. The checks below require them in that order.
    const qsizetype recovered = err.indexOf(QStringLiteral("[SIGN] 上次使用该 CI 钥匙串的运行被中断，先恢复它留下的设置：") + ci);
    const qsizetype deleted = err.indexOf(QStringLiteral("[SIGN] 已删除被中断的运行创建的 CI 钥匙串：") + ci);
    const qsizetype created = err.indexOf(QStringLiteral("[SIGN] 已创建 CI 钥匙串：") + ci);
    EXPECT_GE(recovered, 0) << err.toStdString();
    EXPECT_GT(deleted, recovered) << err.toStdString();
    EXPECT_GT(created, deleted) << "the next run made a keychain of its own after the clean-up\n" << err.toStdString();
    // Both runs undone: the machine is as it was before the killed one.
    EXPECT_EQ(searchList(), before);
    EXPECT_FALSE(QFileInfo::exists(ci));
    EXPECT_FALSE(QFileInfo::exists(CiKeychainSession::journalPath(ci)));
    expectPasswordNowhere(next);
}

// A keychain that already exists is used and kept, not deleted. A wrong password fails at unlock,
// before the list or the output folder changes.
TEST_F(KeychainExport, AnExistingKeychainIsKeptAndAWrongPasswordStopsBeforeAnyChange)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    const QString ci = work.file(QStringLiteral("kept.keychain-db"));
    // Made earlier by the agent's set-up (which put it in the list, as create-keychain does).
    security({QStringLiteral("-i")}, "create-keychain -p " + keychain::interactiveLine({password}).toUtf8() + ' ' + ci.toUtf8() + "\n");
    const QStringList before = searchList();
    ASSERT_EQ(before.size(), 2);

    QProcessEnvironment wrong = farmEnvironment();
    wrong.insert(QStringLiteral("CORVANE_TEST_KEYCHAIN_PASSWORD"), QStringLiteral("not the passphrase"));
    const JsonRun refused = exportWithKeychain(ci, wrong);
    EXPECT_EQ(refused.run.exitCode, 1);
    // The unlock failure passes on `security`'s exit code (51) and message with the keychain path.
    EXPECT_TRUE(refused.run.err.contains(QStringLiteral("无法解锁钥匙串（security unlock-keychain，exit 51）：security: SecKeychainUnlock ")
                                         + ci + QStringLiteral(": The user name or passphrase you entered is not correct.")))
        << refused.run.err.toStdString();
    // The system message itself contains the word passphrase. The check looks for it followed by a
    // quote, as it would appear if the wrong password were echoed in quotes.
    EXPECT_FALSE(refused.run.err.contains(QStringLiteral("passphrase\"")));
    EXPECT_FALSE(QFileInfo::exists(outputDir()));
    EXPECT_EQ(searchList(), before);
    EXPECT_TRUE(QFileInfo::exists(ci));

    // With the right password the same keychain is used as is. The list stays as before, and no
    // deletion line is logged.
    const JsonRun done = exportWithKeychain(ci, farmEnvironment());
    ASSERT_EQ(done.run.exitCode, 0) << done.run.err.toStdString();
    EXPECT_TRUE(done.run.err.contains(QStringLiteral("[SIGN] 使用已有的 CI 钥匙串：") + ci));
    EXPECT_TRUE(QFileInfo::exists(ci));
    EXPECT_EQ(searchList(), before);
    EXPECT_FALSE(done.run.err.contains(QStringLiteral("已删除本次创建的 CI 钥匙串")));
    expectPasswordNowhere(done);
}

// If the named variable is missing, the run exits 1 and creates no keychain. --keychain without
// --keychain-password-env, or the reverse, is a wrong call with exit 2.
TEST_F(KeychainExport, ThePasswordComesOnlyFromTheNamedVariable)
{
    ASSERT_TRUE(QFileInfo(binaryDir() + QStringLiteral("/corvane-cli")).isExecutable()) << "corvane-cli is not built";
    QProcessEnvironment env = farmEnvironment();
    env.remove(QStringLiteral("CORVANE_TEST_KEYCHAIN_PASSWORD"));
    const JsonRun missing = exportWithKeychain(work.file(QStringLiteral("ci.keychain-db")), env);
    EXPECT_EQ(missing.run.exitCode, 1);
    EXPECT_TRUE(missing.run.err.contains(QStringLiteral("环境变量 CORVANE_TEST_KEYCHAIN_PASSWORD 未设置或为空"))) << missing.run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(work.file(QStringLiteral("ci.keychain-db"))));
    // The keychain without a password variable, or the variable without a keychain, is a wrong call.
    EXPECT_EQ(runCli({QStringLiteral("ipa-export"), QStringLiteral("--scheme"), QStringLiteral("PuzzleGame"), QStringLiteral("--keychain"),
                      work.file(QStringLiteral("ci.keychain-db")), root}).exitCode, 2);
    // install-certificate rejects --keychain-password-env without a keychain in the same way.
    EXPECT_EQ(runCli({QStringLiteral("install-certificate"), QStringLiteral("--keychain-password-env"), QStringLiteral("X"),
                      work.file(QStringLiteral("signing"))}).exitCode, 2);
}

} // namespace
