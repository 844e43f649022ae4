// The readers of built packages: the binary and the protocol-buffer manifest, the APK Signing
// Block (on APKs signed by apksigner at test time) and the JAR signature files.
#include "android/ApkSignatures.h"
#include "android/PackageManifest.h"
#include "support/AndroidPackages.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Forwards to readBinaryManifest; error defaults to null for cases that only check the result.
std::optional<PackageManifest> readBinary(const QByteArray& data, QString* error = nullptr)
{
    return readBinaryManifest(data, error);
}

// Binary XML integers are little-endian; writes value at byte offset at of data.
void putU32(QByteArray& data, qint64 at, quint32 value)
{
    qToLittleEndian(value, data.data() + at);
}

quint32 getU32(const QByteArray& data, qint64 at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

// Where the first chunk of `type` starts in a binary XML file.
qint64 chunkOffset(const QByteArray& data, quint16 type)
{
    // Starts at byte 8, past the outer header, and jumps from chunk to chunk by the size stored 4
    // bytes into each. For example, a chunk of size 0x200 at 8 leads to the next at 0x208. Returns
    // -1 when no chunk has that type.
    qint64 at = 8;
    while (at + 8 <= data.size()) {
        if (qFromLittleEndian<quint16>(data.constData() + at) == type)
            return at;
        at += getU32(data, at + 4);
    }
    return -1;
}

} // namespace

// ---- binary manifest

struct BinaryCase {
    // Used as the test instance's name suffix.
    const char* name;
    // Whether the encoder writes its strings as UTF-8 or UTF-16.
    bool utf8;
    // Whether the encoder writes a resource id map alongside the attribute names.
    bool resourceMap;
};

class BinaryManifestForms : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryManifestForms, ReadsPackageVersionsAndDebuggable)
{
    ManifestFields wanted;
    wanted.utf8 = GetParam().utf8;
    wanted.resourceMap = GetParam().resourceMap;
    // Non-ASCII names exercise both string encodings, and 2147483647 is the largest signed 32-bit
    // versionCode.
    wanted.packageName = QStringLiteral("com.zeq.消消乐");
    wanted.versionName = QStringLiteral("2.0.1-测试");
    wanted.versionCode = 2147483647;
    QString error;
    const auto manifest = readBinary(encodeBinaryManifest(wanted), &error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->packageName, wanted.packageName);
    // versionCode comes back as decimal text, not a number.
    EXPECT_EQ(manifest->versionCode, QStringLiteral("2147483647"));
    EXPECT_EQ(manifest->versionName, *wanted.versionName);
    // 21 is not set in wanted; it comes from what encodeBinaryManifest writes by default.
    EXPECT_EQ(manifest->minSdkVersion, QStringLiteral("21"));
    // The <activity> below <application> says debuggable; only <application> itself counts.
    EXPECT_FALSE(manifest->debuggable.has_value());
    EXPECT_TRUE(manifest->unresolved.isEmpty());

    // Sets and then clears the flag on <application>; the reader reports each value as given.
    for (bool debuggable : {true, false}) {
        wanted.debuggable = debuggable;
        const auto withFlag = readBinary(encodeBinaryManifest(wanted));
        ASSERT_TRUE(withFlag);
        EXPECT_EQ(withFlag->debuggable, std::optional<bool>(debuggable));
    }
}

// The four combinations of string encoding and resource map, named by each case's name field.
INSTANTIATE_TEST_SUITE_P(PackageReaders, BinaryManifestForms,
                         ::testing::Values(BinaryCase{"utf8_with_map", true, true}, BinaryCase{"utf16_with_map", false, true},
                                           BinaryCase{"utf8_names_only", true, false}, BinaryCase{"utf16_names_only", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryManifest, ResourceIdsWinOverObfuscatedNames)
{
    // Shrinkers rename attribute strings; the resource map still says what each one is.
    QByteArray data = encodeBinaryManifest(ManifestFields{});
    // The first occurrence of the attribute name; a same-length replacement keeps all offsets and
    // sizes valid.
    const qsizetype at = data.indexOf(QByteArray("versionName"));
    ASSERT_GT(at, 0);
    data.replace(at, 11, QByteArray("xxxxxxxxxxx"));
    const auto manifest = readBinary(data);
    ASSERT_TRUE(manifest);
    // 1.2.3 is the default version name, found even though its attribute name no longer reads
    // versionName.
    EXPECT_EQ(manifest->versionName, QStringLiteral("1.2.3"));
}

TEST(BinaryManifest, AbsentVersionsAndReferencesAreReportedAsSuch)
{
    ManifestFields wanted;
    wanted.versionCode.reset();
    // The version name is written as a resource reference instead of text.
    wanted.versionNameAsReference = true;
    const auto manifest = readBinary(encodeBinaryManifest(wanted));
    ASSERT_TRUE(manifest);
    EXPECT_TRUE(manifest->versionCode.isEmpty());
    // A reference is reported as @ plus its hex id and listed in unresolved.
    EXPECT_EQ(manifest->versionName, QStringLiteral("@0x7f0e001a"));
    EXPECT_EQ(manifest->unresolved, QStringList{QStringLiteral("android:versionName")});
}

TEST(BinaryManifest, EveryTruncationIsRefusedOrReadWithoutOverrun)
{
    const QByteArray data = encodeBinaryManifest(ManifestFields{});
    int refused = 0;
    // Tries every strict prefix, from empty up to one byte short of the full file.
    for (qsizetype length = 0; length < data.size(); ++length) {
        QString error;
        const auto manifest = readBinary(data.left(length), &error);
        if (!manifest) {
            ++refused;
            EXPECT_TRUE(error.startsWith(QStringLiteral("二进制 AndroidManifest.xml 无法读取："))) << length;
        }
    }
    // The outer size field covers the whole file: every cut is noticed.
    EXPECT_EQ(refused, data.size());
}

// apply edits the encoded bytes in place; message is a substring the error must contain.
struct Mutation {
    const char* name;
    std::function<void(QByteArray&)> apply;
    const char* message;
};

class BinaryManifestMalformed : public ::testing::TestWithParam<Mutation> {};

TEST_P(BinaryManifestMalformed, IsRefusedWithItsReason)
{
    QByteArray data = encodeBinaryManifest(ManifestFields{});
    // Each mutation starts from a fresh default manifest.
    GetParam().apply(data);
    QString error;
    EXPECT_FALSE(readBinary(data, &error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().message))) << error.toStdString();
}

// The name is the first field of each Mutation and becomes the instance name; message is the
// expected error substring.
INSTANTIATE_TEST_SUITE_P(
    PackageReaders, BinaryManifestMalformed,
    ::testing::Values(
        Mutation{"text_xml", [](QByteArray& d) { d = "<?xml version=\"1.0\"?><manifest/>"; }, "不是二进制 XML"},
        Mutation{"outer_size_beyond_file", [](QByteArray& d) { putU32(d, 4, quint32(d.size() + 4)); }, "文件头的长度越界"},
        Mutation{"chunk_size_beyond_file",
                 [](QByteArray& d) { putU32(d, chunkOffset(d, 0x0102) + 4, 0x7ffffff0); }, "数据块长度越界"},
        Mutation{"string_count_huge", [](QByteArray& d) { putU32(d, 8 + 8, 0x3fffffff); }, "偏移表越界"},
        Mutation{"string_offset_outside",
                 [](QByteArray& d) {
                     // The element name's string: point its offset past the pool.
                     const qint64 element = chunkOffset(d, 0x0102);
                     // The name's string index, read 20 bytes into the first chunk of type 0x0102.
                     const quint32 name = getU32(d, element + 20);
                     // Overwrites the 4-byte slot for that index counted from byte 8 + 28; for
                     // example, index 2 writes bytes 44 to 47.
                     putU32(d, 8 + 28 + 4 * qint64(name), 0x00ffffff);
                 },
                 "元素名的字符串序号"},
        Mutation{"attribute_count_huge", [](QByteArray& d) { qToLittleEndian<quint16>(0xffff, d.data() + chunkOffset(d, 0x0102) + 28); },
                 "属性越界"},
        Mutation{"extra_end_element",
                 [](QByteArray& d) {
                     // The first chunk of type 0x0103; its first 24 bytes are copied.
                     const qint64 end = chunkOffset(d, 0x0103);
                     const QByteArray chunk = d.mid(end, 24);
                     // Four extra copies go in before the file's last 24 bytes, and the outer size
                     // at byte 4 is set to the new length so only the extra ends are wrong.
                     d.insert(d.size() - 24, chunk + chunk + chunk + chunk);
                     putU32(d, 4, quint32(d.size()));
                 },
                 "多余的结束元素"},
        Mutation{"root_not_manifest",
                 [](QByteArray& d) {
                     // The first occurrence of manifest becomes the same-length resource, so no
                     // offset or size changes.
                     const qsizetype at = d.indexOf(QByteArray("manifest"));
                     d.replace(at, 8, QByteArray("resource"));
                 },
                 "不是 <manifest>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BinaryManifest, DeepNestingIsRefusedQuickly)
{
    // A valid manifest holding 100000 nested elements after its <application>.
    QByteArray data = encodeBinaryManifest(ManifestFields{});
    // The first chunk of type 0x0102, which the copy below reduces to 36 bytes with no attributes.
    const qint64 element = chunkOffset(data, 0x0102);
    QByteArray start = data.mid(element, 36);  // <manifest> without attributes
    // The attribute count at offset 28 is set to 0 and the chunk size to 36, so each copy is a
    // complete chunk on its own.
    qToLittleEndian<quint16>(0, start.data() + 28);
    putU32(start, 4, 36);
    QByteArray nested;
    // 100000 copies of 36 bytes add 3.6 MB.
    for (int i = 0; i < 100000; ++i)
        nested += start;
    // Inside <manifest>: before its end element, which precedes the namespace's end.
    data.insert(data.size() - 48, nested);
    // The outer size is updated so the file is refused for its depth, not for its length.
    putU32(data, 4, quint32(data.size()));
    QString error;
    EXPECT_FALSE(readBinary(data, &error));
    // The reader stops at 128 levels instead of walking all 100000.
    EXPECT_TRUE(error.contains(QStringLiteral("嵌套超过 128 层"))) << error.toStdString();
}

// ---- protocol-buffer manifest

TEST(ProtoManifest, ReadsPackageVersionsAndDebuggable)
{
    ManifestFields wanted;
    wanted.packageName = QStringLiteral("com.zeq.bundle");
    wanted.versionName = QStringLiteral("3.1.0");
    wanted.versionCode = 310;
    wanted.debuggable = true;
    QString error;
    const auto manifest = readProtoManifest(encodeProtoManifest(wanted), &error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->packageName, QStringLiteral("com.zeq.bundle"));
    EXPECT_EQ(manifest->versionCode, QStringLiteral("310"));
    EXPECT_EQ(manifest->versionName, QStringLiteral("3.1.0"));
    EXPECT_EQ(manifest->debuggable, std::optional<bool>(true));
    EXPECT_EQ(manifest->minSdkVersion, QStringLiteral("21"));

    // Second pass: no debuggable flag, and versionName as a reference.
    wanted.debuggable.reset();
    wanted.versionNameAsReference = true;
    const auto plain = readProtoManifest(encodeProtoManifest(wanted), &error);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->debuggable.has_value());
    // As with binary XML, the reference shows up in unresolved.
    EXPECT_EQ(plain->unresolved, QStringList{QStringLiteral("android:versionName")});
}

TEST(ProtoManifest, CompiledValueStandsInForAnEmptySourceText)
{
    // A bundle converted from binary XML keeps only the compiled value of versionCode.
    QByteArray data = encodeProtoManifest(ManifestFields{});
    // value "45" (field 3, length 2) becomes an empty text of the same overall length: "\x1a\x00" + a skipped varint field 15.
    const QByteArray source = QByteArray("\x1a\x02" "45", 4);
    const qsizetype at = data.indexOf(source);
    ASSERT_GT(at, 0);
    data.replace(at, 4, QByteArray("\x1a\x00\x78\x00", 4));
    QString error;
    const auto manifest = readProtoManifest(data, &error);
    ASSERT_TRUE(manifest) << error.toStdString();
    EXPECT_EQ(manifest->versionCode, QStringLiteral("45"));
}

TEST(ProtoManifest, EveryTruncationIsRefusedOrRead)
{
    const QByteArray data = encodeProtoManifest(ManifestFields{});
    // Unlike the binary reader, a prefix may be read; only a refusal's error prefix is checked.
    for (qsizetype length = 0; length < data.size(); ++length) {
        QString error;
        const auto manifest = readProtoManifest(data.left(length), &error);
        if (!manifest) {
            EXPECT_TRUE(error.startsWith(QStringLiteral("AAB 的 AndroidManifest.xml（protobuf）无法读取："))) << length;
        }
    }
}

TEST(ProtoManifest, MalformedInputIsRefusedWithItsReason)
{
    // Each entry is a whole input buffer and the error substring its refusal must contain.
    const struct {
        QByteArray data;
        const char* message;
    } cases[] = {
        {QByteArray("\x0b\x00", 2), "不支持的字段类型 3"},                                      // a group
        {QByteArray("\x0a\xff\xff\xff\xff\x0f", 6), "长度字段越界"},                             // length beyond the data
        {QByteArray("\x08\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 12), "整数字段不完整"},  // an eleven-byte varint
        {QByteArray("\x12\x01x", 3), "没有 <manifest> 元素"},                                    // text only
        {QByteArray("\x0a\x06\x1a\x04root", 8), "根元素是 <root>"},
        {QByteArray("\x0a\x0a\x1a\x08manifest\x0a\x0a\x1a\x08manifest", 24), "有多个根元素"},
    };
    // Each case must be refused and its error must name the reason.
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(readProtoManifest(c.data, &error)) << c.message;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
    }
}

TEST(ProtoManifest, ManyNestedFieldsStopAtTheLimit)
{
    // 300000 empty attributes: bounded by the field count, not by memory or time.
    QByteArray element("\x1a\x08manifest", 10);
    for (int i = 0; i < 300000; ++i)
        element += QByteArray("\x22\x00", 2);
    QByteArray node("\x0a", 1);
    quint64 length = quint64(element.size());
    // Writes the element's length as a varint, 7 bits per byte with the high bit on all but the
    // last. 600010 becomes 0xCA 0xCF 0x24, as 74 + 79·128 + 36·16384.
    do {
        quint8 byte = length & 0x7f;
        length >>= 7;
        node += char(length ? byte | 0x80 : byte);
    } while (length);
    node += element;
    QString error;
    EXPECT_FALSE(readProtoManifest(node, &error));
    // The reader stops once the count passes 200000.
    EXPECT_TRUE(error.contains(QStringLiteral("字段超过 200000 个"))) << error.toStdString();
}

// ---- JAR signature files

TEST(JarSignatureFiles, PairsSignatureFilesWithTheirBlocks)
{
    // names lists archive entries; signers are the expected base names of signature files with a
    // matching block; incomplete lists files without their partner.
    const struct {
        QStringList names;
        QStringList signers;
        QStringList incomplete;
    } cases[] = {
        {{"META-INF/MANIFEST.MF", "META-INF/CERT.SF", "META-INF/CERT.RSA", "classes.dex"}, {"CERT"}, {}},
        {{"META-INF/release.sf", "META-INF/RELEASE.EC"}, {"release"}, {}},
        {{"meta-inf/KEY.SF", "meta-inf/KEY.DSA"}, {"KEY"}, {}},
        {{"META-INF/CERT.SF"}, {}, {"META-INF/CERT.SF"}},
        {{"META-INF/CERT.RSA"}, {}, {"META-INF/CERT.RSA"}},
        // Deeper folders and other files are no signature.
        {{"META-INF/sub/CERT.SF", "META-INF/sub/CERT.RSA", "assets/META-INF/A.SF", "assets/META-INF/A.RSA"}, {}, {}},
        {{"META-INF/MANIFEST.MF", "META-INF/services/x", "META-INF/.SF", "META-INF/.RSA"}, {}, {}},
    };
    for (const auto& c : cases) {
        const JarSignatureFiles files = findJarSignatureFiles(c.names);
        EXPECT_EQ(files.signers, c.signers) << c.names.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(files.incomplete, c.incomplete) << c.names.join(QLatin1Char(' ')).toStdString();
        // isSigned matches whether any signer was found.
        EXPECT_EQ(files.isSigned(), !c.signers.isEmpty());
    }
}

TEST(JarSignatureFiles, ABlockThatIsNoSignedDataIsRefused)
{
    QString error;
    // A buffer that is not PKCS#7 signed data gives an empty digest and this exact error.
    EXPECT_TRUE(jarBlockCertificateSha256(QByteArray("\x30\x03\x02\x01\x01", 5), &error).isEmpty());
    EXPECT_EQ(error, QStringLiteral("JAR 签名块不是 PKCS#7 签名数据"));
    error.clear();
    // Empty input also gives an empty digest, with some error set.
    EXPECT_TRUE(jarBlockCertificateSha256(QByteArray(), &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}

// ---- APK Signing Block

TEST(ApkSigningBlock, ArchivesWithoutOrBrokenEndRecords)
{
    const struct {
        QByteArray data;
        bool ok;
        const char* message;
    } cases[] = {
        {QByteArray(), false, "不是 ZIP 文件：文件只有 0 字节"},
        {QByteArray(100, 'x'), false, "找不到中央目录结尾记录"},
        // An empty archive: an end record alone, no block.
        {QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'), true, ""},
        // The directory said to start beyond the end record.
        {QByteArray("PK\x05\x06", 4) + QByteArray(8, '\0') + QByteArray("\x10\x00\x00\x00\x00\x01\x00\x00", 8) + QByteArray(2, '\0'),
         false, "中央目录的位置越界"},
    };
    for (const auto& c : cases) {
        const ApkSigningBlockResult result = readApkSigningBlock(c.data);
        EXPECT_EQ(result.ok(), c.ok) << result.error.toStdString();
        EXPECT_FALSE(result.present);
        if (!c.ok) {
            EXPECT_TRUE(result.error.contains(QString::fromUtf8(c.message))) << result.error.toStdString();
        }
    }
}

class SignedApks : public ::testing::Test {
protected:
    // Skips the tests when the Android signing tools are not available.
    void SetUp() override { CORVANE_SKIP_WITHOUT_ANDROID_SIGNING_TOOLS(); }
    TempDir dir;
};

TEST_F(SignedApks, SchemesAndSignerCertificateAsApksignerWroteThem)
{
    const QString keystore = releaseKeystore();
    // The release keystore's certificate digest, which every signer in the block must carry.
    const QByteArray certificate = keystoreCertificateSha256(keystore);
    const struct {
        ApkSigning signing;
        // Only signings that include v2 and v3 produce a block; v1 and none do not.
        bool present, v2, v3;
    } cases[] = {
        {ApkSigning::v1v2v3, true, true, true},
        {ApkSigning::v2v3, true, true, true},
        {ApkSigning::v1, false, false, false},
        {ApkSigning::none, false, false, false},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same a.apk in the test's folder.
        const QByteArray apk = readFile(writeApk(dir.file(QStringLiteral("a.apk")), ManifestFields{}, c.signing, keystore));
        const ApkSigningBlockResult result = readApkSigningBlock(apk);
        ASSERT_TRUE(result.ok()) << result.error.toStdString();
        EXPECT_EQ(result.present, c.present) << int(c.signing);
        EXPECT_EQ(result.block.hasV2(), c.v2) << int(c.signing);
        EXPECT_EQ(result.block.hasV3(), c.v3) << int(c.signing);
        // Every v2 and v3 signer carries the keystore's certificate and only that one.
        for (const auto* signers : {&result.block.v2Signers, &result.block.v3Signers}) {
            for (const ApkBlockSigner& signer : *signers) {
                EXPECT_EQ(signer.certificateSha256, certificate);
                EXPECT_EQ(signer.certificateCount, 1);
            }
        }
        if (c.v3) {
            ASSERT_EQ(result.block.v3Signers.size(), 1);
            // The v3 signer's minimum SDK is at least 24.
            EXPECT_GE(result.block.v3Signers.first().minSdkVersion, 24u);
        }
        // The same through a file.
        QFile file(dir.file(QStringLiteral("a.apk")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The QFile overload must find the same block as the one reading a byte array.
        const ApkSigningBlockResult fromFile = readApkSigningBlock(file);
        EXPECT_EQ(fromFile.present, result.present);
        EXPECT_EQ(fromFile.block.v2Signers.size(), result.block.v2Signers.size());
    }
}

TEST_F(SignedApks, ACommentAfterTheDirectoryIsAllowed)
{
    QByteArray apk = readFile(writeApk(dir.file(QStringLiteral("a.apk")), ManifestFields{}, ApkSigning::v2v3));
    const QByteArray comment(300, 'c');
    // The last two bytes of the end record hold the comment length; setting it to 300 and
    // appending 300 bytes makes the comment valid.
    qToLittleEndian<quint16>(quint16(comment.size()), apk.data() + apk.size() - 2);
    apk += comment;
    const ApkSigningBlockResult result = readApkSigningBlock(apk);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    EXPECT_TRUE(result.block.hasV2());
}

TEST_F(SignedApks, DamagedBlocksAreRefusedNeverOverrun)
{
    const QByteArray apk = readFile(writeApk(dir.file(QStringLiteral("a.apk")), ManifestFields{}, ApkSigning::v2v3));
    // The last occurrence of the block's magic, which ends the block.
    const qsizetype magic = apk.lastIndexOf(QByteArray("APK Sig Block 42"));
    ASSERT_GT(magic, 0);
    // The block size field lies in the 8 bytes just before the magic.
    const qint64 size = qint64(qFromLittleEndian<quint64>(apk.constData() + magic - 8));
    // That size counts from after the leading 8-byte size field through the magic's end at magic +
    // 16, so the block starts size + 8 bytes before that end.
    const qint64 blockStart = magic + 16 - size - 8;

    // Size fields that disagree or point outside.
    const struct {
        const char* name;
        qint64 at;
        quint64 value;
        const char* message;
    } fields[] = {
        {"footer size too large", magic - 8, quint64(magic) + 100, "长度超出文件开头"},
        {"footer size huge", magic - 8, 1ull << 40, "超过上限"},
        {"footer size tiny", magic - 8, 8, "长度字段过小"},
        {"leading size differs", blockStart, quint64(size) - 8, "首尾的长度字段或标记不一致"},
        {"first pair length beyond the block", blockStart + 8, 1ull << 33, "ID-值对的长度越界"},
    };
    for (const auto& f : fields) {
        QByteArray damaged = apk;
        qToLittleEndian<quint64>(f.value, damaged.data() + f.at);
        const ApkSigningBlockResult result = readApkSigningBlock(damaged);
        // Even with a damaged size the block is still detected through its magic.
        EXPECT_TRUE(result.present) << f.name;
        EXPECT_TRUE(result.error.contains(QString::fromUtf8(f.message))) << f.name << ": " << result.error.toStdString();
    }

    // Every single byte of the block flipped: refused or read, never a crash or a hang.
    int refused = 0;
    // Every byte from the block's start up to the magic, but not the magic itself.
    for (qint64 at = blockStart; at < magic; ++at) {
        QByteArray damaged = apk;
        // XOR with 0xff flips all eight bits of the byte.
        damaged[at] = char(damaged[at] ^ 0xff);
        const ApkSigningBlockResult result = readApkSigningBlock(damaged);
        if (!result.ok()) {
            ++refused;
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("APK 签名块损坏："))) << result.error.toStdString();
        }
    }
    // At least one flipped byte must be refused; the others may be read.
    EXPECT_GT(refused, 0);
}
