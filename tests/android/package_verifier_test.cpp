// The APK / AAB verification: packages signed by the real tools at test time, checked against
// what the export was given, with apksigner of an SDK's build-tools run where there is one.
#include "android/AndroidPackageVerifier.h"
#include "android/ApkSignatures.h"
#include "support/AndroidPackages.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// The check of `id`, or an empty one (verdict ok, no text) when the report has none.
PackageCheck check(const PackageReport& report, const QString& id)
{
    // Linear scan that returns the first check whose id matches, so a later check with the same id
    // is never seen.
    for (const PackageCheck& c : report.checks)
        if (c.id == id)
            return c;
    // Returning a value rather than a pointer lets callers chain .line() or .verdict without a
    // null test; a missing check then shows up as a mismatched assertion instead of a crash.
    return {};
}

// Used where absence itself is what a test expects, because check() cannot tell a missing check
// from an empty ok one.
bool hasCheck(const PackageReport& report, const QString& id)
{
    for (const PackageCheck& c : report.checks)
        if (c.id == id)
            return true;
    return false;
}

// All report lines joined by newlines, streamed after an EXPECT so that a failed assertion prints
// the whole report.
std::string describe(const PackageReport& report)
{
    return report.lines().join(QLatin1Char('\n')).toStdString();
}

// The expectations an export would pass in: version is compared with the manifest's versionName
// and build with its versionCode. For example, a manifest with versionCode 44 against the default
// build of 45 gives the failure text naming 44 and 45.
PackageExpectations given(const QString& versionName = QStringLiteral("1.2.3"), const QString& versionCode = QStringLiteral("45"))
{
    PackageExpectations expectations;
    expectations.version = versionName;
    expectations.build = versionCode;
    return expectations;
}

// Fixture that gives each test a release keystore, that keystore's certificate digest and a
// temporary SDK tree. SetUp skips the test when the signing tools are absent.
class PackageVerifier : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: everything below needs the signing tools, including the keystore and
        // the apksigner lookup.
        CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS();
        keystore = releaseKeystore();
        // The certificate's SHA-256 in colon-separated hex, which is the form the
        // signer-certificate check line prints.
        certificate = colonHex(keystoreCertificateSha256(keystore));
        // An SDK whose build-tools hold the real apksigner (Debian's), as Android Studio installs it.
        sdk = dir.mkdir(QStringLiteral("sdk"));
        // The older build-tools directory stays empty, so the apksigner path in the JSON report
        // shows which directory the lookup picked.
        makeDir(sdk + QStringLiteral("/build-tools/30.0.3"));
        makeDir(sdk + QStringLiteral("/build-tools/34.0.0"));
        // Links the real apksigner into the newer directory. The JSON assertion later expects
        // exactly this link path, not the tool's own location.
        QFile::link(AndroidSigningTools::find().apksigner, sdk + QStringLiteral("/build-tools/34.0.0/apksigner"));
        // withSdk points at that tree, while withoutSdk has an empty root. With no root, no
        // apksigner is looked for and reports carry no apksigner check.
        withSdk.sdkRoot = sdk;
        withoutSdk.sdkRoot = QString();
    }

    TempDir dir;
    QString keystore;
    QString certificate;
    QString sdk;
    AndroidVerifyOptions withSdk;
    AndroidVerifyOptions withoutSdk;
};

} // namespace

// Parses recorded output only, so this test needs no SDK and no fixture skip.
TEST(ApksignerOutput, VerdictAndDigestsFromWhatItPrints)
{
    // What apksigner 31 printed for the packages of these tests (signed, then unsigned).
    const QString signedOutput = QStringLiteral(
        "Signer #1 certificate DN: CN=Zeq Games Release, O=Zeq Games, C=CN\n"
        "Signer #1 certificate SHA-256 digest: 868282c7c183d903e44ecb609a826e1deb400b65f8325465d43d5635295ee2c0\n"
        "Signer #1 certificate SHA-1 digest: 08099983728ca86ba110924856f847dbd002928e\n"
        "Signer #1 certificate MD5 digest: 5b84cc888c1a5fa404cc43ff98f194f8\n");
    // Exit 0 with signer lines counts as verified. The hex of each SHA-256 digest line is
    // collected into the list, and the SHA-1 and MD5 lines are not taken.
    const ApksignerVerdict ok = parseApksignerOutput(0, signedOutput);
    EXPECT_TRUE(ok.verified);
    EXPECT_EQ(ok.certificateSha256, QStringList{QStringLiteral("868282c7c183d903e44ecb609a826e1deb400b65f8325465d43d5635295ee2c0")});
    EXPECT_TRUE(ok.message.isEmpty());

    // On failure the message is the first line after the DOES NOT VERIFY marker, without its
    // newline.
    const ApksignerVerdict unsignedApk = parseApksignerOutput(1, QStringLiteral("DOES NOT VERIFY\nERROR: Missing META-INF/MANIFEST.MF\n"));
    EXPECT_FALSE(unsignedApk.verified);
    EXPECT_EQ(unsignedApk.message, QStringLiteral("ERROR: Missing META-INF/MANIFEST.MF"));
    // Exit 0 alone is not enough: the printed marker still makes the verdict unverified.
    EXPECT_FALSE(parseApksignerOutput(0, QStringLiteral("DOES NOT VERIFY\n")).verified);
    // With no output, the message falls back to the exit code, so exit 3 gives "exit 3".
    EXPECT_EQ(parseApksignerOutput(3, QString()).message, QStringLiteral("exit 3"));
    // A Java that could not open the file (a name in a locale the system lacks).
    EXPECT_EQ(parseApksignerOutput(1, QStringLiteral("Exception in thread \"main\" java.io.FileNotFoundException: ???.apk (No such file or directory)\n"
                                                     "\tat java.base/java.io.RandomAccessFile.open0(Native Method)\n"
                                                     "\tat com.android.apksigner.ApkSignerTool.main(ApkSignerTool.java:88)\n"))
                  .message,
              QStringLiteral("Exception in thread \"main\" java.io.FileNotFoundException: ???.apk (No such file or directory)"));
}

// The lookup takes the highest version whose apksigner is executable.
TEST(ApksignerOutput, TheNewestBuildToolsHoldingItAreTaken)
{
    TempDir dir;
    // The versions are chosen so that text order and numeric order differ. As text, "9.0.0" would
    // sort above "34.0.0", so the expected 34.0.0 shows that the comparison is not plain string
    // order.
    for (const char* version : {"9.0.0", "30.0.3", "34.0.0", "35.0.0-rc1"}) {
        const QString tool = dir.write(QStringLiteral("build-tools/%1/apksigner").arg(QLatin1String(version)), "#!/bin/sh\n");
        // The rc1 directory is the highest of all but stays without the owner-execute bit, so it
        // shows that non-executable candidates are passed over.
        if (QLatin1String(version) != QLatin1String("35.0.0-rc1"))  // not executable: skipped
            QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
    }
    EXPECT_EQ(findApksigner(dir.path()), dir.file(QStringLiteral("build-tools/34.0.0/apksigner")));
    // A root that does not exist yields a result that tests false.
    EXPECT_FALSE(findApksigner(dir.file(QStringLiteral("nothing"))));
}

// Full pass: signed with all three schemes by the release keystore and checked with apksigner
// available.
TEST_F(PackageVerifier, SignedApkAsTheExportMadeItPasses)
{
    // Named as the export names its copies: apksigner must open a name that is not ASCII.
    const QString apk = writeApk(dir.file(QStringLiteral("消消乐_1.2.3_45_APK_2612170649.apk")), ManifestFields{}, ApkSigning::v1v2v3, keystore);
    // The default manifest fields match given(), so every comparison check should be ok.
    const PackageReport report = verifyAndroidPackage(apk, given(), withSdk);
    EXPECT_FALSE(report.failed()) << describe(report);
    // A fully signed, non-debuggable package with matching versions yields neither a failure nor a
    // warning.
    EXPECT_FALSE(report.warned()) << describe(report);
    EXPECT_EQ(report.kind, QStringLiteral("apk"));
    EXPECT_EQ(report.size, QFileInfo(apk).size());
    // The SHA-256 of the file as hex text: 32 bytes give 64 characters.
    EXPECT_EQ(report.sha256.size(), 64);
    // line() puts the verdict's mark before the text, and an ok verdict shows ✅.
    EXPECT_EQ(check(report, QStringLiteral("package")).line(), QStringLiteral("✅ 包名：com.zeq.game"));
    EXPECT_EQ(check(report, QStringLiteral("version-name")).line(), QStringLiteral("✅ versionName：1.2.3"));
    EXPECT_EQ(check(report, QStringLiteral("version-code")).line(), QStringLiteral("✅ versionCode：45"));
    EXPECT_EQ(check(report, QStringLiteral("debuggable")).line(), QStringLiteral("✅ 不可调试（正式包）"));
    EXPECT_EQ(check(report, QStringLiteral("apk-signature")).line(), QStringLiteral("✅ 签名方案：v1 + v2 + v3"));
    // Compared with the digest computed from the keystore in SetUp, so the reader must have pulled
    // out the actual signer certificate.
    EXPECT_EQ(check(report, QStringLiteral("signer-certificate")).line(), QStringLiteral("✅ 签名证书 SHA-256：") + certificate);
    EXPECT_EQ(check(report, QStringLiteral("apksigner")).line(), QStringLiteral("✅ apksigner verify 通过"));

    const QJsonObject json = report.toJson();
    EXPECT_EQ(json[QStringLiteral("identity")][QStringLiteral("package")].toString(), QStringLiteral("com.zeq.game"));
    EXPECT_EQ(json[QStringLiteral("versions")][QStringLiteral("versionCode")].toString(), QStringLiteral("45"));
    // One entry per scheme found, so v1 + v2 + v3 gives three.
    EXPECT_EQ(json[QStringLiteral("signing")][QStringLiteral("schemes")].toArray().size(), 3);
    const QJsonObject apksigner = json[QStringLiteral("signing")][QStringLiteral("apksigner")].toObject();
    // The reported path is the link made in SetUp under 34.0.0, that is, whatever the search under
    // the SDK root found.
    EXPECT_EQ(apksigner[QStringLiteral("path")].toString(), sdk + QStringLiteral("/build-tools/34.0.0/apksigner"));
    EXPECT_TRUE(apksigner[QStringLiteral("verified")].toBool());
    // apksigner's digest and ours agree.
    EXPECT_EQ(apksigner[QStringLiteral("certificateSha256")].toArray().first().toString(),
              json[QStringLiteral("signing")][QStringLiteral("certificateSha256")].toArray().first().toString());
}

// One row per case: how the package is signed, the manifest fields written, the check id to
// inspect, and that check's expected verdict and text. The text is compared without its mark.
struct ApkCase {
    const char* name;
    ApkSigning signing;
    ManifestFields wanted;
    const char* check;
    CheckVerdict verdict;
    const char* text;
};

// Parameterised on top of PackageVerifier, so each case also gets the keystore and the tool skip
// from SetUp.
class ApkVerdicts : public PackageVerifier, public ::testing::WithParamInterface<ApkCase> {};

TEST_P(ApkVerdicts, EachFaultIsItsCheck)
{
    const ApkCase& c = GetParam();
    const QString apk = writeApk(dir.file(QStringLiteral("game.apk")), c.wanted, c.signing, keystore);
    // Run withoutSdk, so only the verifier's own reading of the package is tested.
    const PackageReport report = verifyAndroidPackage(apk, given(), withoutSdk);
    const PackageCheck found = check(report, QString::fromLatin1(c.check));
    EXPECT_EQ(found.verdict, c.verdict) << describe(report);
    EXPECT_EQ(found.text, QString::fromUtf8(c.text)) << describe(report);
    // Without an SDK, apksigner is not asked, and the report says so.
    EXPECT_FALSE(hasCheck(report, QStringLiteral("apksigner")));
    // The JSON apksigner entry, a text saying the build-tools were not found, is asserted only for
    // signed cases.
    if (c.signing != ApkSigning::none) {
        EXPECT_EQ(report.toJson()[QStringLiteral("signing")][QStringLiteral("apksigner")].toString(),
                  QStringLiteral("未找到（Android SDK build-tools）"));
    }
}

namespace {
// Default fields with one change applied by the lambda, so each case differs from a passing
// package in a single field.
ManifestFields wanted(std::function<void(ManifestFields&)> change)
{
    ManifestFields s;
    change(s);
    return s;
}
} // namespace

// Each test is named after its case, for example the unsigned row becomes
// …/EachFaultIsItsCheck/unsigned.
INSTANTIATE_TEST_SUITE_P(
    PackageVerifier, ApkVerdicts,
    ::testing::Values(
        ApkCase{"v2_v3_only", ApkSigning::v2v3, ManifestFields{}, "apk-signature", CheckVerdict::ok, "签名方案：v2 + v3"},
        ApkCase{"unsigned", ApkSigning::none, ManifestFields{}, "apk-signature", CheckVerdict::failure,
                "APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装"},
        ApkCase{"v1_only", ApkSigning::v1, ManifestFields{}, "apk-signature", CheckVerdict::warning,
                "只有 v1 JAR 签名：Android 11 起 targetSdk 30 及以上的应用必须有 v2 或更新的签名"},
        ApkCase{"debuggable", ApkSigning::v2v3, wanted([](ManifestFields& s) { s.debuggable = true; }), "debuggable",
                CheckVerdict::failure, "可调试（android:debuggable=true）：正式包不能开启调试"},
        ApkCase{"wrong_version_name", ApkSigning::v2v3, wanted([](ManifestFields& s) { s.versionName = QStringLiteral("1.2.2"); }),
                "version-name", CheckVerdict::failure, "versionName 为 1.2.2，导出时填写的是 1.2.3"},
        ApkCase{"wrong_version_code", ApkSigning::v2v3, wanted([](ManifestFields& s) { s.versionCode = 44; }), "version-code",
                CheckVerdict::failure, "versionCode 为 44，导出时填写的是 45"},
        ApkCase{"no_version_code", ApkSigning::v2v3, wanted([](ManifestFields& s) { s.versionCode.reset(); }), "version-code",
                CheckVerdict::failure, "清单中没有 versionCode，导出时填写的是 45"},
        ApkCase{"version_name_reference", ApkSigning::v2v3, wanted([](ManifestFields& s) { s.versionNameAsReference = true; }),
                "version-name", CheckVerdict::warning, "versionName 是资源引用（@0x7f0e001a），无法从清单核对"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageVerifier, WithoutExpectationsOnlyWhatEveryPackageMustBe)
{
    // `corvane-cli verify` of a package we did not build: versions are shown, not compared.
    ManifestFields other;
    other.versionName = QStringLiteral("9.9");
    other.versionCode = 999;
    const QString apk = writeApk(dir.file(QStringLiteral("other.apk")), other, ApkSigning::v2v3, keystore);
    // With std::nullopt, the versions are reported as ok lines showing the manifest values (999
    // here) and are not compared.
    PackageReport report = verifyAndroidPackage(apk, std::nullopt, withoutSdk);
    EXPECT_FALSE(report.failed()) << describe(report);
    EXPECT_EQ(check(report, QStringLiteral("version-code")).line(), QStringLiteral("✅ versionCode：999"));

    // A debuggable package is never fit to hand over; a debug build the caller says is one warns.
    other.debuggable = true;
    // Overwrites the same path with a debuggable build.
    writeApk(apk, other, ApkSigning::v2v3, keystore);
    // No expectations are treated as a release: debuggable fails.
    EXPECT_EQ(check(verifyAndroidPackage(apk, std::nullopt, withoutSdk), QStringLiteral("debuggable")).verdict, CheckVerdict::failure);
    PackageExpectations debugBuild;
    // release = false turns the same debuggable finding into a warning.
    debugBuild.release = false;
    EXPECT_EQ(check(verifyAndroidPackage(apk, debugBuild, withoutSdk), QStringLiteral("debuggable")).verdict, CheckVerdict::warning);
}

TEST_F(PackageVerifier, ApksignerRefusesAPackageChangedAfterSigning)
{
    // Signed only with v2 + v3, so the digests that apksigner checks cover the archive's contents.
    const QString apk = writeApk(dir.file(QStringLiteral("game.apk")), ManifestFields{}, ApkSigning::v2v3, keystore);
    // One byte of an entry's data changed in place: the archive still reads, the digests do not match.
    QByteArray bytes = readFile(apk);
    // The offset is taken from the first occurrence of the entry name. If the name were absent,
    // indexOf gives -1 and byte 39 would be changed instead.
    const qsizetype at = bytes.indexOf(QByteArray("classes.dex")) + 40;
    // XOR with a nonzero constant always changes the byte, so the digests no longer match.
    bytes[at] = char(bytes[at] ^ 0x5a);
    writeFile(apk, bytes);
    const PackageReport report = verifyAndroidPackage(apk, given(), withSdk);
    const PackageCheck apksigner = check(report, QStringLiteral("apksigner"));
    EXPECT_EQ(apksigner.verdict, CheckVerdict::failure) << describe(report);
    // The prefix is followed by apksigner's own first error line, the same message
    // parseApksignerOutput extracts.
    EXPECT_TRUE(apksigner.text.startsWith(QStringLiteral("apksigner verify 未通过：ERROR"))) << apksigner.text.toStdString();
    // Our own reader only sees that a signature is there.
    EXPECT_EQ(check(report, QStringLiteral("apk-signature")).verdict, CheckVerdict::ok);
}

TEST_F(PackageVerifier, AabSignedByJarsigner)
{
    ManifestFields bundle;
    bundle.packageName = QStringLiteral("com.zeq.bundle");
    // true writes a JAR-signed bundle with the keystore; the later call with false writes an
    // unsigned one.
    const QString aab = writeAab(dir.file(QStringLiteral("game.aab")), bundle, true, keystore);
    PackageReport report = verifyAndroidPackage(aab, given(), withSdk);
    EXPECT_FALSE(report.failed()) << describe(report);
    EXPECT_EQ(report.kind, QStringLiteral("aab"));
    EXPECT_EQ(check(report, QStringLiteral("package")).line(), QStringLiteral("✅ 包名：com.zeq.bundle"));
    EXPECT_EQ(check(report, QStringLiteral("jar-signature")).line(),
              QStringLiteral("✅ JAR 签名：META-INF/RELEASE.SF + META-INF/RELEASE.RSA"));
    EXPECT_EQ(check(report, QStringLiteral("signer-certificate")).line(), QStringLiteral("✅ 签名证书 SHA-256：") + certificate);
    // apksigner does not take bundles.
    EXPECT_FALSE(hasCheck(report, QStringLiteral("apksigner")));

    // Overwrites the same file unsigned, which turns the jar-signature check into the ❌ line.
    writeAab(aab, bundle, false, keystore);
    report = verifyAndroidPackage(aab, given(), withSdk);
    EXPECT_EQ(check(report, QStringLiteral("jar-signature")).line(),
              QStringLiteral("❌ AAB 未签名：没有 META-INF/*.SF 与 .RSA/.DSA/.EC 签名文件"));

    // Two faults at once: debuggable and a versionName of 1.2.4 against the expected 1.2.3.
    bundle.debuggable = true;
    bundle.versionName = QStringLiteral("1.2.4");
    writeAab(aab, bundle, true, keystore);
    report = verifyAndroidPackage(aab, given(), withSdk);
    EXPECT_EQ(check(report, QStringLiteral("debuggable")).verdict, CheckVerdict::failure);
    EXPECT_EQ(check(report, QStringLiteral("version-name")).text, QStringLiteral("versionName 为 1.2.4，导出时填写的是 1.2.3"));
    // firstFailure is dereferenced unchecked, so this relies on some check having failed. Its id
    // shows that version-name comes before debuggable in the check order.
    EXPECT_EQ(report.firstFailure()->id, QStringLiteral("version-name"));
}

TEST_F(PackageVerifier, WhatIsNoPackageIsRefusedWithItsReason)
{
    // The cases are: a text file that is no ZIP; a ZIP with no manifest; a text XML manifest where
    // binary XML is needed; and an .aab holding a binary XML manifest where the bundle's protobuf
    // form is read. The last case shows that the kind decides the manifest format.
    const struct {
        const char* name;
        QByteArray content;
        const char* check;
        const char* text;
    } cases[] = {
        {"text.apk", "package assembleRelease versionName=1.2.3\n", "archive", "不是有效的 APK（ZIP）文件："},
        {"no-manifest.apk", makeZip({{QStringLiteral("classes.dex"), "dex\n035"}}), "manifest", "无法读取 AndroidManifest.xml："},
        {"text-manifest.apk", makeZip({{QStringLiteral("AndroidManifest.xml"), "<manifest package=\"a\"/>"}}), "manifest",
         "二进制 AndroidManifest.xml 无法读取：不是二进制 XML"},
        {"binary-in-bundle.aab", makeZip({{QStringLiteral("base/manifest/AndroidManifest.xml"), encodeBinaryManifest(ManifestFields{})}}),
         "manifest", "AAB 的 AndroidManifest.xml（protobuf）无法读取："},
    };
    // Each malformed input must fail at the stage named by its check id.
    for (const auto& c : cases) {
        const QString path = dir.write(QString::fromLatin1(c.name), c.content);
        const PackageReport report = verifyAndroidPackage(path, given(), withoutSdk);
        const PackageCheck found = check(report, QString::fromLatin1(c.check));
        EXPECT_EQ(found.verdict, CheckVerdict::failure) << c.name << "\n" << describe(report);
        // startsWith, because the text goes on with the underlying reader's reason, which the test
        // does not pin down.
        EXPECT_TRUE(found.text.startsWith(QString::fromUtf8(c.text))) << c.name << ": " << found.text.toStdString();
    }
    // A path never written fails at the file check, before any archive reading.
    const PackageReport missing = verifyAndroidPackage(dir.file(QStringLiteral("gone.apk")), given(), withoutSdk);
    EXPECT_EQ(missing.firstFailure()->id, QStringLiteral("file"));
}
