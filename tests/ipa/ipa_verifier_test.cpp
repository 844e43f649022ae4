#include "ipa/IpaVerifier.h"

#include "support/IosAppBuilder.h"
#include "support/SigningMaterials.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

const QString kTeam = QStringLiteral("TEAM123456");
const QString kBundle = QStringLiteral("com.corvane.demo");
const QString kAdHocUuid = QStringLiteral("11111111-2222-3333-4444-555555555555");

// What goes into one test IPA; every field defaults to the right package.
struct IpaContents {
    QString profile = QStringLiteral("adhoc");   // file stem of the generated profile to embed ("" : none)
    QString bundleID = kBundle;
    QString signedBundleID;                      // the binary's application identifier's bundle part (default bundleID)
    QString signedTeam = kTeam;
    bool getTaskAllow = false;
    QString displayName = QStringLiteral("Demo Game");
    QString version = QStringLiteral("1.2");
    QString build = QStringLiteral("7");
    QList<quint32> cpus = {test::kCpuArm64};
    bool codeResources = true;
    bool executable = true;
    QString secondApp;                           // a second app folder under Payload/
};

class IpaVerifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_materials = new test::TempDir();
        const QJsonObject request{
            {QStringLiteral("p12"), QJsonValue::Null},
            {QStringLiteral("passwordFile"), QJsonValue::Null},
            {QStringLiteral("profiles"),
             QJsonArray{test::profileEntry(QStringLiteral("adhoc.mobileprovision"), QStringLiteral("adhoc"), kBundle,
                                           {{QStringLiteral("uuid"), kAdHocUuid}, {QStringLiteral("name"), QStringLiteral("Demo AdHoc")}}),
                        test::profileEntry(QStringLiteral("appstore.mobileprovision"), QStringLiteral("appstore"), kBundle),
                        test::profileEntry(QStringLiteral("otherteam.mobileprovision"), QStringLiteral("adhoc"), kBundle,
                                           {{QStringLiteral("team"), QStringLiteral("OTHER12345")}}),
                        test::profileEntry(QStringLiteral("soon.mobileprovision"), QStringLiteral("adhoc"), kBundle,
                                           {{QStringLiteral("expiresInDays"), 10}}),
                        test::profileEntry(QStringLiteral("wildcard.mobileprovision"), QStringLiteral("adhoc"), kBundle,
                                           {{QStringLiteral("applicationIdentifier"), kTeam + QStringLiteral(".com.corvane.*")}}),
                        test::profileEntry(QStringLiteral("development.mobileprovision"), QStringLiteral("development"), kBundle)}}};
        test::makeSigningMaterials(s_materials->path(), request);
    }
    static void TearDownTestSuite()
    {
        delete s_materials;
        s_materials = nullptr;
    }

    static QByteArray profileBytes(const QString& stem)
    {
        QFile file(s_materials->path() + QLatin1Char('/') + stem + QStringLiteral(".mobileprovision"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << stem.toStdString();
        return file.readAll();
    }

    QString makeIpa(const IpaContents& wanted, const QString& name = QStringLiteral("Demo.ipa"))
    {
        const QString staging = m_dir.path() + QStringLiteral("/staging-") + name;
        const QString app = staging + QStringLiteral("/Payload/Demo.app");
        QDir().mkpath(app + QStringLiteral("/assets"));
        writeFile(app + QStringLiteral("/Info.plist"),
                  test::infoPlist(QStringLiteral("Demo"), wanted.bundleID, wanted.displayName, wanted.version, wanted.build));
        writeFile(app + QStringLiteral("/assets/level1.json"), "{\"level\": 1}");
        test::AppSignature signature;
        signature.bundleID = wanted.signedBundleID.isEmpty() ? wanted.bundleID : wanted.signedBundleID;
        signature.teamID = wanted.signedTeam;
        signature.getTaskAllow = wanted.getTaskAllow;
        signature.profile = wanted.profile.isEmpty() ? QByteArray() : profileBytes(wanted.profile);
        signature.cpuTypes = wanted.cpus;
        signature.codeResources = wanted.codeResources;
        QString error;
        EXPECT_TRUE(test::signApp(app, QStringLiteral("Demo"), signature, &error)) << error.toStdString();
        if (!wanted.executable)
            QFile::remove(app + QStringLiteral("/Demo"));
        if (!wanted.secondApp.isEmpty())
            writeFile(staging + QStringLiteral("/Payload/") + wanted.secondApp + QStringLiteral("/Info.plist"), "<plist/>");
        const QString ipa = m_dir.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(test::zipPayload(staging, ipa, QStringLiteral("/usr/bin/zip"), &error)) << error.toStdString();
        return ipa;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static PackageExpectations expectations()
    {
        PackageExpectations e;
        e.identifier = kBundle;
        e.version = QStringLiteral("1.2");
        e.build = QStringLiteral("7");
        e.displayName = QStringLiteral("Demo Game");
        e.profileUUID = kAdHocUuid;
        e.teamID = kTeam;
        e.method = QStringLiteral("ad-hoc");
        return e;
    }

    // id -> verdict of every check.
    static QMap<QString, CheckVerdict> verdicts(const PackageReport& report)
    {
        QMap<QString, CheckVerdict> map;
        for (const PackageCheck& check : report.checks)
            map.insert(check.id, check.verdict);
        return map;
    }

    static QString describe(const PackageReport& report) { return report.lines().join(QLatin1Char('\n')); }

    test::TempDir m_dir;
    static inline test::TempDir* s_materials = nullptr;
};

} // namespace

TEST_F(IpaVerifierTest, TheRightPackagePassesEveryCheckAndIsDescribed)
{
    const QString ipa = makeIpa(IpaContents());
    const PackageReport report = IpaVerifier::verify(ipa, expectations());
    EXPECT_FALSE(report.failed()) << qPrintable(describe(report));
    EXPECT_FALSE(report.warned()) << qPrintable(describe(report));
    const QStringList ids = verdicts(report).keys();
    for (const char* id : {"payload", "bundle-id", "version", "build", "display-name", "code-resources", "profile", "profile-uuid",
                           "team", "profile-kind", "profile-expiry", "profile-bundle-id", "executable", "code-signature",
                           "entitlements-app-id", "entitlements-team", "entitlements-get-task-allow"})
        EXPECT_TRUE(ids.contains(QString::fromLatin1(id))) << id << "\n" << qPrintable(describe(report));

    EXPECT_EQ(report.kind, QStringLiteral("ipa"));
    EXPECT_EQ(report.sha256.size(), 64);
    EXPECT_EQ(report.size, QFileInfo(ipa).size());
    EXPECT_EQ(report.identity.value(QStringLiteral("bundleIdentifier")).toString(), kBundle);
    EXPECT_EQ(report.identity.value(QStringLiteral("app")).toString(), QStringLiteral("Payload/Demo.app"));
    EXPECT_EQ(report.versions.value(QStringLiteral("version")).toString(), QStringLiteral("1.2"));
    const QJsonObject profile = report.signing.value(QStringLiteral("profile")).toObject();
    EXPECT_EQ(profile.value(QStringLiteral("uuid")).toString(), kAdHocUuid);
    EXPECT_EQ(profile.value(QStringLiteral("provisionedDevices")).toInt(), 2);
    const QJsonObject signature = report.signing.value(QStringLiteral("codeSignature")).toObject();
    EXPECT_EQ(signature.value(QStringLiteral("identifier")).toString(), kBundle);
    EXPECT_EQ(signature.value(QStringLiteral("entitlements")).toObject().value(QStringLiteral("application-identifier")).toString(),
              kTeam + QLatin1Char('.') + kBundle);

    // A package we did not build is checked against itself only, and passes too.
    EXPECT_FALSE(IpaVerifier::verify(ipa, std::nullopt).failed());
}

TEST_F(IpaVerifierTest, EachMismatchFailsItsOwnCheck)
{
    struct Case {
        const char* what;
        IpaContents wanted;
        std::function<void(PackageExpectations&)> expect;
        QStringList failing;
        const char* text;   // in the first failure's text
    };
    const auto none = [](PackageExpectations&) {};
    QList<Case> cases;
    cases.append({"another profile chosen", IpaContents(), [](PackageExpectations& e) { e.profileUUID = QStringLiteral("99999999-0000-0000-0000-000000000000"); },
                  {QStringLiteral("profile-uuid")}, "本次选择的是 99999999-0000-0000-0000-000000000000"});
    IpaContents otherTeam;
    otherTeam.profile = QStringLiteral("otherteam");
    cases.append({"profile of another team", otherTeam, [](PackageExpectations& e) { e.profileUUID.clear(); },
                  {QStringLiteral("team"), QStringLiteral("entitlements-app-id"), QStringLiteral("entitlements-team")},
                  "描述文件的团队为 OTHER12345，签名团队应为 TEAM123456"});
    IpaContents otherBundle;
    otherBundle.bundleID = QStringLiteral("com.other.game");
    cases.append({"bundle identifier not the profile's", otherBundle, [](PackageExpectations& e) { e.identifier = QStringLiteral("com.other.game"); },
                  {QStringLiteral("profile-bundle-id"), QStringLiteral("entitlements-app-id")},
                  "包名 com.other.game 与描述文件的 com.corvane.demo 不符"});
    cases.append({"bundle identifier not the one written", IpaContents(), [](PackageExpectations& e) { e.identifier = QStringLiteral("com.corvane.other"); },
                  {QStringLiteral("bundle-id")}, "包名为 com.corvane.demo，本次导出的是 com.corvane.other"});
    cases.append({"version not the one written", IpaContents(), [](PackageExpectations& e) { e.version = QStringLiteral("1.3"); },
                  {QStringLiteral("version")}, "版本号为 1.2，应为 1.3"});
    cases.append({"build not the one written", IpaContents(), [](PackageExpectations& e) { e.build = QStringLiteral("8"); },
                  {QStringLiteral("build")}, "构建号为 7，应为 8"});
    cases.append({"display name not the one written", IpaContents(), [](PackageExpectations& e) { e.displayName = QStringLiteral("Demo"); },
                  {QStringLiteral("display-name")}, "App 名称为 Demo Game，应为 Demo"});
    cases.append({"App Store export with an ad-hoc profile", IpaContents(), [](PackageExpectations& e) { e.method = QStringLiteral("app-store-connect"); },
                  {QStringLiteral("profile-kind")}, "描述文件类型为 AdHoc，不符合 app-store-connect 导出"});
    IpaContents appStore;
    appStore.profile = QStringLiteral("appstore");
    cases.append({"ad-hoc export with an App Store profile", appStore, [](PackageExpectations& e) { e.profileUUID.clear(); },
                  {QStringLiteral("profile-kind")}, "描述文件类型为 AppStore，不符合 ad-hoc 导出"});
    IpaContents debuggable;
    debuggable.getTaskAllow = true;
    cases.append({"binary signed debuggable", debuggable, none, {QStringLiteral("entitlements-get-task-allow")},
                  "签名权限 get-task-allow 为 true，描述文件为 false"});
    IpaContents signedForOther;
    signedForOther.signedBundleID = QStringLiteral("com.corvane.demo2");
    cases.append({"binary signed for another app", signedForOther, none, {QStringLiteral("entitlements-app-id")},
                  "签名权限 application-identifier 为 TEAM123456.com.corvane.demo2"});
    IpaContents noSeal;
    noSeal.codeResources = false;
    cases.append({"no CodeResources", noSeal, none, {QStringLiteral("code-resources")}, "缺少 _CodeSignature/CodeResources"});
    IpaContents noProfile;
    noProfile.profile.clear();
    cases.append({"no embedded profile", noProfile, none, {QStringLiteral("profile")}, "缺少 embedded.mobileprovision"});
    IpaContents noBinary;
    noBinary.executable = false;
    cases.append({"executable missing", noBinary, none, {QStringLiteral("executable")}, "缺少可执行文件 Payload/Demo.app/Demo"});
    IpaContents twoApps;
    twoApps.secondApp = QStringLiteral("Other.app");
    cases.append({"two apps", twoApps, none, {QStringLiteral("payload")}, "IPA 中有多个 App"});
    IpaContents development;
    development.profile = QStringLiteral("development");
    development.getTaskAllow = true;
    cases.append({"development profile for an ad-hoc export", development, [](PackageExpectations& e) { e.profileUUID.clear(); },
                  {QStringLiteral("profile-kind")}, "描述文件类型为 Development"});

    int n = 0;
    for (const Case& c : cases) {
        PackageExpectations expected = expectations();
        c.expect(expected);
        const PackageReport report = IpaVerifier::verify(makeIpa(c.wanted, QStringLiteral("case%1.ipa").arg(++n)), expected);
        const QMap<QString, CheckVerdict> map = verdicts(report);
        QStringList failing;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it.value() == CheckVerdict::failure)
                failing << it.key();
        }
        QStringList expectedFailures = c.failing;
        expectedFailures.sort();
        EXPECT_EQ(failing, expectedFailures) << c.what << "\n" << qPrintable(describe(report));
        ASSERT_TRUE(report.firstFailure()) << c.what;
        EXPECT_TRUE(report.firstFailure()->text.contains(QString::fromUtf8(c.text)))
            << c.what << ": " << qPrintable(report.firstFailure()->text);
    }
}

TEST_F(IpaVerifierTest, ExpiryWarnsWithinThirtyDaysAndFailsOnceDue)
{
    IpaContents soon;
    soon.profile = QStringLiteral("soon");
    PackageExpectations expected = expectations();
    expected.profileUUID.clear();
    const QString ipa = makeIpa(soon);
    const PackageReport report = IpaVerifier::verify(ipa, expected);
    EXPECT_FALSE(report.failed()) << qPrintable(describe(report));
    EXPECT_EQ(verdicts(report).value(QStringLiteral("profile-expiry")), CheckVerdict::warning) << qPrintable(describe(report));

    // The same package verified after the profile's end: expired.
    const PackageReport later = IpaVerifier::verify(ipa, expected, QDateTime::currentDateTimeUtc().addDays(11));
    EXPECT_EQ(verdicts(later).value(QStringLiteral("profile-expiry")), CheckVerdict::failure);
    EXPECT_TRUE(later.firstFailure()->text.startsWith(QStringLiteral("描述文件已过期（到期时间："))) << qPrintable(later.firstFailure()->text);

    // A year-long profile is fine for 30 days more, then warns.
    const QString yearLong = makeIpa(IpaContents(), QStringLiteral("year.ipa"));
    EXPECT_EQ(verdicts(IpaVerifier::verify(yearLong, expectations())).value(QStringLiteral("profile-expiry")), CheckVerdict::ok);
    EXPECT_EQ(verdicts(IpaVerifier::verify(yearLong, expectations(), QDateTime::currentDateTimeUtc().addDays(350)))
                  .value(QStringLiteral("profile-expiry")),
              CheckVerdict::warning);
}

TEST_F(IpaVerifierTest, WildcardProfilesAndFatBinariesPass)
{
    IpaContents wanted;
    wanted.profile = QStringLiteral("wildcard");
    wanted.cpus = {test::kCpuArmV7, test::kCpuArm64};
    PackageExpectations expected = expectations();
    expected.profileUUID.clear();
    const PackageReport report = IpaVerifier::verify(makeIpa(wanted), expected);
    EXPECT_FALSE(report.failed()) << qPrintable(describe(report));
    EXPECT_EQ(report.signing.value(QStringLiteral("codeSignature")).toObject().value(QStringLiteral("architectures")).toArray(),
              (QJsonArray{QStringLiteral("armv7"), QStringLiteral("arm64")}));

    EXPECT_TRUE(IpaVerifier::bundleIDMatches(QStringLiteral("*"), QStringLiteral("com.a")));
    EXPECT_TRUE(IpaVerifier::bundleIDMatches(QStringLiteral("com.a.*"), QStringLiteral("com.a.b")));
    EXPECT_FALSE(IpaVerifier::bundleIDMatches(QStringLiteral("com.a.*"), QStringLiteral("com.a.")));
    EXPECT_FALSE(IpaVerifier::bundleIDMatches(QStringLiteral("com.a.*"), QStringLiteral("com.ab")));
    EXPECT_FALSE(IpaVerifier::bundleIDMatches(QStringLiteral("com.a"), QStringLiteral("com.a.b")));
}

TEST_F(IpaVerifierTest, WhatIsNoIpaIsAFailureNotACrash)
{
    const QString text = m_dir.path() + QStringLiteral("/notes.ipa");
    writeFile(text, "just some text, no archive");
    const PackageReport notZip = IpaVerifier::verify(text, std::nullopt);
    ASSERT_TRUE(notZip.firstFailure());
    EXPECT_EQ(notZip.firstFailure()->id, QStringLiteral("archive"));
    EXPECT_TRUE(notZip.firstFailure()->text.contains(QStringLiteral("不是有效的 zip 文件")));

    const PackageReport missing = IpaVerifier::verify(m_dir.path() + QStringLiteral("/gone.ipa"), std::nullopt);
    EXPECT_TRUE(missing.failed());

    // An APK handed to the IPA check has no Payload.
    const QString apk = m_dir.path() + QStringLiteral("/app.ipa");
    writeFile(m_dir.path() + QStringLiteral("/apk/AndroidManifest.xml"), "manifest");
    QProcess zip;
    zip.setWorkingDirectory(m_dir.path() + QStringLiteral("/apk"));
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-q"), apk, QStringLiteral("AndroidManifest.xml")});
    ASSERT_TRUE(zip.waitForFinished());
    const PackageReport noPayload = IpaVerifier::verify(apk, std::nullopt);
    ASSERT_TRUE(noPayload.firstFailure());
    EXPECT_EQ(noPayload.firstFailure()->id, QStringLiteral("payload"));
}

namespace {

struct VerifyRun {
    int exitCode = -1;
    QString out;
    QString err;
};

VerifyRun runVerify(const QStringList& arguments)
{
    QProcess process;
    process.start(test::binaryDir() + QStringLiteral("/corvane-cli"), QStringList{QStringLiteral("verify")} + arguments);
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "corvane-cli verify did not finish";
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

TEST_F(IpaVerifierTest, CliVerifyPrintsTheLinesAndExitsByTheVerdicts)
{
    const QString good = makeIpa(IpaContents(), QStringLiteral("Good.ipa"));
    IpaContents unsealed;
    unsealed.codeResources = false;
    const QString bad = makeIpa(unsealed, QStringLiteral("Unsealed.ipa"));
    // Named like no package: recognised by what it holds.
    const QString renamed = m_dir.path() + QStringLiteral("/Good.zip");
    ASSERT_TRUE(QFile::copy(good, renamed));

    const VerifyRun ok = runVerify({good, renamed});
    EXPECT_EQ(ok.exitCode, 0) << qPrintable(ok.out + ok.err);
    EXPECT_TRUE(ok.out.startsWith(QStringLiteral("校验安装包：Good.ipa\n✅ App：Payload/Demo.app\n"))) << qPrintable(ok.out);
    EXPECT_TRUE(ok.out.contains(QStringLiteral("\n\n校验安装包：Good.zip\n"))) << qPrintable(ok.out);
    EXPECT_FALSE(ok.out.contains(QStringLiteral("❌")));

    const VerifyRun failed = runVerify({QStringLiteral("--json"), good, bad});
    EXPECT_EQ(failed.exitCode, 1) << qPrintable(failed.out + failed.err);
    QJsonParseError parseError;
    const QJsonObject document = QJsonDocument::fromJson(failed.out.toUtf8(), &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << qPrintable(failed.out);
    EXPECT_TRUE(document.value(QStringLiteral("failed")).toBool());
    const QJsonArray packages = document.value(QStringLiteral("packages")).toArray();
    ASSERT_EQ(packages.size(), 2);
    EXPECT_FALSE(packages.at(0).toObject().value(QStringLiteral("failed")).toBool());
    EXPECT_TRUE(packages.at(1).toObject().value(QStringLiteral("failed")).toBool());
    EXPECT_EQ(packages.at(1).toObject().value(QStringLiteral("file")).toString(), bad);
    // The lines went to standard error.
    EXPECT_TRUE(failed.err.contains(QStringLiteral("❌ 缺少 _CodeSignature/CodeResources，App 未签名"))) << qPrintable(failed.err);

    writeFile(m_dir.path() + QStringLiteral("/notes.txt"), "text");
    const VerifyRun unknown = runVerify({m_dir.path() + QStringLiteral("/notes.txt")});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.out.contains(QStringLiteral("❌ 无法识别的安装包（应为 IPA、APK 或 AAB）"))) << qPrintable(unknown.out);

    EXPECT_EQ(runVerify({}).exitCode, 2);
    EXPECT_EQ(runVerify({QStringLiteral("--bogus"), good}).exitCode, 2);
}
