// corvane-cli's signing commands, end to end: the development backend over HTTPS, the `security`
// stand-in with its file keychain, generated signing materials and a generated Xcode project.
#include "ipa/ProvisionProfile.h"

#include "ipa_support.h"
#include "support/DevBackend.h"
#include "support/XcodeFixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Engine = XcodeProjectFixture::Engine;

namespace {

const QString kGame = QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d");
const QString kBundle = QStringLiteral("com.corvane.demo");
const QString kScheme = QStringLiteral("PuzzleGame");
const QString kSatisfied = QStringLiteral("🎯 满足导出 ipa 条件，可执行");
const QString kNotSatisfied = QStringLiteral("⛔ 不满足导出 ipa 条件，请修复以上问题");

struct CliRun {
    int exitCode = -1;
    QStringList lines;
    QString err;
};

// A sandbox for corvane-cli: its own home (keychain, profile folders), temporary folder and tools.
class SigningCli {
public:
    SigningCli()
    {
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("TMPDIR"), temp.path());
        env.insert(QStringLiteral("CORVANE_TOOL_SECURITY"), fakeSecurityPath());
        env.insert(QStringLiteral("CORVANE_FAKE_KEYCHAIN"), home.file(QStringLiteral("Library/Keychains/login.keychain-db")));
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        env.remove(QStringLiteral("CORVANE_CA_FILE"));
    }

    void useBackend(const DevBackend& backend, bool trustItsCertificate = true)
    {
        backend.addTo(env);
        if (trustItsCertificate)
            env.insert(QStringLiteral("CORVANE_CA_FILE"), backend.dataDir() + QStringLiteral("/tls/cert.pem"));
    }

    CliRun run(const QStringList& arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binaryDir() + QStringLiteral("/corvane-cli"), arguments);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "corvane-cli did not finish";
            return {};
        }
        CliRun result;
        result.exitCode = process.exitCode();
        for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (!line.isEmpty())
                result.lines << line;
        }
        result.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return result;
    }

    QStringList signingFolders() const
    {
        return QDir(temp.path()).entryList({QStringLiteral("Corvane-Signing-*")}, QDir::Dirs);
    }

    TempDir home;
    TempDir temp;
    QProcessEnvironment env;
};

// A generated Cocos project whose Info.plist names its bundle identifier literally (older templates).
QString writeProject(const TempDir& dir)
{
    XcodeProjectFixture fixture(Engine::cocos3);
    fixture.bundleId(kBundle).zeqId(kGame);
    fixture.write(dir.path());
    QByteArray plist = readFile(dir.file(QStringLiteral("Info.plist")));
    plist.replace("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>", kBundle.toUtf8().prepend("<string>").append("</string>"));
    writeFile(dir.file(QStringLiteral("Info.plist")), plist);
    return dir.path();
}

void serveStandardMaterials(DevBackend& backend)
{
    const StandardMaterials& materials = StandardMaterials::get();
    backend.putCdnFile(QStringLiteral("certs/certificate.p12"), readFile(materials.file(QStringLiteral("p12"))));
    backend.putCdnFile(QStringLiteral("certs/adhoc.mobileprovision"), readFile(materials.file(QStringLiteral("adhoc"))));
    backend.putCdnFile(QStringLiteral("certs/appstore.mobileprovision"), readFile(materials.file(QStringLiteral("appstore"))));
    const QJsonObject cert{{QStringLiteral("certDownloadUrl"), QStringLiteral("${BASE}/certs/certificate.p12")},
                           {QStringLiteral("certPassword"), QStringLiteral("secret-p12")}};
    QJsonObject adHoc = cert;
    adHoc.insert(QStringLiteral("downloadUrl"), QStringLiteral("${BASE}/certs/adhoc.mobileprovision"));
    QJsonObject appStore = cert;
    appStore.insert(QStringLiteral("downloadUrl"), QStringLiteral("${BASE}/certs/appstore.mobileprovision"));
    const QJsonObject answer{{QStringLiteral("code"), 200},
                             {QStringLiteral("result"), QJsonObject{{QStringLiteral("adHoc"), adHoc}, {QStringLiteral("appStore"), appStore}}}};
    backend.putCertAnswer(kGame, kBundle, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

QString valueOf(const QStringList& lines, const QString& key)
{
    for (const QString& line : lines) {
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return QString();
}

TEST(SigningCliEndToEnd, DownloadCheckInstallCheck)
{
    DevBackend backend(DevBackend::Options{.tls = true, .installSettings = false});
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    serveStandardMaterials(backend);
    TempDir projectDir;
    const QString project = writeProject(projectDir);
    SigningCli cli;

    // The backend's self-signed certificate is trusted only through CORVANE_CA_FILE.
    cli.useBackend(backend, false);
    const CliRun untrusted = cli.run({QStringLiteral("signing-download"), project});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_TRUE(untrusted.lines.isEmpty());
    EXPECT_TRUE(cli.signingFolders().isEmpty());

    cli.useBackend(backend);
    const CliRun download = cli.run({QStringLiteral("signing-download"), QStringLiteral("--scheme"), kScheme, project});
    ASSERT_EQ(download.exitCode, 0) << download.err.toStdString();
    const QString folder = valueOf(download.lines, QStringLiteral("folder"));
    EXPECT_EQ(download.lines, (QStringList{QStringLiteral("folder=") + folder,
                                           QStringLiteral("profile=AdHoc com.corvane.demo ad-hoc.mobileprovision"),
                                           QStringLiteral("profile=AppStore com.corvane.demo app-store-connect.mobileprovision")}));
    EXPECT_EQ(cli.signingFolders(), QStringList{QFileInfo(folder).fileName()});

    const QStringList checkArguments = {QStringLiteral("check"), QStringLiteral("--ipa"), QStringLiteral("--adhoc"),
                                        QStringLiteral("--appstore"), QStringLiteral("--downloaded"),
                                        QStringLiteral("--signing-dir"), folder, QStringLiteral("--scheme"), kScheme, project};
    const CliRun before = cli.run(checkArguments);
    EXPECT_EQ(before.exitCode, 1);
    ASSERT_EQ(before.lines.size(), 15);
    EXPECT_EQ(before.lines[1], QStringLiteral("✅ 已准备自动签名文件"));
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(before.lines[i].startsWith(QStringLiteral("✅ "))) << before.lines[i].toStdString();
    // Only the identity is missing (each failing line carries its hint on a second line).
    EXPECT_EQ(before.lines.mid(10), (QStringList{QStringLiteral("❌ 未检测到 TeamID=TEAM123456 的签名证书"),
                                                 QStringLiteral("👉 请确认已导入 p12证书（请双击 .p12 文件导入钥匙串后，重试）"),
                                                 QStringLiteral("❌ 未检测到 TeamID=TEAM123456 的签名证书"),
                                                 QStringLiteral("👉 请确认已导入 p12证书（请双击 .p12 文件导入钥匙串后，重试）"),
                                                 kNotSatisfied}));

    const CliRun install = cli.run({QStringLiteral("install-certificate"), folder});
    ASSERT_EQ(install.exitCode, 0) << install.err.toStdString();
    ASSERT_GE(install.lines.size(), 4);
    // As on a Mac: the grant without the keychain password waits and is stopped; installed all the same.
    EXPECT_TRUE(install.lines[install.lines.size() - 2].endsWith(QStringLiteral("钥匙串访问授权未完全自动完成，后续如系统弹出授权提示请允许")))
        << install.lines.join('\n').toStdString();
    EXPECT_TRUE(install.lines.last().endsWith(QStringLiteral("签名证书安装完成")));
    EXPECT_FALSE(install.lines.join(QLatin1Char('\n')).contains(QStringLiteral("secret-p12")));

    const CliRun identities = cli.run({QStringLiteral("identities")});
    EXPECT_EQ(identities.exitCode, 0);
    EXPECT_EQ(identities.lines, QStringList{QStringLiteral("TEAM123456\t") + StandardMaterials::get().distributionName});

    const CliRun after = cli.run(checkArguments);
    EXPECT_EQ(after.exitCode, 0) << after.lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(after.lines.isEmpty());
    EXPECT_EQ(after.lines.last(), kSatisfied);
    QDir(folder).removeRecursively();
}

TEST(SigningCliEndToEnd, HandPickedFolderRenamesTheApplication)
{
    TempDir projectDir;
    const QString project = writeProject(projectDir);
    TempDir signingDir;
    const QString renamed = QStringLiteral("com.corvane.renamed");
    makeSigningMaterials(signingDir.path(),
                         {{QStringLiteral("certificates"), false},
                          {QStringLiteral("profiles"), QJsonArray{profileEntry(QStringLiteral("a.mobileprovision"), QStringLiteral("adhoc"), renamed),
                                                                  profileEntry(QStringLiteral("s.mobileprovision"), QStringLiteral("appstore"), renamed)}}});
    SigningCli cli;

    const CliRun noType = cli.run({QStringLiteral("signing-plan"), QStringLiteral("--scheme"), kScheme, project, signingDir.path()});
    EXPECT_EQ(noType.exitCode, 1);
    EXPECT_EQ(noType.err, QStringLiteral("请先选择需要导出的类型，再选择证书目录"));

    const QStringList planArguments = {QStringLiteral("signing-plan"), QStringLiteral("--scheme"), kScheme, QStringLiteral("--adhoc"),
                                       QStringLiteral("--appstore"), project, signingDir.path()};
    const CliRun plan = cli.run(planArguments);
    EXPECT_EQ(plan.exitCode, 0) << plan.err.toStdString();
    EXPECT_EQ(plan.lines, (QStringList{QStringLiteral("current=com.corvane.demo"), QStringLiteral("proposed=") + renamed}));

    const QStringList checkArguments = {QStringLiteral("check"), QStringLiteral("--ipa"), QStringLiteral("--adhoc"),
                                        QStringLiteral("--appstore"), QStringLiteral("--signing-dir"), signingDir.path(),
                                        QStringLiteral("--scheme"), kScheme, project};
    const CliRun mismatch = cli.run(checkArguments);
    EXPECT_EQ(mismatch.exitCode, 1);
    EXPECT_TRUE(mismatch.lines.contains(QStringLiteral("❌ 工程包名 com.corvane.demo 与描述文件包名 com.corvane.renamed 不一致，请重新选择证书并确认更新")));

    const CliRun applied = cli.run(planArguments + QStringList{QStringLiteral("--apply")});
    EXPECT_EQ(applied.exitCode, 0) << applied.err.toStdString();
    EXPECT_EQ(applied.lines, (QStringList{QStringLiteral("current=com.corvane.demo"), QStringLiteral("proposed=") + renamed,
                                          QStringLiteral("current=") + renamed, QStringLiteral("proposed=") + renamed}));

    // Every configuration of the application target, and its Info.plist reference, carry the new identifier.
    const QString pbxproj = QString::fromUtf8(readFile(project + QStringLiteral("/PuzzleGame.xcodeproj/project.pbxproj")));
    EXPECT_EQ(pbxproj.count(QStringLiteral("PRODUCT_BUNDLE_IDENTIFIER = ") + renamed + QLatin1Char(';')), 2);
    EXPECT_FALSE(pbxproj.contains(kBundle + QLatin1Char(';')));
    EXPECT_TRUE(QString::fromUtf8(readFile(project + QStringLiteral("/Info.plist"))).contains(QStringLiteral("<string>$(PRODUCT_BUNDLE_IDENTIFIER)</string>")));

    ASSERT_EQ(cli.run({QStringLiteral("install-certificate"), signingDir.path()}).exitCode, 0);
    const CliRun passed = cli.run(checkArguments);
    EXPECT_EQ(passed.exitCode, 0) << passed.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(passed.lines.value(1), QStringLiteral("✅ 已识别证书目录：") + QFileInfo(signingDir.path()).fileName());
    EXPECT_EQ(passed.lines.last(), kSatisfied);
}

TEST(SigningCli, ProfileCommandPrintsFieldsAndJudgesExpiry)
{
    SigningCli cli;
    const StandardMaterials& materials = StandardMaterials::get();
    const ProvisionProfile adHoc = ProvisionProfileReader::loadProfile(materials.file(QStringLiteral("adhoc")));
    const CliRun valid = cli.run({QStringLiteral("profile"), materials.file(QStringLiteral("adhoc"))});
    EXPECT_EQ(valid.exitCode, 0);
    EXPECT_EQ(valid.lines, (QStringList{QStringLiteral("uuid=") + adHoc.uuid, QStringLiteral("name=") + adHoc.name,
                                        QStringLiteral("teamID=TEAM123456"), QStringLiteral("bundleID=com.corvane.demo"),
                                        QStringLiteral("type=AdHoc"), QStringLiteral("certificate=Apple Distribution"),
                                        QStringLiteral("expires=") + adHoc.formattedExpirationDate()}));

    const CliRun expired = cli.run({QStringLiteral("profile"), materials.file(QStringLiteral("expired"))});
    EXPECT_EQ(expired.exitCode, 1);
    EXPECT_EQ(expired.lines.size(), 7);
    EXPECT_EQ(expired.lines.value(4), QStringLiteral("type=AppStore"));
    EXPECT_TRUE(expired.err.startsWith(QStringLiteral("AppStore 描述文件已过期（到期时间："))) << expired.err.toStdString();

    const CliRun broken = cli.run({QStringLiteral("profile"), materials.file(QStringLiteral("broken"))});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_TRUE(broken.lines.isEmpty());
    EXPECT_FALSE(broken.err.isEmpty());

    EXPECT_EQ(cli.run({QStringLiteral("profile")}).exitCode, 2);
    EXPECT_EQ(cli.run({QStringLiteral("profile"), QStringLiteral("--bogus"), QStringLiteral("x")}).exitCode, 2);
}

TEST(SigningCli, IdentitiesAndChecksWithoutAKeychain)
{
    SigningCli cli;
    cli.env.insert(QStringLiteral("CORVANE_TOOL_SECURITY"), QStringLiteral("/nonexistent/security"));
    const CliRun identities = cli.run({QStringLiteral("identities")});
    EXPECT_EQ(identities.exitCode, 1);
    EXPECT_FALSE(identities.err.isEmpty());

    TempDir projectDir;
    const QString project = writeProject(projectDir);
    const CliRun noType = cli.run({QStringLiteral("check"), QStringLiteral("--ipa"), project});
    EXPECT_EQ(noType.exitCode, 1);
    EXPECT_EQ(noType.lines, QStringList{QStringLiteral("❌ 请至少选择一种导出类型")});
    const CliRun waiting = cli.run({QStringLiteral("check"), QStringLiteral("--ipa"), QStringLiteral("--appstore"), project});
    EXPECT_EQ(waiting.lines, (QStringList{QStringLiteral("✅ 已识别工程：PuzzleGame.xcodeproj"), QStringLiteral("⌛ 等待准备签名文件")}));
    EXPECT_EQ(cli.run({QStringLiteral("check"), QStringLiteral("--adhoc"), project}).exitCode, 2);
    EXPECT_EQ(cli.run({QStringLiteral("check"), QStringLiteral("--ipa"), QStringLiteral("--cocos"), project}).exitCode, 2);
}

TEST(SigningCli, FailedDownloadLeavesNoFolder)
{
    DevBackend backend(DevBackend::Options{.tls = true, .installSettings = false});
    ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
    serveStandardMaterials(backend);
    backend.setFault(QStringLiteral("/certs/appstore.mobileprovision"), {.status = 500, .body = QByteArray(R"({"msg":"CDN 维护中"})")});
    TempDir projectDir;
    const QString project = writeProject(projectDir);
    SigningCli cli;
    cli.useBackend(backend);

    const CliRun failed = cli.run({QStringLiteral("signing-download"), QStringLiteral("--appstore"), project});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, QStringLiteral("CDN 维护中"));
    EXPECT_TRUE(failed.lines.isEmpty());
    EXPECT_TRUE(cli.signingFolders().isEmpty());

    // With AdHoc chosen, the App Store profile is only optional.
    const CliRun partial = cli.run({QStringLiteral("signing-download"), QStringLiteral("--adhoc"), project});
    EXPECT_EQ(partial.exitCode, 0) << partial.err.toStdString();
    EXPECT_EQ(partial.lines.mid(1), (QStringList{QStringLiteral("profile=AdHoc com.corvane.demo ad-hoc.mobileprovision"),
                                                 QStringLiteral("unavailable=app-store-connect: CDN 维护中")}));
    QDir(valueOf(partial.lines, QStringLiteral("folder"))).removeRecursively();

    cli.env.insert(QStringLiteral("CORVANE_CA_FILE"), projectDir.file(QStringLiteral("missing.pem")));
    const CliRun badCa = cli.run({QStringLiteral("signing-download"), project});
    EXPECT_EQ(badCa.exitCode, 1);
    EXPECT_TRUE(badCa.err.contains(QStringLiteral("CORVANE_CA_FILE"))) << badCa.err.toStdString();
}

} // namespace
