#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;

namespace corvane {

// The signatures an APK carries, read from the bytes of outside packages: every length and count
// is checked against what holds it and against fixed limits, and malformed input is refused with
// a message, never trusted.

// One signer of an APK Signature Scheme v2 or v3 block.
struct ApkBlockSigner {
    QByteArray certificate;         // the signer's own certificate (the first of its list), DER
    QByteArray certificateSha256;   // SHA-256 of `certificate`
    int certificateCount = 0;
    quint32 minSdkVersion = 0;      // v3 only: the platform versions this signer serves
    quint32 maxSdkVersion = 0;
};

// What the APK Signing Block holds.
struct ApkSigningBlock {
    QList<ApkBlockSigner> v2Signers;
    QList<ApkBlockSigner> v3Signers;    // v3.0
    QList<ApkBlockSigner> v31Signers;   // v3.1 (rotation for newer platforms)
    QList<quint32> otherIds;            // padding, source stamps, dependency data ...

    bool hasV2() const { return !v2Signers.isEmpty(); }
    bool hasV3() const { return !v3Signers.isEmpty() || !v31Signers.isEmpty(); }
};

// The ids of the ID-value pairs the block may hold.
inline constexpr quint32 kApkSignatureSchemeV2Id = 0x7109871a;
inline constexpr quint32 kApkSignatureSchemeV3Id = 0xf05368c0;
inline constexpr quint32 kApkSignatureSchemeV31Id = 0x1b93ad61;

// Limits for outside input. A real block is a few kilobytes (plus up to 4 KiB of padding).
inline constexpr qint64 kMaxApkSigningBlockSize = 16 * 1024 * 1024;
inline constexpr int kMaxApkSigningBlockPairs = 256;
inline constexpr int kMaxApkSigners = 32;
inline constexpr int kMaxApkSignerCertificates = 32;

struct ApkSigningBlockResult {
    bool present = false;     // the archive has a signing block
    ApkSigningBlock block;
    QString error;            // not empty: the archive or the block is malformed
    bool ok() const { return error.isEmpty(); }
};

// Reads `size` bytes at `offset`; none when they cannot be read.
using RandomAccessRead = std::function<std::optional<QByteArray>(qint64 offset, qint64 size)>;

// Finds the APK Signing Block the way Android does: through the End of Central Directory record
// (ZIP64 included) to the central directory, which the block immediately precedes, and reads it.
ApkSigningBlockResult readApkSigningBlock(qint64 archiveSize, const RandomAccessRead& read);
ApkSigningBlockResult readApkSigningBlock(const QByteArray& archive);
// `device` is open and seekable (a file).
ApkSigningBlockResult readApkSigningBlock(QIODevice& device);

// Reads the ID-value pairs of a block (its bytes from the leading size field to the magic).
ApkSigningBlockResult parseApkSigningBlock(const QByteArray& block);

// A v1 (JAR) signature: a signature file META-INF/<name>.SF with its block <name>.RSA, .DSA or .EC.
struct JarSignatureFiles {
    QStringList signers;            // base names with both files, e.g. "CERT"
    QStringList signatureFiles;     // the .SF entries of those signers
    QStringList blockFiles;         // their .RSA/.DSA/.EC entries
    QStringList incomplete;         // a .SF without block or a block without .SF
    bool hasManifest = false;       // META-INF/MANIFEST.MF
    bool isSigned() const { return !signers.isEmpty(); }
};

// From an archive's entry names. Like Android's own verifier it compares the folder and the
// extensions without regard to case, and looks only directly inside META-INF.
JarSignatureFiles findJarSignatureFiles(const QStringList& entryNames);

// The certificates of a JAR signature block (PKCS#7 signed data, DER): the SHA-256 of each, the
// signer's first. Empty with `error` set when the block cannot be read.
QList<QByteArray> jarBlockCertificateSha256(const QByteArray& pkcs7, QString* error);

// "AB:CD:..." as apksigner and keytool print a digest.
QString colonHex(const QByteArray& digest);

} // namespace corvane
