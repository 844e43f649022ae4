/*
 * Finds and parses the two kinds of APK signature: the APK Signing Block and the v1 JAR signature
 * files. locateCentralDirectory scans the archive's tail for the End of Central Directory record,
 * following its ZIP64 form when present, to learn where the central directory starts.
 * readApkSigningBlock reads the 24-byte footer just before that offset, then the whole block.
 * parseApkSigningBlock walks its ID-value pairs, handing each v2, v3 and v3.1 value to
 * parseSchemeBlock, which calls parseSigner for each signer. All archive access goes through one
 * RandomAccessRead callback, so a byte array and a seekable device share the same path.
 */
#include "android/ApkSignatures.h"

#include "android/ByteCursor.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QMap>
#include <QSet>

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace corvane {

namespace {

constexpr std::uint32_t kEocdSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EocdSignature = 0x06064b50;
// The record is 22 bytes plus a comment of at most 0xffff bytes, so its start always lies within
// the last 22 + 65535 bytes.
constexpr qint64 kEocdSize = 22;
constexpr qint64 kMaxCommentSize = 0xffff;
const QByteArray kBlockMagic = QByteArrayLiteral("APK Sig Block 42");

QString blockError(const QString& detail)
{
    return QStringLiteral("APK 签名块损坏：") + detail;
}

// Any id other than v2 and v3 is named v3.1; callers pass only the three scheme ids.
QString schemeName(quint32 id)
{
    if (id == kApkSignatureSchemeV2Id)
        return QStringLiteral("v2");
    if (id == kApkSignatureSchemeV3Id)
        return QStringLiteral("v3");
    return QStringLiteral("v3.1");
}

// One signer of a v2 or v3 block. v3 adds the platform range after the signed data (and inside
// it, where it must agree).
bool parseSigner(ByteCursor signer, bool isV3, ApkBlockSigner& out, QString& problem)
{
    // Each piece is length-prefixed and read in order; a prefix longer than what remains in its
    // holder fails here.
    ByteCursor signedData, signatures, publicKey;
    if (!signer.lengthPrefixed(signedData)) {
        problem = QStringLiteral("签名数据长度越界");
        return false;
    }
    // The range follows the signed data and comes before the signatures, so it must be read at
    // this point for the next prefixes to line up.
    if (isV3) {
        std::uint32_t minSdk = 0, maxSdk = 0;
        if (!signer.u32(minSdk) || !signer.u32(maxSdk)) {
            problem = QStringLiteral("缺少平台版本范围");
            return false;
        }
        out.minSdkVersion = minSdk;
        out.maxSdkVersion = maxSdk;
    }
    if (!signer.lengthPrefixed(signatures) || !signer.lengthPrefixed(publicKey)) {
        problem = QStringLiteral("签名或公钥长度越界");
        return false;
    }
    if (signatures.atEnd()) {
        problem = QStringLiteral("没有签名");
        return false;
    }
    if (publicKey.atEnd()) {
        problem = QStringLiteral("没有公钥");
        return false;
    }

    // Inside the signed data the digests come first and the certificate list second; the digests
    // are read only to get past them.
    ByteCursor digests, certificates;
    if (!signedData.lengthPrefixed(digests) || !signedData.lengthPrefixed(certificates)) {
        problem = QStringLiteral("摘要或证书列表长度越界");
        return false;
    }
    while (!certificates.atEnd()) {
        ByteCursor certificate;
        if (!certificates.lengthPrefixed(certificate)) {
            problem = QStringLiteral("证书长度越界");
            return false;
        }
        // Counted before the check, so with a limit of 32 the 33rd certificate fails. Every
        // certificate is counted, but only the first one is kept.
        if (++out.certificateCount > kMaxApkSignerCertificates) {
            problem = QStringLiteral("证书超过 %1 个").arg(kMaxApkSignerCertificates);
            return false;
        }
        if (out.certificateCount == 1) {
            out.certificate = certificate.bytes();
            out.certificateSha256 = QCryptographicHash::hash(out.certificate, QCryptographicHash::Sha256);
        }
    }
    // A certificate of zero bytes gives a count of 1 with empty bytes, and that also counts as
    // having no certificate.
    if (out.certificateCount == 0 || out.certificate.isEmpty()) {
        problem = QStringLiteral("没有证书");
        return false;
    }
    return true;
}

// The value holds one length-prefixed sequence of length-prefixed signers. v3 and v3.1 both read
// the platform range, because isV3 is simply id != v2.
bool parseSchemeBlock(ByteCursor value, quint32 id, QList<ApkBlockSigner>& signers, QString& error)
{
    const QString scheme = schemeName(id);
    ByteCursor sequence;
    if (!value.lengthPrefixed(sequence)) {
        error = blockError(scheme + QStringLiteral(" 签名者列表长度越界"));
        return false;
    }
    while (!sequence.atEnd()) {
        ByteCursor signer;
        if (!sequence.lengthPrefixed(signer)) {
            error = blockError(scheme + QStringLiteral(" 签名者长度越界"));
            return false;
        }
        // Checked before parsing: once 32 signers are in the list, any further signer fails. The
        // error position is 1-based, so the failure of a third signer reads as signer 3.
        if (signers.size() >= kMaxApkSigners) {
            error = blockError(scheme + QStringLiteral(" 签名者超过 %1 个").arg(kMaxApkSigners));
            return false;
        }
        ApkBlockSigner parsed;
        QString problem;
        if (!parseSigner(signer, id != kApkSignatureSchemeV2Id, parsed, problem)) {
            error = blockError(scheme + QStringLiteral(" 第 %1 个签名者").arg(signers.size() + 1) + QStringLiteral("：") + problem);
            return false;
        }
        signers << parsed;
    }
    // A scheme present with an empty sequence is an error, so a non-empty list, which hasV2 and
    // hasV3 test, always means a parsed signer.
    if (signers.isEmpty()) {
        error = blockError(scheme + QStringLiteral(" 签名块没有签名者"));
        return false;
    }
    return true;
}

struct CentralDirectory {
    qint64 offset = 0;
};

// The central directory's offset, from the End of Central Directory record (and its ZIP64 form).
bool locateCentralDirectory(qint64 archiveSize, const RandomAccessRead& read, CentralDirectory& out, QString& error)
{
    // A file under 22 bytes cannot hold the record.
    if (archiveSize < kEocdSize) {
        error = QStringLiteral("不是 ZIP 文件：文件只有 %1 字节").arg(archiveSize);
        return false;
    }
    // A 100-byte file is read whole from offset 0; a 1 MiB file is read only for its last 65557
    // bytes.
    const qint64 tailSize = std::min(archiveSize, kEocdSize + kMaxCommentSize);
    const qint64 tailOffset = archiveSize - tailSize;
    const std::optional<QByteArray> tail = read(tailOffset, tailSize);
    if (!tail || tail->size() != tailSize) {
        error = QStringLiteral("无法读取 ZIP 文件末尾");
        return false;
    }
    // The record ends the file, after a comment whose length it gives: search from the end.
    qint64 eocd = -1;
    // Searched from the last possible start backwards. A match is accepted only when the comment
    // length puts the record's end exactly at the file's end, which rules out signature bytes that
    // happen to lie inside a comment. Example: tailSize 65557, a match at 65535 with a comment
    // length of 0 gives 65535 + 22 + 0 = 65557.
    for (qint64 at = tailSize - kEocdSize; at >= 0; --at) {
        ByteCursor cursor(*tail, at, tailSize);
        std::uint32_t signature = 0;
        cursor.u32(signature);
        if (signature != kEocdSignature)
            continue;
        // The comment length is the u16 at byte 20 of the record.
        ByteCursor comment(*tail, at + 20, tailSize);
        std::uint16_t commentLength = 0;
        comment.u16(commentLength);
        if (at + kEocdSize + commentLength == tailSize) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0) {
        error = QStringLiteral("不是 ZIP 文件：找不到中央目录结尾记录");
        return false;
    }
    // Skips the 4-byte signature. The reads are unchecked because the whole 22-byte record is
    // known to lie inside the tail.
    ByteCursor record(*tail, eocd + 4, tailSize);
    std::uint16_t disk = 0, directoryDisk = 0, entriesHere = 0, entries = 0;
    std::uint32_t directorySize = 0, directoryOffset = 0;
    record.u16(disk);
    record.u16(directoryDisk);
    record.u16(entriesHere);
    record.u16(entries);
    record.u32(directorySize);
    record.u32(directoryOffset);
    const qint64 eocdOffset = tailOffset + eocd;
    qint64 offset = directoryOffset;
    qint64 size = directorySize;
    // Without ZIP64, the directory must end no later than the record itself.
    qint64 directoryEnd = eocdOffset;
    // All-ones values mean the real values are in the ZIP64 record. If no locator is found, the
    // 32-bit values stay and are bounds-checked below.
    if (directoryOffset == 0xffffffffu || directorySize == 0xffffffffu || entries == 0xffff) {
        // ZIP64: a locator just before the record points at the 64-bit record.
        if (eocdOffset >= 20) {
            const std::optional<QByteArray> locator = read(eocdOffset - 20, 20);
            std::uint32_t signature = 0;
            std::uint64_t zip64Offset = 0;
            if (locator && locator->size() == 20) {
                ByteCursor cursor(*locator);
                cursor.u32(signature);
                // Skips the 4-byte disk number; the next 8 bytes are the ZIP64 record's offset.
                cursor.skip(4);
                cursor.u64(zip64Offset);
            }
            if (signature == kZip64LocatorSignature) {
                // The 56-byte ZIP64 record must fit before the locator. Example: locator at 1000
                // and a ZIP64 offset of 950 leaves only 50 bytes, which is refused.
                if (zip64Offset > quint64(eocdOffset - 20) || eocdOffset - 20 - qint64(zip64Offset) < 56) {
                    error = QStringLiteral("ZIP64 中央目录结尾记录的位置越界");
                    return false;
                }
                const std::optional<QByteArray> zip64 = read(qint64(zip64Offset), 56);
                std::uint32_t zip64Signature = 0;
                std::uint64_t zip64Size = 0, zip64Offset2 = 0;
                if (zip64 && zip64->size() == 56) {
                    ByteCursor cursor(*zip64);
                    cursor.u32(zip64Signature);
                    // 4 bytes of signature plus 36 skipped reach the directory size at byte 40 and
                    // its offset at byte 48.
                    cursor.skip(36);
                    cursor.u64(zip64Size);
                    cursor.u64(zip64Offset2);
                }
                if (zip64Signature != kZip64EocdSignature || zip64Size > quint64(archiveSize) || zip64Offset2 > quint64(archiveSize)) {
                    error = QStringLiteral("ZIP64 中央目录结尾记录损坏");
                    return false;
                }
                offset = qint64(zip64Offset2);
                size = qint64(zip64Size);
                // With ZIP64, the directory must end before the ZIP64 record.
                directoryEnd = qint64(zip64Offset);
            }
        }
    }
    // Written as a subtraction so that a huge size cannot overflow. Example: offset 900, size 200,
    // end 1000 fails because 200 > 100.
    if (offset > directoryEnd || size > directoryEnd - offset) {
        error = QStringLiteral("ZIP 中央目录的位置越界");
        return false;
    }
    out.offset = offset;
    return true;
}

} // namespace

// The leading size excludes its own 8 bytes. 32 bytes is the smallest block: 8 for the leading
// size, 8 for the trailing size and 16 for the magic.
ApkSigningBlockResult parseApkSigningBlock(const QByteArray& block)
{
    ApkSigningBlockResult result;
    result.present = true;
    ByteCursor cursor(block);
    std::uint64_t leadingSize = 0;
    if (block.size() < 32 || !cursor.u64(leadingSize) || leadingSize != quint64(block.size() - 8)
        || block.right(16) != kBlockMagic) {
        result.error = blockError(QStringLiteral("首尾的长度字段或标记不一致"));
        return result;
    }
    // The pairs lie between the leading size field and the last 24 bytes, which hold the trailing
    // size and the magic.
    ByteCursor pairs(block, 8, block.size() - 24);
    int count = 0;
    QSet<quint32> seen;
    while (!pairs.atEnd()) {
        std::uint64_t length = 0;
        // Each length covers a 4-byte id plus its value, so a length under 4 cannot hold the id.
        if (!pairs.u64(length) || length < 4 || length > quint64(pairs.remaining())) {
            result.error = blockError(QStringLiteral("第 %1 个 ID-值对的长度越界").arg(count + 1));
            return result;
        }
        // The count rises only after the length check, so the error for pair n always names a pair
        // whose length was readable.
        if (++count > kMaxApkSigningBlockPairs) {
            result.error = blockError(QStringLiteral("ID-值对超过 %1 个").arg(kMaxApkSigningBlockPairs));
            return result;
        }
        std::uint32_t id = 0;
        ByteCursor value;
        pairs.u32(id);
        pairs.take(qint64(length) - 4, value);
        const bool isScheme = id == kApkSignatureSchemeV2Id || id == kApkSignatureSchemeV3Id || id == kApkSignatureSchemeV31Id;
        // Only scheme ids must be unique; other ids may repeat, and every occurrence lands in
        // otherIds.
        if (isScheme && seen.contains(id)) {
            result.error = blockError(schemeName(id) + QStringLiteral(" 签名块出现了两次"));
            return result;
        }
        seen.insert(id);
        // On failure the error is already set and present stays true, so ok() is false. The list
        // may still hold the signers parsed before the bad one.
        if (id == kApkSignatureSchemeV2Id) {
            if (!parseSchemeBlock(value, id, result.block.v2Signers, result.error))
                return result;
        } else if (id == kApkSignatureSchemeV3Id) {
            if (!parseSchemeBlock(value, id, result.block.v3Signers, result.error))
                return result;
        } else if (id == kApkSignatureSchemeV31Id) {
            if (!parseSchemeBlock(value, id, result.block.v31Signers, result.error))
                return result;
        } else {
            result.block.otherIds << id;
        }
    }
    return result;
}

// The result has present false and no error when the archive has no block; it has present true and
// an error when the block was found but is malformed.
ApkSigningBlockResult readApkSigningBlock(qint64 archiveSize, const RandomAccessRead& read)
{
    ApkSigningBlockResult result;
    CentralDirectory directory;
    if (!locateCentralDirectory(archiveSize, read, directory, result.error))
        return result;
    // The block ends with its size (8 bytes) and the 16-byte magic, right before the directory.
    if (directory.offset < 32)
        return result;
    // The footer is the trailing 8-byte size followed by the 16-byte magic.
    const std::optional<QByteArray> footer = read(directory.offset - 24, 24);
    if (!footer || footer->size() != 24) {
        result.error = QStringLiteral("无法读取 APK 签名块");
        return result;
    }
    if (footer->right(16) != kBlockMagic)
        return result;  // no block: an unsigned archive or one signed with v1 only
    ByteCursor cursor(*footer);
    std::uint64_t size = 0;
    cursor.u64(size);
    // The size counts everything after the leading field, so it is at least the 24 bytes of the
    // footer. The upper cap keeps a forged size from causing a huge read.
    if (size < 24 || size > quint64(kMaxApkSigningBlockSize)) {
        result.present = true;
        result.error = size < 24 ? blockError(QStringLiteral("长度字段过小"))
                                 : blockError(QStringLiteral("长度 %1 字节超过上限 %2 字节").arg(size).arg(kMaxApkSigningBlockSize));
        return result;
    }
    // Adds the leading 8-byte field. Example: a size of 4096 reads 4104 bytes ending at the
    // directory offset.
    const qint64 total = qint64(size) + 8;
    if (total > directory.offset) {
        result.present = true;
        result.error = blockError(QStringLiteral("长度超出文件开头"));
        return result;
    }
    const std::optional<QByteArray> block = read(directory.offset - total, total);
    if (!block || block->size() != total) {
        result.present = true;
        result.error = QStringLiteral("无法读取 APK 签名块");
        return result;
    }
    // The parse checks again that the leading size agrees with the trailing one it was found by.
    return parseApkSigningBlock(*block);
}

ApkSigningBlockResult readApkSigningBlock(const QByteArray& archive)
{
    return readApkSigningBlock(archive.size(), [&archive](qint64 offset, qint64 size) -> std::optional<QByteArray> {
        // Compares the size with the bytes remaining after offset, so that offset + size cannot
        // overflow.
        if (offset < 0 || size < 0 || offset > archive.size() || size > archive.size() - offset)
            return std::nullopt;
        return archive.mid(offset, size);
    });
}

ApkSigningBlockResult readApkSigningBlock(QIODevice& device)
{
    return readApkSigningBlock(device.size(), [&device](qint64 offset, qint64 size) -> std::optional<QByteArray> {
        // A failed seek or a short read yields none, so callers never see partial data.
        if (offset < 0 || size < 0 || !device.seek(offset))
            return std::nullopt;
        QByteArray data = device.read(size);
        if (data.size() != size)
            return std::nullopt;
        return data;
    });
}

JarSignatureFiles findJarSignatureFiles(const QStringList& entryNames)
{
    JarSignatureFiles result;
    QMap<QString, QString> signatureFiles;  // upper-case base name -> entry
    QMap<QString, QString> blockFiles;
    for (const QString& name : entryNames) {
        // 9 is the length of "META-INF/". The prefix is compared without regard to case, and the
        // rest of the name keeps its case.
        if (!name.startsWith(QStringLiteral("META-INF/"), Qt::CaseInsensitive))
            continue;
        const QString file = name.mid(9);
        // Entries in subfolders of META-INF are skipped.
        if (file.isEmpty() || file.contains(QLatin1Char('/')))
            continue;
        const QString upper = file.toUpper();
        if (upper == QStringLiteral("MANIFEST.MF")) {
            result.hasManifest = true;
            continue;
        }
        const qsizetype dot = upper.lastIndexOf(QLatin1Char('.'));
        // A name without a dot, or one that starts with it such as ".SF", has no base name and is
        // skipped.
        if (dot <= 0)
            continue;
        const QString base = upper.left(dot);
        const QString extension = upper.mid(dot + 1);
        // Keys are upper-case base names, so "cert.sf" pairs with "CERT.RSA". Names that differ
        // only in case overwrite each other, and the last one wins.
        if (extension == QStringLiteral("SF"))
            signatureFiles.insert(base, name);
        else if (extension == QStringLiteral("RSA") || extension == QStringLiteral("DSA") || extension == QStringLiteral("EC"))
            blockFiles.insert(base, name);
    }
    // QMap iterates in key order, so the three parallel lists are sorted by upper-case base name
    // and stay aligned index by index.
    for (auto it = signatureFiles.cbegin(); it != signatureFiles.cend(); ++it) {
        if (blockFiles.contains(it.key())) {
            const QString file = it.value().mid(9);
            // The signer name keeps the .SF entry's case: "META-INF/Cert.SF" gives "Cert".
            result.signers << file.left(file.lastIndexOf(QLatin1Char('.')));
            result.signatureFiles << it.value();
            result.blockFiles << blockFiles.value(it.key());
        } else {
            result.incomplete << it.value();
        }
    }
    for (auto it = blockFiles.cbegin(); it != blockFiles.cend(); ++it)
        if (!signatureFiles.contains(it.key()))
            result.incomplete << it.value();
    return result;
}

QList<QByteArray> jarBlockCertificateSha256(const QByteArray& pkcs7, QString* error)
{
    const auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return QList<QByteArray>();
    };
    const unsigned char* data = reinterpret_cast<const unsigned char*>(pkcs7.constData());
    // d2i_PKCS7 advances its own copy of the pointer; the unique_ptr frees the message on every
    // return.
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> message(d2i_PKCS7(nullptr, &data, long(pkcs7.size())), &PKCS7_free);
    // Only signed data carries the certificate set read below. ERR_clear_error drops the decoder's
    // queued errors.
    if (!message || !PKCS7_type_is_signed(message.get()) || !message->d.sign) {
        ERR_clear_error();
        return fail(QStringLiteral("JAR 签名块不是 PKCS#7 签名数据"));
    }
    STACK_OF(X509)* certificates = message->d.sign->cert;
    if (!certificates || sk_X509_num(certificates) == 0)
        return fail(QStringLiteral("JAR 签名块不含证书"));

    // i2d_X509 allocates the DER itself; it is freed whether or not encoding worked, and an empty
    // digest marks a failure.
    const auto digestOf = [](X509* certificate) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        QByteArray digest;
        if (length > 0)
            digest = QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(der), length), QCryptographicHash::Sha256);
        OPENSSL_free(der);
        return digest;
    };
    QList<QByteArray> digests;
    // The signer's certificate first: the one the signer information names.
    if (STACK_OF(X509)* signers = PKCS7_get0_signers(message.get(), nullptr, 0)) {
        for (int i = 0; i < sk_X509_num(signers); ++i) {
            const QByteArray digest = digestOf(sk_X509_value(signers, i));
            if (!digest.isEmpty() && !digests.contains(digest))
                digests << digest;
        }
        sk_X509_free(signers);
    }
    // A block without signer information leaves OpenSSL's error queue filled; it is not ours to keep.
    ERR_clear_error();
    // The remaining certificates follow the signers', skipping duplicates, and at most the first
    // 32 entries of the set are read.
    for (int i = 0; i < sk_X509_num(certificates) && i < kMaxApkSignerCertificates; ++i) {
        const QByteArray digest = digestOf(sk_X509_value(certificates, i));
        if (!digest.isEmpty() && !digests.contains(digest))
            digests << digest;
    }
    if (digests.isEmpty())
        return fail(QStringLiteral("JAR 签名块的证书无法读取"));
    return digests;
}

QString colonHex(const QByteArray& digest)
{
    // Bytes 0xab 0xcd become "AB:CD".
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

} // namespace corvane
