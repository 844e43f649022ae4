/*
 * Checks the messages, verdict and flags that checkIPAExportStructure returns for a generated
 * Xcode project and a folder of signing files. The fixture writes a cocos3 project with identifier
 * com.corvane.demo and creates a signing folder whose name shows up in the messages. check reads
 * the project afresh and passes it with that folder, the methods, the automatic flag and an
 * optional scheme. Tests copy standard profiles into the folder and add identities to a
 * FakeKeychain to move the verdict, then compare message lists assembled from the fixed lines and
 * profileLines.
 */
#include "ipa/IPAExportStructureCheck.h"
#include "project/Project.h"

#include "ipa/ProvisionProfile.h"
#include "ipa_support.h"
#include "support/XcodeFixtures.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

// Passing this scheme makes the check compare the project's identifier with the profiles'
// identifiers.
const QString kScheme = QStringLiteral("PuzzleGame");
const QString kProjectLine = QStringLiteral("✅ 已识别工程：PuzzleGame.xcodeproj");
const QString kNotSatisfied = QStringLiteral("⛔ 不满足导出 ipa 条件，请修复以上问题");
const QString kSatisfied = QStringLiteral("🎯 满足导出 ipa 条件，可执行");
const QList<ExportMethod> kBoth = {ExportMethod::adHoc, ExportMethod::appStore};

ProvisionProfile profileOf(const QString& key)
{
    return ProvisionProfileReader::loadProfile(StandardMaterials::get().file(key));
}

// The lines a passing profile adds for one method.
QStringList profileLines(const QString& methodLabel, const QString& key, const QString& fileName)
{
    // The four lines a passing profile adds, in order: its validation summary, then its file name,
    // team and identifier, each under the method label.
    const ProvisionProfile profile = profileOf(key);
    return {QStringLiteral("✅ ") + profile.validationSummary(),
            QStringLiteral("✅ ") + methodLabel + QStringLiteral(" 描述文件：") + fileName,
            QStringLiteral("✅ ") + methodLabel + QStringLiteral(" TeamID：") + profile.teamID,
            QStringLiteral("✅ ") + methodLabel + QStringLiteral(" BundleID：") + profile.bundleID};
}

class ExportCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a fresh project with identifier com.corvane.demo, the value the
        // identifier mismatch messages below name.
        XcodeProjectFixture(Engine::cocos3).bundleId(QStringLiteral("com.corvane.demo")).write(project.path());
        // The folder name contains a space and appears unchanged in the folder line.
        signing = signingDir.mkdir(QStringLiteral("Signing Folder"));
    }
    IPAExportStructureCheckResult check(const QList<ExportMethod>& methods, bool automatic = false,
                                        const std::optional<QString>& scheme = std::nullopt)
    {
        // The project is read again on every call, so files written between calls, such as
        // encrypted resources, are seen.
        return checkIPAExportStructure(ProjectReader::read(project.path()), signing, methods, automatic, scheme);
    }

    // The fixture is rebuilt for each test, so the keychain starts each test with no identities,
    // and identities added in one test do not carry over.
    FakeKeychain keychain;
    TempDir project;
    TempDir signingDir;
    QString signing;
};

TEST(ExportCheckProject, NoMethodIsTheOnlyLine)
{
    TempDir empty;
    // With no export method chosen, this is the only message, with no project line before it.
    const IPAExportStructureCheckResult result = checkIPAExportStructure(ProjectReader::read(empty.path()), std::nullopt, {}, false, std::nullopt);
    EXPECT_EQ(result.messages, QStringList{QStringLiteral("❌ 请至少选择一种导出类型")});
    EXPECT_FALSE(result.isValid);
    EXPECT_FALSE(result.hasInvalidSigningMaterials);
}

TEST(ExportCheckProject, MissingProjectGivesBothLinesAndStops)
{
    TempDir empty;
    // A directory ending in an upper-case .XCODEPROJ is not taken as a project.
    empty.write(QStringLiteral("Game.XCODEPROJ/x"), "x");
    const IPAExportStructureCheckResult result =
        checkIPAExportStructure(ProjectReader::read(empty.path()), empty.path(), {ExportMethod::adHoc}, false, kScheme);
    EXPECT_EQ(result.messages, (QStringList{QStringLiteral("❌ 工程目录选择错误：请将包含 .xcodeproj 的目录作为工程目录"),
                                            QStringLiteral("❌ 工程目录中未找到 .xcodeproj")}));
    EXPECT_FALSE(result.hasInvalidSigningMaterials);
    // A path that does not exist yields the same two lines.
    EXPECT_EQ(checkIPAExportStructure(ProjectReader::read(empty.file(QStringLiteral("missing"))), std::nullopt, {ExportMethod::adHoc}, false,
                                      std::nullopt)
                  .messages.size(),
              2);
}

TEST_F(ExportCheckTest, WaitsForSigningFiles)
{
    // Automatic signing with no signing folder waits rather than failing, and does not mark the
    // materials invalid.
    const IPAExportStructureCheckResult result = checkIPAExportStructure(ProjectReader::read(project.path()), std::nullopt, kBoth, true, kScheme);
    EXPECT_EQ(result.messages, (QStringList{kProjectLine, QStringLiteral("⌛ 等待准备签名文件")}));
    EXPECT_FALSE(result.isValid);
    EXPECT_FALSE(result.hasInvalidSigningMaterials);
}

TEST_F(ExportCheckTest, FolderWithoutProfiles)
{
    // Files ending in an upper-case .MOBILEPROVISION do not count as profiles, so the folder is
    // rejected despite holding a p12 and an ad hoc profile.
    copyStandard(signing, {{QStringLiteral("p12"), QStringLiteral("certificate.p12")},
                           {QStringLiteral("adhoc"), QStringLiteral("AD.MOBILEPROVISION")}});
    const IPAExportStructureCheckResult result = check(kBoth);
    EXPECT_EQ(result.messages,
              (QStringList{kProjectLine, QStringLiteral("❌ 证书目录选择错误：请将包含 .mobileprovision 的目录作为证书目录")}));
    EXPECT_TRUE(result.hasInvalidSigningMaterials);
}

TEST_F(ExportCheckTest, MissingAndExpiredProfiles)
{
    copyStandard(signing, {{QStringLiteral("development"), QStringLiteral("dev.mobileprovision")}});
    // A development profile does not serve ad hoc. The missing-profile line marks the materials
    // invalid, and profileValidationMessages stays empty.
    IPAExportStructureCheckResult result = check({ExportMethod::adHoc});
    EXPECT_EQ(result.messages, (QStringList{kProjectLine, QStringLiteral("✅ 已识别证书目录：Signing Folder"),
                                            QStringLiteral("❌ 缺少 AdHoc provisioning profile"), kNotSatisfied}));
    EXPECT_TRUE(result.hasInvalidSigningMaterials);
    EXPECT_TRUE(result.profileValidationMessages.isEmpty());

    // These files join the same folder, so dev.mobileprovision is still present.
    copyStandard(signing, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")},
                           {QStringLiteral("expired"), QStringLiteral("s.mobileprovision")}});
    // With automatic set, the prepared-files line replaces the folder line.
    result = check(kBoth, true);
    QStringList expected = {kProjectLine, QStringLiteral("✅ 已准备自动签名文件")};
    expected << profileLines(QStringLiteral("AdHoc"), QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision"));
    const ProvisionProfile expired = profileOf(QStringLiteral("expired"));
    expected << QStringLiteral("❌ AppStore 描述文件校验失败：AppStore 描述文件已过期（到期时间：") + expired.formattedExpirationDate()
                    + QStringLiteral("）：") + expired.name
             << kNotSatisfied;
    EXPECT_EQ(result.messages, expected);
    // Only the passing profile's summary line, expected[2], is collected; the expired profile's
    // failure line is not.
    EXPECT_EQ(result.profileValidationMessages, QStringList{expected[2]});
    EXPECT_TRUE(result.hasInvalidSigningMaterials);
}

TEST_F(ExportCheckTest, ProfilesForDifferentAppsOrAnotherProjectIdentifier)
{
    copyStandard(signing, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")},
                           {QStringLiteral("othbundle"), QStringLiteral("s.mobileprovision")}});
    // The ad hoc and App Store profiles carry different identifiers, so no single project
    // identifier can be chosen.
    IPAExportStructureCheckResult result = check(kBoth);
    EXPECT_EQ(result.messages.mid(result.messages.size() - 2),
              (QStringList{QStringLiteral("❌ 所选描述文件包名不一致，不能确定工程包名：com.corvane.demo、com.corvane.other"), kNotSatisfied}));
    EXPECT_TRUE(result.hasInvalidSigningMaterials);

    QFile::remove(signing + QStringLiteral("/a.mobileprovision"));
    // With the ad hoc profile gone and a scheme given, the remaining profile's identifier is
    // compared with the project's.
    result = check({ExportMethod::appStore}, false, kScheme);
    EXPECT_EQ(result.messages.mid(result.messages.size() - 2),
              (QStringList{QStringLiteral("❌ 工程包名 com.corvane.demo 与描述文件包名 com.corvane.other 不一致，请重新选择证书并确认更新"),
                           kNotSatisfied}));
    EXPECT_TRUE(result.hasInvalidSigningMaterials);

    // Without a scheme the project's identifier is not compared.
    keychain.addIdentity(StandardMaterials::get().distributionName);
    EXPECT_TRUE(check({ExportMethod::appStore}).isValid);

    // Encrypted resources made for another identifier stop the export.
    project.write(QStringLiteral("game_resources/com.corvane.demo.bin"), "x");
    result = check({ExportMethod::appStore});
    EXPECT_EQ(result.messages.mid(result.messages.size() - 2),
              (QStringList{QStringLiteral("❌ 当前资源加密包名为com.corvane.demo，描述文件包名为com.corvane.other，不一致，不能修改包名或继续导出，请先更新加密资源"),
                           kNotSatisfied}));
}

TEST_F(ExportCheckTest, WildcardProfileFailsTheIdentifierRule)
{
    copyStandard(signing, {{QStringLiteral("wildcard"), QStringLiteral("w.mobileprovision")}});
    const IPAExportStructureCheckResult result = check({ExportMethod::appStore});
    EXPECT_EQ(result.messages.mid(result.messages.size() - 2),
              (QStringList{QStringLiteral("❌ 描述文件必须使用明确的应用包名，不能将通配符或无效包名写入工程：*"), kNotSatisfied}));
}

TEST_F(ExportCheckTest, CertificatesDecideTheVerdict)
{
    copyStandard(signing, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")},
                           {QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")},
                           {QStringLiteral("development"), QStringLiteral("d.mobileprovision")}});
    // Index layout of valid: project line, folder line, ad hoc lines at 2 to 5, App Store lines at
    // 6 to 9. So valid[2] and valid[6] are the two summary lines.
    QStringList valid = {kProjectLine, QStringLiteral("✅ 已识别证书目录：Signing Folder")};
    valid << profileLines(QStringLiteral("AdHoc"), QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision"))
          << profileLines(QStringLiteral("AppStore"), QStringLiteral("appstore"), QStringLiteral("s.mobileprovision"));

    const QString noTeam = QStringLiteral("❌ 未检测到 TeamID=TEAM123456 的签名证书\n👉 请确认已导入 p12证书（请双击 .p12 文件导入钥匙串后，重试）");
    // An empty keychain gives one missing-team line per method, and missing certificates do not
    // mark the materials invalid.
    IPAExportStructureCheckResult result = check(kBoth, false, kScheme);
    EXPECT_EQ(result.messages, (valid + QStringList{noTeam, noTeam, kNotSatisfied}));
    EXPECT_FALSE(result.isValid);
    EXPECT_FALSE(result.hasInvalidSigningMaterials);
    EXPECT_EQ(result.profileValidationMessages, (QStringList{valid[2], valid[6]}));

    // A development identity matches the team but serves neither method.
    keychain.addIdentity(StandardMaterials::get().developmentName);
    result = check(kBoth, false, kScheme);
    EXPECT_EQ(result.messages.mid(valid.size()),
              (QStringList{QStringLiteral("❌ 缺少 ad-hoc 可用的签名证书\n👉 请确认已导入 Apple Distribution p12"),
                           QStringLiteral("❌ 缺少 app-store-connect 可用的签名证书\n👉 请确认已导入 Apple Distribution p12"),
                           kNotSatisfied}));

    // Adding a distribution identity alongside lets both methods pass.
    keychain.addIdentity(StandardMaterials::get().distributionName);
    result = check(kBoth, false, kScheme);
    const QString name = StandardMaterials::get().distributionName;
    EXPECT_EQ(result.messages, (valid + QStringList{QStringLiteral("✅ 已检测到 ad-hoc 证书：") + name,
                                                    QStringLiteral("✅ 已检测到 app-store-connect 证书：") + name, kSatisfied}));
    EXPECT_TRUE(result.isValid);
    EXPECT_FALSE(result.hasInvalidSigningMaterials);
}

TEST_F(ExportCheckTest, KeychainThatCannotBeAskedIsReportedPerMethod)
{
    copyStandard(signing, {{QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")},
                           {QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")}});
    // Pointing the security tool at a missing path makes the keychain query fail. The failure is
    // reported once per method and does not mark the materials invalid.
    ScopedSettings noSecurity([](Settings& s) { s.tools.setPath(Tool::security, QStringLiteral("/nonexistent/security")); });
    const IPAExportStructureCheckResult result = check(kBoth);
    ASSERT_GE(result.messages.size(), 3);
    const QStringList tail = result.messages.mid(result.messages.size() - 3);
    EXPECT_TRUE(tail[0].startsWith(QStringLiteral("❌ AdHoc 签名证书检查失败："))) << tail[0].toStdString();
    EXPECT_TRUE(tail[1].startsWith(QStringLiteral("❌ AppStore 签名证书检查失败："))) << tail[1].toStdString();
    EXPECT_EQ(tail[2], kNotSatisfied);
    EXPECT_FALSE(result.hasInvalidSigningMaterials);
}

} // namespace
