/*
 * Checks a built APK or AAB and records each finding in a PackageReport as ok, warning or failure
 * under an id, along with identity, version and signing details. The archive is opened as a ZIP,
 * and its kind is taken from the suffix or, when the suffix is neither, from whether it holds an
 * AAB manifest. The manifest (binary XML for APK, protocol buffer for AAB) is checked against the
 * optional expectations, and missing expectations are treated as a release. APKs then have their
 * v2/v3/v3.1 signing block, v1 JAR signature and signer certificates checked, followed by
 * apksigner from the newest build-tools. AABs only have their JAR signature checked.
 */
#include "android/AndroidPackageVerifier.h"

#include "android/AndroidBuildEnvironment.h"
#include "android/ApkSignatures.h"
#include "android/PackageManifest.h"
#include "core/ScriptRunner.h"
#include "core/ZipReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QVersionNumber>

namespace corvane {

namespace {

// Entry names inside the archive: an APK keeps its manifest at the root, while an AAB keeps the
// base module's manifest under base/manifest.
const QString kManifestApk = QStringLiteral("AndroidManifest.xml");
const QString kManifestAab = QStringLiteral("base/manifest/AndroidManifest.xml");
// A signature block file (PKCS#7) is a few kilobytes; a certificate chain fits well below this.
constexpr qint64 kMaxJarBlockSize = 1024 * 1024;
// apksigner's answer is a few lines per signer; more is kept out of the report.
constexpr qsizetype kMaxToolOutput = 64 * 1024;

QString hex(const QByteArray& digest)
{
    // QByteArray::toHex writes lowercase, e.g. bytes 0xAB 0x01 give "ab01". This matches the
    // lowercased digests parseApksignerOutput returns.
    return QString::fromLatin1(digest.toHex());
}

QJsonArray jsonStrings(const QStringList& values)
{
    QJsonArray array;
    for (const QString& value : values)
        array.append(value);
    return array;
}

// Versions are compared as numbers where both are numbers ("045" is the 45 Gradle writes).
bool sameVersionCode(const QString& actual, const QString& expected)
{
    // The expected value is trimmed, the actual one is not. For example, actual "45" and expected
    // "045" both parse to 45 and match. If either side is not a number, for example "45a", the
    // strings must match exactly.
    bool actualNumeric = false, expectedNumeric = false;
    const qlonglong a = actual.toLongLong(&actualNumeric);
    const qlonglong e = expected.trimmed().toLongLong(&expectedNumeric);
    if (actualNumeric && expectedNumeric)
        return a == e;
    return actual == expected;
}

void checkManifest(PackageReport& report, const PackageManifest& manifest, const std::optional<PackageExpectations>& expected)
{
    // The identity and version details are recorded before any check, so the report shows them
    // even when a check below fails.
    report.identity.insert(QStringLiteral("package"), manifest.packageName);
    report.versions.insert(QStringLiteral("versionName"), manifest.versionName);
    report.versions.insert(QStringLiteral("versionCode"), manifest.versionCode);
    if (!manifest.minSdkVersion.isEmpty())
        report.versions.insert(QStringLiteral("minSdkVersion"), manifest.minSdkVersion);
    report.identity.insert(QStringLiteral("debuggable"), manifest.debuggable.value_or(false));

    // Package.
    const QString wantedPackage = expected ? expected->identifier : QString();
    if (manifest.packageName.isEmpty())
        report.fail(QStringLiteral("package"), QStringLiteral("清单中没有包名（package）"));
    else if (!wantedPackage.isEmpty() && manifest.packageName != wantedPackage)
        report.fail(QStringLiteral("package"), QStringLiteral("包名为 %1，应为 %2").arg(manifest.packageName, wantedPackage));
    else
        report.ok(QStringLiteral("package"), QStringLiteral("包名：") + manifest.packageName);

    // Versions: what the job gave Gradle must be what the package says.
    const auto checkVersion = [&](const QString& id, const QString& name, const QString& actual, const QString& wanted,
                                  bool numeric) {
        const QString attribute = QStringLiteral("android:") + name;
        // A resource reference cannot be resolved from the manifest alone. It only warns, whatever
        // was expected, and `actual` then holds the reference text.
        if (manifest.unresolved.contains(attribute)) {
            report.warn(id, QStringLiteral("%1 是资源引用（%2），无法从清单核对").arg(name, actual));
        } else if (actual.isEmpty()) {
            // A missing value fails only when the export gave one; with nothing expected either,
            // it is a warning.
            if (wanted.isEmpty())
                report.warn(id, QStringLiteral("清单中没有 %1").arg(name));
            else
                report.fail(id, QStringLiteral("清单中没有 %1，导出时填写的是 %2").arg(name, wanted));
        } else if (!wanted.isEmpty() && !(numeric ? sameVersionCode(actual, wanted) : actual == wanted)) {
            report.fail(id, QStringLiteral("%1 为 %2，导出时填写的是 %3").arg(name, actual, wanted));
        } else {
            report.ok(id, QStringLiteral("%1：%2").arg(name, actual));
        }
    };
    checkVersion(QStringLiteral("version-name"), QStringLiteral("versionName"), manifest.versionName,
                 expected ? expected->version : QString(), false);
    checkVersion(QStringLiteral("version-code"), QStringLiteral("versionCode"), manifest.versionCode,
                 expected ? expected->build : QString(), true);

    // A debuggable package lets anyone attach a debugger and read the app's data: never a release.
    const bool release = !expected || expected->release;
    if (manifest.unresolved.contains(QStringLiteral("android:debuggable")))
        report.warn(QStringLiteral("debuggable"), QStringLiteral("android:debuggable 是资源引用，无法从清单核对"));
    else if (manifest.debuggable.value_or(false) && release)
        report.fail(QStringLiteral("debuggable"), QStringLiteral("可调试（android:debuggable=true）：正式包不能开启调试"));
    else if (manifest.debuggable.value_or(false))
        report.warn(QStringLiteral("debuggable"), QStringLiteral("可调试（android:debuggable=true）"));
    else
        report.ok(QStringLiteral("debuggable"), QStringLiteral("不可调试（正式包）"));
}

// The v1 signature: its files and the certificates of each signer's block.
struct JarSignature {
    JarSignatureFiles files;
    QList<QByteArray> certificates;  // the first signer's, signer first
    QString error;                   // a block that cannot be read
};

// Only the first signature block file is read, capped at kMaxJarBlockSize. An empty certificate
// list from it is treated as an unreadable block, and the error is reported under that file's
// name.
JarSignature readJarSignature(const ZipReader& zip)
{
    JarSignature jar;
    QStringList names;
    for (const ZipReader::Entry& entry : zip.entries())
        names << entry.name;
    jar.files = findJarSignatureFiles(names);
    // An unsigned archive comes back with no certificates and no error; each caller decides
    // whether that fails.
    if (!jar.files.isSigned())
        return jar;
    QString error;
    const std::optional<QByteArray> block = zip.read(jar.files.blockFiles.first(), kMaxJarBlockSize, &error);
    if (!block) {
        jar.error = jar.files.blockFiles.first() + QStringLiteral("：") + error;
        return jar;
    }
    jar.certificates = jarBlockCertificateSha256(*block, &error);
    if (jar.certificates.isEmpty())
        jar.error = jar.files.blockFiles.first() + QStringLiteral("：") + error;
    return jar;
}

void checkJarSignature(PackageReport& report, const JarSignature& jar, const QString& id, bool required)
{
    // The cases are tried in order: missing companion files, then an unreadable block, then a good
    // signature. An unsigned archive adds nothing unless a signature is required.
    if (!jar.files.incomplete.isEmpty())
        report.fail(id, QStringLiteral("JAR 签名不完整：") + jar.files.incomplete.join(QStringLiteral("、")));
    else if (!jar.error.isEmpty())
        report.fail(id, QStringLiteral("JAR 签名块无法读取：") + jar.error);
    else if (jar.files.isSigned())
        report.ok(id, QStringLiteral("JAR 签名：") + jar.files.signatureFiles.join(QStringLiteral("、")) + QStringLiteral(" + ")
                          + jar.files.blockFiles.join(QStringLiteral("、")));
    else if (required)
        report.fail(id, QStringLiteral("AAB 未签名：没有 META-INF/*.SF 与 .RSA/.DSA/.EC 签名文件"));
}

ApksignerVerdict runApksigner(const QString& apksigner, const QString& path, const QString& javaHome, const CancelToken& cancel)
{
    // apksigner runs with the system environment plus the locale. When a Java home is given, its
    // bin folder goes before PATH; for example "/opt/jdk" and PATH "/usr/bin" give
    // "/opt/jdk/bin:/usr/bin".
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Java opens files by name in the locale's encoding: a locale the system lacks turns the app
    // name of our package names ("消消乐_…") into question marks and the file is "not found".
    // Every Linux has C.UTF-8, not every one en_US.UTF-8; macOS has the latter.
#ifdef Q_OS_MACOS
    const QString locale = QStringLiteral("en_US.UTF-8");
#else
    const QString locale = QStringLiteral("C.UTF-8");
#endif
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    if (!javaHome.isEmpty()) {
        environment.insert(QStringLiteral("JAVA_HOME"), javaHome);
        const QString inherited = environment.value(QStringLiteral("PATH"));
        environment.insert(QStringLiteral("PATH"), javaHome + QStringLiteral("/bin") + (inherited.isEmpty() ? QString() : QLatin1Char(':') + inherited));
    }
    QByteArray output;
    // Runs "apksigner verify --print-certs <package>" in the package's folder. Output beyond
    // kMaxToolOutput is dropped: with 65,000 bytes kept, the next chunk adds only 536.
    const int status = ScriptRunner::runStreaming(apksigner, {QStringLiteral("verify"), QStringLiteral("--print-certs"), path},
                                                  QFileInfo(path).absolutePath(), environment, [&output](const QByteArray& chunk) {
                                                      if (output.size() < kMaxToolOutput)
                                                          output += chunk.left(kMaxToolOutput - output.size());
                                                  },
                                                  cancel);
    return parseApksignerOutput(status, QString::fromUtf8(output));
}

void checkWithApksigner(PackageReport& report, const QString& path, const AndroidVerifyOptions& options,
                        const QList<QByteArray>& ourCertificates)
{
    // Options can name the SDK; otherwise the installed SDK found by a default provisioner is
    // used.
    QString sdk;
    if (options.sdkRoot) {
        sdk = *options.sdkRoot;
    } else {
        AndroidEnvironmentProvisioner provisioner;
        sdk = provisioner.findInstalledAndroidSdk().value_or(QString());
    }
    const std::optional<QString> apksigner = sdk.isEmpty() ? std::nullopt : findApksigner(sdk);
    // A missing apksigner is only noted in the signing details and adds no ok, warning or failure.
    if (!apksigner) {
        report.signing.insert(QStringLiteral("apksigner"), QStringLiteral("未找到（Android SDK build-tools）"));
        return;
    }
    QJsonObject answer{{QStringLiteral("path"), *apksigner}};
    ApksignerVerdict verdict;
    try {
        verdict = runApksigner(*apksigner, path, options.javaHome, options.cancel);
    } catch (const CancelledError&) {
        throw;
    } catch (const Error& e) {
        answer.insert(QStringLiteral("verified"), false);
        report.signing.insert(QStringLiteral("apksigner"), answer);
        report.warn(QStringLiteral("apksigner"), QStringLiteral("apksigner 无法运行：") + e.description());
        return;
    }
    answer.insert(QStringLiteral("verified"), verdict.verified);
    answer.insert(QStringLiteral("certificateSha256"), jsonStrings(verdict.certificateSha256));
    if (!verdict.message.isEmpty())
        answer.insert(QStringLiteral("message"), verdict.message);
    report.signing.insert(QStringLiteral("apksigner"), answer);
    if (!verdict.verified) {
        report.fail(QStringLiteral("apksigner"), QStringLiteral("apksigner verify 未通过：") + verdict.message);
        return;
    }
    // apksigner and our reader look at the same signature: a different certificate means one of
    // them read the package wrong, which the user should know before trusting either.
    if (!ourCertificates.isEmpty() && !verdict.certificateSha256.isEmpty()
        && verdict.certificateSha256.first().compare(hex(ourCertificates.first()), Qt::CaseInsensitive) != 0) {
        report.warn(QStringLiteral("apksigner"), QStringLiteral("apksigner verify 通过，但它给出的证书 SHA-256 与包中读到的不同"));
        return;
    }
    report.ok(QStringLiteral("apksigner"), QStringLiteral("apksigner verify 通过"));
}

void verifyApk(PackageReport& report, const ZipReader& zip, const std::optional<PackageExpectations>& expected,
               const AndroidVerifyOptions& options)
{
    // Manifest.
    QString error;
    // A manifest that cannot be read and one that cannot be parsed fail under the same id with
    // different texts. The manifest checks run only when parsing succeeds.
    const std::optional<QByteArray> manifestBytes = zip.read(kManifestApk, kMaxPackageManifestSize, &error);
    std::optional<PackageManifest> manifest;
    if (!manifestBytes)
        report.fail(QStringLiteral("manifest"), QStringLiteral("无法读取 AndroidManifest.xml：") + error);
    else if (!(manifest = readBinaryManifest(*manifestBytes, &error)))
        report.fail(QStringLiteral("manifest"), error);
    else
        checkManifest(report, *manifest, expected);

    // Signatures: the v2/v3 block and the v1 JAR signature.
    QFile file(zip.path());
    ApkSigningBlockResult block;
    // The signing block is read from the file itself, not through the ZIP reader. A failure to
    // open the file is stored as the block's error.
    if (file.open(QIODevice::ReadOnly))
        block = readApkSigningBlock(file);
    else
        block.error = QStringLiteral("无法读取文件：") + file.errorString();
    const JarSignature jar = readJarSignature(zip);

    // Schemes are listed oldest first: v1, v2, v3, v3.1.
    QStringList schemes;
    if (jar.files.isSigned())
        schemes << QStringLiteral("v1");
    if (block.block.hasV2())
        schemes << QStringLiteral("v2");
    if (!block.block.v3Signers.isEmpty())
        schemes << QStringLiteral("v3");
    if (!block.block.v31Signers.isEmpty())
        schemes << QStringLiteral("v3.1");
    report.signing.insert(QStringLiteral("schemes"), jsonStrings(schemes));

    const bool release = !expected || expected->release;
    // The first matching case decides: a block error, then a broken JAR signature (reported
    // without requiring one), then no scheme at all (fails for a release, else warns), then v1
    // alone (warns), else ok.
    if (!block.ok()) {
        report.fail(QStringLiteral("apk-signature"), block.error);
    } else if (!jar.files.incomplete.isEmpty() || !jar.error.isEmpty()) {
        checkJarSignature(report, jar, QStringLiteral("apk-signature"), false);
    } else if (schemes.isEmpty()) {
        const QString text = QStringLiteral("APK 未签名：没有 v2/v3 签名块，也没有 v1 JAR 签名，任何设备都无法安装");
        if (release)
            report.fail(QStringLiteral("apk-signature"), text);
        else
            report.warn(QStringLiteral("apk-signature"), text);
    } else if (schemes == QStringList{QStringLiteral("v1")}) {
        report.warn(QStringLiteral("apk-signature"),
                    QStringLiteral("只有 v1 JAR 签名：Android 11 起 targetSdk 30 及以上的应用必须有 v2 或更新的签名"));
    } else {
        report.ok(QStringLiteral("apk-signature"), QStringLiteral("签名方案：") + schemes.join(QStringLiteral(" + ")));
    }

    // The signer's certificate: the newest scheme's signer speaks for the package.
    QList<QByteArray> certificates;
    // Certificates are collected from the newest scheme down and without duplicates, and the JAR's
    // first certificate is appended only if new. For example, v3.1 key B, v3/v2 key A and v1 key A
    // give [B, A], with B speaking for the package.
    for (const QList<ApkBlockSigner>* signers : {&block.block.v31Signers, &block.block.v3Signers, &block.block.v2Signers})
        for (const ApkBlockSigner& signer : *signers)
            if (!certificates.contains(signer.certificateSha256))
                certificates << signer.certificateSha256;
    const QList<QByteArray> blockCertificates = certificates;
    if (!jar.certificates.isEmpty() && !certificates.contains(jar.certificates.first()))
        certificates << jar.certificates.first();
    if (!certificates.isEmpty()) {
        QStringList digests;
        for (const QByteArray& digest : certificates)
            digests << hex(digest);
        report.signing.insert(QStringLiteral("certificateSha256"), jsonStrings(digests));
        // Rotation (v3.1) legitimately names a newer key than v2; a v1 signature by another key
        // than the block's is a package signed twice by mistake.
        const bool v1Differs = !jar.certificates.isEmpty() && !blockCertificates.isEmpty()
            && !blockCertificates.contains(jar.certificates.first());
        if (v1Differs)
            report.warn(QStringLiteral("signer-certificate"),
                        QStringLiteral("v1 签名与 v2/v3 签名的证书不同：") + colonHex(certificates.first()) + QStringLiteral(" / ")
                            + colonHex(jar.certificates.first()));
        else
            report.ok(QStringLiteral("signer-certificate"), QStringLiteral("签名证书 SHA-256：") + colonHex(certificates.first()));
    }

    // apksigner runs only when some scheme was found and the block was read, and it gets the
    // merged certificate list.
    if (!schemes.isEmpty() && block.ok())
        checkWithApksigner(report, zip.path(), options, certificates);
}

void verifyAab(PackageReport& report, const ZipReader& zip, const std::optional<PackageExpectations>& expected)
{
    QString error;
    // AABs carry their manifest as a protocol buffer, and their only signature is the JAR one.
    const std::optional<QByteArray> manifestBytes = zip.read(kManifestAab, kMaxPackageManifestSize, &error);
    std::optional<PackageManifest> manifest;
    if (!manifestBytes)
        report.fail(QStringLiteral("manifest"), QStringLiteral("无法读取 ") + kManifestAab + QStringLiteral("：") + error);
    else if (!(manifest = readProtoManifest(*manifestBytes, &error)))
        report.fail(QStringLiteral("manifest"), error);
    else
        checkManifest(report, *manifest, expected);

    const JarSignature jar = readJarSignature(zip);
    const bool release = !expected || expected->release;
    report.signing.insert(QStringLiteral("schemes"), jsonStrings(jar.files.isSigned() ? QStringList{QStringLiteral("v1")} : QStringList()));
    // An unsigned AAB, with no incomplete signature files, only warns when it is not a release.
    // Every other case goes through checkJarSignature with a signature required, so an unsigned
    // release fails.
    if (!jar.files.isSigned() && jar.files.incomplete.isEmpty() && !release)
        report.warn(QStringLiteral("jar-signature"), QStringLiteral("AAB 未签名：没有 META-INF/*.SF 与 .RSA/.DSA/.EC 签名文件"));
    else
        checkJarSignature(report, jar, QStringLiteral("jar-signature"), true);
    // Certificates exist only when the first block was read, so a broken or missing signature adds
    // no certificate line.
    if (!jar.certificates.isEmpty()) {
        QStringList digests;
        for (const QByteArray& digest : jar.certificates)
            digests << hex(digest);
        report.signing.insert(QStringLiteral("certificateSha256"), jsonStrings(digests));
        report.ok(QStringLiteral("signer-certificate"), QStringLiteral("签名证书 SHA-256：") + colonHex(jar.certificates.first()));
    }
}

} // namespace

std::optional<QString> findApksigner(const QString& sdkRoot)
{
    // Every build-tools subfolder holding an executable apksigner is a candidate, and the highest
    // version wins, e.g. 34.0.0 over 30.0.3. A folder whose name is not a version parses as empty
    // and is kept only when no numbered folder has one.
    const QDir buildTools(sdkRoot + QStringLiteral("/build-tools"));
    std::optional<QString> best;
    QVersionNumber bestVersion;
    for (const QString& version : buildTools.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QFileInfo tool(buildTools.filePath(version) + QStringLiteral("/apksigner"));
        if (!tool.isFile() || !tool.isExecutable())
            continue;
        const QVersionNumber number = QVersionNumber::fromString(version);
        if (!best || QVersionNumber::compare(number, bestVersion) > 0) {
            best = tool.absoluteFilePath();
            bestVersion = number;
        }
    }
    return best;
}

ApksignerVerdict parseApksignerOutput(int exitStatus, const QString& output)
{
    // Each signer's digest is taken from its own line and lowercased, in the order the tool prints
    // them.
    static const QRegularExpression digest(QStringLiteral("^Signer #\\d+ certificate SHA-256 digest: ([0-9a-fA-F]{64})\\s*$"),
                                           QRegularExpression::MultilineOption);
    ApksignerVerdict verdict;
    // Verification needs both exit status 0 and no "DOES NOT VERIFY" in the output.
    verdict.verified = exitStatus == 0 && !output.contains(QStringLiteral("DOES NOT VERIFY"));
    for (auto it = digest.globalMatch(output); it.hasNext();)
        verdict.certificateSha256 << it.next().captured(1).toLower();
    // The message is chosen in order: the first ERROR line, else the first line mentioning an
    // Exception, else the last line. Empty output with exit status 2 gives "exit 2".
    if (!verdict.verified) {
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Its own verdict ("ERROR: …"), else the exception that stopped it, else its last word.
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("ERROR"))) {
                verdict.message = line.trimmed();
                break;
            }
        }
        for (qsizetype i = 0; verdict.message.isEmpty() && i < lines.size(); ++i)
            if (lines[i].contains(QStringLiteral("Exception")))
                verdict.message = lines[i].trimmed();
        if (verdict.message.isEmpty())
            verdict.message = lines.isEmpty() ? QStringLiteral("exit %1").arg(exitStatus) : lines.last().trimmed();
    }
    return verdict;
}

PackageReport verifyAndroidPackage(const QString& path, const std::optional<PackageExpectations>& expectations)
{
    return verifyAndroidPackage(path, expectations, AndroidVerifyOptions());
}

PackageReport verifyAndroidPackage(const QString& path, const std::optional<PackageExpectations>& expectations,
                                   const AndroidVerifyOptions& options)
{
    // The suffix is lowercased, so "GAME.AAB" counts as an AAB. A file like "game.zip" counts as
    // an AAB only if it holds the AAB manifest; otherwise it is treated as an APK.
    const QString suffix = QFileInfo(path).suffix().toLower();
    QString kind = suffix == QLatin1String("aab") ? QStringLiteral("aab") : QStringLiteral("apk");
    QString error;
    std::optional<ZipReader> zip = ZipReader::open(path, &error);
    // A package named otherwise is told by what it holds.
    if (zip && suffix != QLatin1String("aab") && suffix != QLatin1String("apk") && zip->contains(kManifestAab))
        kind = QStringLiteral("aab");
    // forFile can already mark the report failed; it is then returned as is, before the ZIP error
    // below is added.
    PackageReport report = PackageReport::forFile(path, kind);
    if (report.failed())
        return report;
    if (!zip) {
        report.fail(QStringLiteral("archive"), QStringLiteral("不是有效的 %1（ZIP）文件：").arg(kind.toUpper()) + error);
        return report;
    }
    if (kind == QLatin1String("aab"))
        verifyAab(report, *zip, expectations);
    else
        verifyApk(report, *zip, expectations, options);
    return report;
}

} // namespace corvane
