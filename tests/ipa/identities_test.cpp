#include "ipa/CodeSignIdentity.h"

#include "core/ScriptRunner.h"
#include "ipa/ProvisionProfile.h"
#include "ipa_support.h"

#include <QElapsedTimer>
#include <algorithm>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

template <typename Body>
QString errorOf(Body body)
{
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    }
    return QString();
}

const QString kTeam = QStringLiteral("TEAM123456");

// ---- listing lines

struct ListingCase {
    const char* name;
    const char* line;
    bool parsed;
    const char* identityName;
    const char* teamID;
    bool distribution;
    bool development;
};

class IdentityListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(IdentityListing, LineGivesIdentity)
{
    const ListingCase& c = GetParam();
    const QList<CodeSignIdentity> identities = parseIdentities(QString::fromUtf8(c.line));
    ASSERT_EQ(identities.size(), c.parsed ? 1 : 0);
    if (!c.parsed)
        return;
    EXPECT_EQ(identities.first().name, QString::fromUtf8(c.identityName));
    EXPECT_EQ(identities.first().teamID, QString::fromUtf8(c.teamID));
    EXPECT_EQ(identities.first().isDistribution, c.distribution);
    EXPECT_EQ(identities.first().isDevelopment, c.development);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IdentityListing,
    ::testing::Values(
        ListingCase{"Distribution", "  1) 3F2A00112233445566778899AABBCCDDEEFF0011 \"Apple Distribution: Example Studio (ABCDE12345)\"",
                    true, "Apple Distribution: Example Studio (ABCDE12345)", "ABCDE12345", true, false},
        ListingCase{"Development", "  2) 00 \"Apple Development: Jane (ABC123XYZ9)\"", true,
                    "Apple Development: Jane (ABC123XYZ9)", "ABC123XYZ9", false, true},
        // The older development kind counts as development.
        ListingCase{"IPhoneDeveloperIsDevelopment", "  3) 00 \"iPhone Developer: Old (T1)\"", true, "iPhone Developer: Old (T1)", "T1",
                    false, true},
        // The team is the last group closing the name, not everything between the outer parentheses.
        ListingCase{"NameWithOwnParenthesesKeepsTheLastGroup", "  4) 00 \"Apple Distribution: Studio (Beta) (TEAM1)\"", true,
                    "Apple Distribution: Studio (Beta) (TEAM1)", "TEAM1", true, false},
        ListingCase{"QuotesInsideTheNameStretchToTheLastQuote", "  5) 00 \"Apple Distribution: \"Q\" Studio (T2)\"", true,
                    "Apple Distribution: \"Q\" Studio (T2)", "T2", true, false},
        // Anything after the name marks an identity macOS lists but cannot sign with.
        ListingCase{"TextAfterTheNameIsNoIdentity", "  5) 00 \"Apple Distribution: Q Studio (T2)\" extra", false, "", "", false, false},
        ListingCase{"ParenthesesOutsideTheQuotesAreNoTeam", "  6) 00 \"Apple Distribution: X\" (T3)", false, "", "", false, false},
        ListingCase{"Revoked", "  6) 00 \"Apple Distribution: X (T3)\" (CSSMERR_TP_CERT_REVOKED)", false, "", "", false, false},
        ListingCase{"NoQuotes", "  7) 00 Apple Distribution: X (T4)", false, "", "", false, false},
        ListingCase{"OneQuoteOnly", "  8) 00 \"Apple Distribution: X (T5)", false, "", "", false, false},
        ListingCase{"NoParentheses", "  9) 00 \"Apple Distribution: X\"", false, "", "", false, false},
        ListingCase{"SummaryLine", "     2 valid identities found", false, "", "", false, false}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

TEST(IdentityListingOrder, KeepsListingOrderAndSkipsOtherLines)
{
    const QList<CodeSignIdentity> identities = parseIdentities(QStringLiteral(
        "  1) AA \"Apple Development: B (T)\"\n  2) BB \"Apple Distribution: A (T)\"\n     2 valid identities found\n"));
    ASSERT_EQ(identities.size(), 2);
    EXPECT_EQ(identities[0].name, QStringLiteral("Apple Development: B (T)"));
    EXPECT_EQ(identities[1].name, QStringLiteral("Apple Distribution: A (T)"));
}

// What `security find-identity -v -p codesigning` printed on real Macs (tests/fixtures/tool-output).
struct RecordedListing {
    const char* sample;
    QList<CodeSignIdentity> identities;
};

class RecordedIdentityListing : public ::testing::TestWithParam<RecordedListing> {};

TEST_P(RecordedIdentityListing, GivesTheValidIdentitiesWithTheirTeams)
{
    const RecordedListing& c = GetParam();
    // Replayed through the `security` stand-in, as the application runs it.
    FakeKeychain keychain;
    ScopedEnv replay("CORVANE_FAKE_SECURITY_IDENTITIES", QByteArray(c.sample));
    EXPECT_EQ(listIdentities(), c.identities);
}

CodeSignIdentity identity(const char* name, const char* team, bool distribution, bool development)
{
    return {QString::fromUtf8(name), QString::fromUtf8(team), distribution, development};
}

INSTANTIATE_TEST_SUITE_P(
    Samples, RecordedIdentityListing,
    ::testing::Values(
        RecordedListing{"several", {identity("iPhone Developer: Dave Lee (9FBWYY4H42)", "9FBWYY4H42", false, true)}},
        RecordedListing{"bracketed-company",
                        {identity("Apple Development: Tencent Technology (Shenzhen) Company Limited (88L2Q4487U)", "88L2Q4487U", false, true),
                         identity("Apple Distribution: Tencent Technology (Shenzhen) Company Limited (88L2Q4487U)", "88L2Q4487U", true, false)}},
        RecordedListing{"iphone-ios-names",
                        {identity("iPhone Distribution: 3 Sided Cube Design Ltd (25H7BM6YWK)", "25H7BM6YWK", true, false),
                         identity("iOS Development: Jane Appleseed (ABC123XYZ9)", "ABC123XYZ9", false, true),
                         identity("iPhone Developer: Bob (XXXXX12345)", "XXXXX12345", false, true)}},
        RecordedListing{"revoked-expired", {identity("iPhone Developer: Bob (XXXXX12345)", "XXXXX12345", false, true)}},
        RecordedListing{"none", {}}),
    [](const ::testing::TestParamInfo<RecordedListing>& info) {
        std::string name = info.param.sample;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// A studio whose company name has brackets of its own has its certificate: no install prompt, and
// the check finds it for both methods.
TEST(IdentityCheck, BracketedCompanyNameFindsItsTeam)
{
    FakeKeychain keychain;
    ScopedEnv replay("CORVANE_FAKE_SECURITY_IDENTITIES", QByteArray("bracketed-company"));
    const SigningIdentityCheck check = checkSigningIdentities(QStringLiteral("88L2Q4487U"), {ExportMethod::adHoc, ExportMethod::appStore});
    EXPECT_TRUE(check.ok) << check.messages.join('\n').toStdString();
    EXPECT_EQ(check.messages.first(),
              QStringLiteral("✅ 已检测到 ad-hoc 证书：Apple Distribution: Tencent Technology (Shenzhen) Company Limited (88L2Q4487U)"));
}

// A revoked or expired identity of the team is no identity: the check asks for a certificate.
TEST(IdentityCheck, RevokedAndExpiredIdentitiesDoNotCount)
{
    FakeKeychain keychain;
    keychain.addIdentity(QStringLiteral("Apple Distribution: Test Studio (TEAM123456)"), QStringLiteral("CSSMERR_TP_CERT_REVOKED"));
    keychain.addIdentity(QStringLiteral("iPhone Distribution: Test Studio (TEAM123456)"), QStringLiteral("CSSMERR_TP_CERT_EXPIRED"));
    EXPECT_FALSE(checkSigningIdentities(kTeam, {ExportMethod::adHoc}).ok);
    keychain.addIdentity(QStringLiteral("iPhone Distribution: Test Studio (TEAM123456)"));
    const SigningIdentityCheck check = checkSigningIdentities(kTeam, {ExportMethod::adHoc});
    EXPECT_TRUE(check.ok);
    EXPECT_EQ(check.messages, QStringList{QStringLiteral("✅ 已检测到 ad-hoc 证书：iPhone Distribution: Test Studio (TEAM123456)")});
}

TEST(IdentityListingRunner, SecurityThatCannotStartIsTheRunnersError)
{
    ScopedSettings settings([](Settings& s) { s.tools.setPath(Tool::security, QStringLiteral("/nonexistent/security")); });
    EXPECT_THROW(listIdentities(), SystemError);
    EXPECT_THROW(checkSigningIdentities(kTeam, {ExportMethod::adHoc}), SystemError);
}

// ---- team check

TEST(IdentityCheck, LinesForEveryKeychainState)
{
    FakeKeychain keychain;
    const QList<ExportMethod> both = {ExportMethod::adHoc, ExportMethod::appStore};
    const QString noTeam = QStringLiteral("❌ 未检测到 TeamID=TEAM123456 的签名证书\n👉 请确认已导入 p12证书（请双击 .p12 文件导入钥匙串后，重试）");

    SigningIdentityCheck empty = checkSigningIdentities(kTeam, both);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.messages, QStringList{noTeam});

    keychain.addIdentity(QStringLiteral("Apple Distribution: Someone Else (OTHER98765)"));
    EXPECT_EQ(checkSigningIdentities(kTeam, both).messages, QStringList{noTeam});

    keychain.addIdentity(QStringLiteral("Apple Development: Test Studio (TEAM123456)"));
    const SigningIdentityCheck developmentOnly = checkSigningIdentities(kTeam, both);
    EXPECT_FALSE(developmentOnly.ok);
    EXPECT_EQ(developmentOnly.messages,
              (QStringList{QStringLiteral("❌ 缺少 ad-hoc 可用的签名证书\n👉 请确认已导入 Apple Distribution p12"),
                           QStringLiteral("❌ 缺少 app-store-connect 可用的签名证书\n👉 请确认已导入 Apple Distribution p12")}));
    const SigningIdentityCheck noMethods = checkSigningIdentities(kTeam, {});
    EXPECT_TRUE(noMethods.ok);
    EXPECT_TRUE(noMethods.messages.isEmpty());

    keychain.addIdentity(QStringLiteral("Apple Distribution: Test Studio (TEAM123456)"));
    const SigningIdentityCheck ready = checkSigningIdentities(kTeam, both);
    EXPECT_TRUE(ready.ok);
    EXPECT_EQ(ready.messages,
              (QStringList{QStringLiteral("✅ 已检测到 ad-hoc 证书：Apple Distribution: Test Studio (TEAM123456)"),
                           QStringLiteral("✅ 已检测到 app-store-connect 证书：Apple Distribution: Test Studio (TEAM123456)")}));
}

// ---- install decision

TEST(IdentityInstallNeed, OnlyValidProfilesOfTheChosenMethodsAskForACertificate)
{
    FakeKeychain keychain;
    TempDir dir;
    const QString expiredOnly = dir.mkdir(QStringLiteral("expired"));
    copyStandard(expiredOnly, {{QStringLiteral("expired"), QStringLiteral("store.mobileprovision")},
                               {QStringLiteral("broken"), QStringLiteral("broken.mobileprovision")}});
    EXPECT_FALSE(needsCertificateInstall(expiredOnly, {ExportMethod::adHoc, ExportMethod::appStore}));

    const QString adHoc = dir.mkdir(QStringLiteral("adhoc"));
    copyStandard(adHoc, {{QStringLiteral("adhoc"), QStringLiteral("ad-hoc.mobileprovision")}});
    EXPECT_FALSE(needsCertificateInstall(adHoc, {ExportMethod::appStore}));
    EXPECT_TRUE(needsCertificateInstall(adHoc, {ExportMethod::adHoc}));

    keychain.addIdentity(QStringLiteral("Apple Development: Test Studio (TEAM123456)"));
    EXPECT_TRUE(needsCertificateInstall(adHoc, {ExportMethod::adHoc}));
    keychain.addIdentity(QStringLiteral("Apple Distribution: Test Studio (TEAM123456)"));
    EXPECT_FALSE(needsCertificateInstall(adHoc, {ExportMethod::adHoc}));

    copyStandard(adHoc, {{QStringLiteral("otherteam"), QStringLiteral("other.mobileprovision")}});
    EXPECT_TRUE(needsCertificateInstall(adHoc, {ExportMethod::adHoc}));

    EXPECT_THROW(needsCertificateInstall(dir.file(QStringLiteral("missing")), {ExportMethod::adHoc}), SystemError);
}

// ---- installing

TEST(CertificateInstall, RequiresExactlyOneP12AndOneTxt)
{
    TempDir dir;
    Logger logger;
    EXPECT_EQ(errorOf([&] { requireSingleFile(dir.path(), QStringLiteral("p12")); }),
              QStringLiteral("证书目录中需要且仅允许存在 1 个 .p12 文件"));
    dir.write(QStringLiteral("a.p12"), "x");
    dir.write(QStringLiteral("a.txt"), "one");
    dir.write(QStringLiteral("b.txt"), "two");
    dir.write(QStringLiteral("c.TXT"), "three");
    EXPECT_EQ(requireSingleFile(dir.path(), QStringLiteral("p12")), dir.file(QStringLiteral("a.p12")));
    EXPECT_EQ(errorOf([&] { SigningCertificateInstaller::install(dir.path(), logger); }),
              QStringLiteral("证书目录中需要且仅允许存在 1 个 .txt 文件"));
    EXPECT_TRUE(logMessages(logger).isEmpty());
}

class CertificateInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir.mkdir(QStringLiteral("signing"));
        copyStandard(folder, {{QStringLiteral("p12"), QStringLiteral("certificate.p12")},
                              {QStringLiteral("password"), QStringLiteral("password.txt")},
                              {QStringLiteral("adhoc"), QStringLiteral("ad-hoc.mobileprovision")}});
    }
    QStringList securityCalls() const
    {
        QStringList calls;
        for (const QByteArray& line : readFile(callLog).split('\n')) {
            if (!line.isEmpty())
                calls << QString::fromUtf8(line);
        }
        return calls;
    }

    FakeKeychain keychain;
    TempDir dir;
    QString folder;
    QString callLog = dir.file(QStringLiteral("security-calls.jsonl"));
    ScopedEnv logEnv{"CORVANE_FAKE_SECURITY_LOG", callLog.toUtf8()};
};

TEST_F(CertificateInstallTest, ImportsGrantsAndLogsInOrder)
{
    // The grant answered at once (as with a password given): the case "ok".
    ScopedEnv granted("CORVANE_FAKE_SECURITY_PARTITION", QByteArray("ok"));
    Logger logger;
    EXPECT_TRUE(SigningCertificateInstaller::install(folder, logger));
    EXPECT_EQ(keychain.identityNames(), QStringList{StandardMaterials::get().distributionName});
    EXPECT_EQ(logMessages(logger), (QStringList{QStringLiteral("检测到本机未安装签名证书，即将自动安装"),
                                                QStringLiteral("开始导入证书：certificate.p12"),
                                                QStringLiteral("已完成钥匙串访问授权"),
                                                QStringLiteral("签名证书安装完成")}));
    const QStringList calls = securityCalls();
    ASSERT_EQ(calls.size(), 2);
    const QString keychainPath = SigningCertificateInstaller::keychainPath(keychain.home());
    EXPECT_EQ(QJsonDocument::fromJson(calls[0].toUtf8()).toVariant().toStringList(),
              (QStringList{QStringLiteral("import"), folder + QStringLiteral("/certificate.p12"), QStringLiteral("-k"), keychainPath,
                           QStringLiteral("-P"), QStringLiteral("<password>"), QStringLiteral("-T"), QStringLiteral("/usr/bin/codesign"),
                           QStringLiteral("-T"), QStringLiteral("/usr/bin/security")}));
    EXPECT_EQ(QJsonDocument::fromJson(calls[1].toUtf8()).toVariant().toStringList(),
              (QStringList{QStringLiteral("set-key-partition-list"), QStringLiteral("-S"), QStringLiteral("apple-tool:,apple:"),
                           QStringLiteral("-s"), keychainPath}));
    EXPECT_FALSE(needsCertificateInstall(folder, {ExportMethod::adHoc}));
}

TEST_F(CertificateInstallTest, LegacyEncryptedP12IsImported)
{
    copyStandard(folder, {{QStringLiteral("legacyP12"), QStringLiteral("certificate.p12")}});
    ScopedEnv granted("CORVANE_FAKE_SECURITY_PARTITION", QByteArray("ok"));
    Logger logger;
    EXPECT_TRUE(SigningCertificateInstaller::install(folder, logger));
    EXPECT_EQ(keychain.identityNames().size(), 1);
}

TEST_F(CertificateInstallTest, BlankPasswordStopsBeforeAnythingRuns)
{
    writeFile(folder + QStringLiteral("/password.txt"), " \t\r\n  \n");
    Logger logger;
    EXPECT_EQ(errorOf([&] { SigningCertificateInstaller::install(folder, logger); }), QStringLiteral("证书密码文件为空"));
    EXPECT_TRUE(securityCalls().isEmpty());
    EXPECT_TRUE(logMessages(logger).isEmpty());
}

TEST_F(CertificateInstallTest, WrongPasswordIsSecuritysFailureWithoutThePassword)
{
    const QString wrong = QStringLiteral("Wr0ng-Secret-Value");
    writeFile(folder + QStringLiteral("/password.txt"), wrong.toUtf8() + "\n");
    Logger logger;
    try {
        SigningCertificateInstaller::install(folder, logger);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.kind(), ShellError::Kind::commandFailed);
        EXPECT_NE(error.code(), 0);
        EXPECT_FALSE(error.description().contains(wrong));
    }
    EXPECT_TRUE(keychain.identityNames().isEmpty());
    EXPECT_EQ(securityCalls().size(), 1);
    for (const QString& message : logMessages(logger))
        EXPECT_FALSE(message.contains(wrong));
}

TEST_F(CertificateInstallTest, PartitionListThatWaitsIsStoppedAfterThreeSeconds)
{
    ScopedEnv hang("CORVANE_FAKE_SECURITY_PARTITION", QByteArray("hang"));
    Logger logger;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SigningCertificateInstaller::install(folder, logger));
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 8000);
    const QStringList messages = logMessages(logger);
    ASSERT_GE(messages.size(), 2);
    EXPECT_EQ(messages[messages.size() - 2], QStringLiteral("钥匙串访问授权未完全自动完成，后续如系统弹出授权提示请允许"));
    EXPECT_EQ(messages.last(), QStringLiteral("签名证书安装完成"));
    EXPECT_EQ(keychain.identityNames().size(), 1);
}

// On a real Mac the grant without -k asks for the keychain password: the default stand-in waits
// like it, the grant is stopped after three seconds and the installation is complete all the same.
TEST_F(CertificateInstallTest, PartitionListAskingForThePasswordIsTheNormalPath)
{
    Logger logger;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(SigningCertificateInstaller::install(folder, logger));
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_LT(clock.elapsed(), 8000);
    EXPECT_EQ(logMessages(logger), (QStringList{QStringLiteral("检测到本机未安装签名证书，即将自动安装"),
                                                QStringLiteral("开始导入证书：certificate.p12"),
                                                QStringLiteral("钥匙串访问授权未完全自动完成，后续如系统弹出授权提示请允许"),
                                                QStringLiteral("签名证书安装完成")}));
    EXPECT_EQ(keychain.identityNames().size(), 1);
}

// `security import` of an identity the keychain holds already exits 1 with "…already exists in
// the keychain.": the certificate is installed, which is what the installation is for.
TEST_F(CertificateInstallTest, IdentityAlreadyInTheKeychainIsInstalled)
{
    ScopedEnv granted("CORVANE_FAKE_SECURITY_PARTITION", QByteArray("ok"));
    Logger first;
    EXPECT_TRUE(SigningCertificateInstaller::install(folder, first));
    Logger second;
    EXPECT_TRUE(SigningCertificateInstaller::install(folder, second));
    EXPECT_EQ(logMessages(second), (QStringList{QStringLiteral("检测到本机未安装签名证书，即将自动安装"),
                                                QStringLiteral("开始导入证书：certificate.p12"),
                                                QStringLiteral("钥匙串中已有该证书，按已安装处理：certificate.p12"),
                                                QStringLiteral("已完成钥匙串访问授权"),
                                                QStringLiteral("签名证书安装完成")}));
    EXPECT_EQ(keychain.identityNames().size(), 1);
    // Other refusals of the keychain still fail.
    writeFile(folder + QStringLiteral("/password.txt"), "wrong");
    Logger third;
    EXPECT_THROW(SigningCertificateInstaller::install(folder, third), ShellError);
}

TEST_F(CertificateInstallTest, FailingPartitionListIsNotGrantedButInstalled)
{
    ScopedEnv fail("CORVANE_FAKE_SECURITY_PARTITION", QByteArray("fail"));
    Logger logger;
    EXPECT_FALSE(SigningCertificateInstaller::install(folder, logger));
    EXPECT_EQ(logMessages(logger).last(), QStringLiteral("签名证书安装完成"));
}

} // namespace
