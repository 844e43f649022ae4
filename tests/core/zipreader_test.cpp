/*
 * Tests ZipReader against archives built field by field in memory, against the makeZip fixture,
 * and against an archive made by the zip tool. buildZip writes each entry's local header and data,
 * then the central directory, then optional ZIP64 end records, then the classic end record and
 * comment. It returns the directory offset, so tests can compare it with the reader's offset and
 * patch bytes at known positions. RawEntry overrides let one header field disagree with the
 * content. Each test writes its bytes through the fixture's write, opens them, and checks either
 * the content read or that the error contains an expected phrase and the file name.
 */
#include "core/ZipReader.h"

#include "support/ZipBuilder.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace corvane;

namespace {

// A zip written byte by byte, so that every field can be made wrong on purpose. Entries are
// deflated unless `stored`; `zip64` writes every size and offset through the ZIP64 extra field
// and the ZIP64 end records, as writers do for packages beyond 4 GiB or 65535 entries.
struct RawEntry {
    // Content is kept uncompressed. buildZip deflates it unless stored and derives the CRC and
    // size from it, so the with* overrides are the only way a header can disagree with the data.
    RawEntry(QByteArray n, QByteArray c, bool s = false) : name(std::move(n)), content(std::move(c)), stored(s) {}
    // Each setter returns the entry itself, so overrides chain on a temporary, as in RawEntry("e",
    // content).withFlags(0x0801).
    RawEntry& withFlags(quint16 value) { flags = value; return *this; }
    RawEntry& withMethod(int value) { method = value; return *this; }
    RawEntry& withSize(quint32 value) { size = value; return *this; }
    RawEntry& withCrc(quint32 value) { crc = value; return *this; }
    RawEntry& withLocalName(QByteArray value) { localName = std::move(value); return *this; }

    QByteArray name;
    QByteArray content;
    bool stored = false;
    // Bit 11 of the general purpose flags marks UTF-8 names; the encrypted case uses 0x0801, which
    // adds bit 0.
    quint16 flags = 0x0800;         // names are UTF-8
    std::optional<int> method;      // overrides the method field
    std::optional<quint32> size;    // overrides the uncompressed size field
    std::optional<quint32> crc;     // overrides the CRC-32 field
    // When localName is empty, the local header repeats the directory name.
    QByteArray localName;           // overrides the local header's name
};

// Produces the raw deflate stream that ZIP entries carry: negative window bits drop the zlib
// header and trailer. deflateBound sizes the buffer so one Z_FINISH call completes, and the buffer
// is then cut to total_out.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(data.size()))), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

// Little-endian writers for the fixed-width fields of ZIP records. put16 takes a quint32 and keeps
// its low 16 bits.
void put16(QByteArray& b, quint32 v) { char x[2]; qToLittleEndian<quint16>(quint16(v), x); b.append(x, 2); }
void put32(QByteArray& b, quint32 v) { char x[4]; qToLittleEndian<quint32>(v, x); b.append(x, 4); }
void put64(QByteArray& b, quint64 v) { char x[8]; qToLittleEndian<quint64>(v, x); b.append(x, 8); }

// directoryOffset is where the central directory begins, which equals the combined size of all
// local headers and data.
struct Layout {
    QByteArray bytes;
    qint64 directoryOffset = 0;
};

// Works in one pass: local headers and data go to out, while the central records collect in
// directory, which is appended after the last entry. With zip64, the 32-bit size, offset and count
// fields hold all-ones markers, and the real values sit in the ZIP64 extra field and end records.
Layout buildZip(const QList<RawEntry>& entries, bool zip64 = false, const QByteArray& comment = QByteArray())
{
    Layout layout;
    QByteArray& out = layout.bytes;
    QByteArray directory;
    for (const RawEntry& e : entries) {
        const QByteArray data = e.stored ? e.content : rawDeflate(e.content);
        // Method 0 stores and 8 deflates, unless overridden, as the bzip2 case does with 12.
        const int method = e.method.value_or(e.stored ? 0 : 8);
        // The CRC covers the uncompressed content, so a stored entry with a flipped byte no longer
        // matches it.
        const quint32 crc = e.crc.value_or(quint32(crc32(0, reinterpret_cast<const Bytef*>(e.content.constData()), uInt(e.content.size()))));
        const quint32 size = e.size.value_or(quint32(e.content.size()));
        const qint64 offset = out.size();
        const QByteArray localName = e.localName.isEmpty() ? e.name : e.localName;

        // ZIP64 extra field: header ID 1 and data size 24, then the uncompressed size, compressed
        // size and local header offset, each 64 bits. Only the central record carries it; the
        // local header's extra length stays 0.
        QByteArray extra;
        if (zip64) {
            put16(extra, 0x0001);
            put16(extra, 24);
            put64(extra, size);
            put64(extra, quint64(data.size()));
            put64(extra, quint64(offset));
        }
        // Local header layout: signature, version needed 45, flags, method, zero time and date,
        // CRC, compressed then uncompressed size, name length and extra length. That is 30 bytes
        // before the name, which the tests' 30 + 1 offsets rely on for the one-byte name "e".
        put32(out, 0x04034b50);
        put16(out, 45);
        put16(out, e.flags);
        put16(out, quint32(method));
        put32(out, 0);
        put32(out, crc);
        put32(out, zip64 ? 0xffffffffu : quint32(data.size()));
        put32(out, zip64 ? 0xffffffffu : size);
        put16(out, quint32(localName.size()));
        put16(out, 0);
        out += localName;
        out += data;

        // Central record layout: signature, version made by 0x031e (Unix in the high byte),
        // version needed, the same flags, method, CRC and sizes as the local header, then the
        // name, extra and comment lengths, disk number and attributes. The local header offset
        // lands at byte 42.
        put32(directory, 0x02014b50);
        put16(directory, 0x031e);
        put16(directory, 45);
        put16(directory, e.flags);
        put16(directory, quint32(method));
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, zip64 ? 0xffffffffu : quint32(data.size()));
        put32(directory, zip64 ? 0xffffffffu : size);
        put16(directory, quint32(e.name.size()));
        put16(directory, quint32(extra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // The high 16 bits of the external attributes carry the Unix mode: a regular file with
        // permissions 644.
        put32(directory, 0100644u << 16);
        put32(directory, zip64 ? 0xffffffffu : quint32(offset));
        directory += e.name;
        directory += extra;
    }
    layout.directoryOffset = out.size();
    out += directory;
    if (zip64) {
        // ZIP64 end record: a size of 44 counting the bytes after that field, versions, disk
        // numbers, both entry counts, directory size and offset. The 20-byte locator follows,
        // holding its signature, a disk number, this record's offset and a disk total of 1.
        const qint64 record = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, quint64(entries.size()));
        put64(out, quint64(entries.size()));
        put64(out, quint64(directory.size()));
        put64(out, quint64(layout.directoryOffset));
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, quint64(record));
        put32(out, 1);
    }
    // Classic 22-byte end record. With an empty comment, this disk's number sits at size - 18, the
    // per-disk count at size - 14, the total count at size - 12 and the directory offset at size -
    // 6.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, zip64 ? 0xffff : quint32(entries.size()));
    put16(out, zip64 ? 0xffff : quint32(entries.size()));
    put32(out, zip64 ? 0xffffffffu : quint32(directory.size()));
    put32(out, zip64 ? 0xffffffffu : quint32(layout.directoryOffset));
    put16(out, quint32(comment.size()));
    out += comment;
    return layout;
}

class ZipReaderTest : public ::testing::Test {
protected:
    // Writes the bytes into the temporary directory and returns the path. Each default-named call
    // replaces package.zip, the name every open error is expected to contain.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("package.zip"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ZipReaderTest, ReadsWhatPythonsZipfileWrites)
{
    const QByteArray plist = "<?xml version=\"1.0\"?><plist><dict/></plist>";
    const QByteArray big(300000, 'x');
    // Three entries: a directory, a file with a non-ASCII name, and 300000 repeated bytes that
    // must deflate below 5000.
    const QString path = write(test::makeZip({{QStringLiteral("Payload/"), {}},
                                              {QStringLiteral("Payload/Spiel Ä.app/Info.plist"), plist},
                                              {QStringLiteral("Payload/Spiel Ä.app/big.bin"), big}}));
    QString error;
    const auto zip = ZipReader::open(path, &error);
    ASSERT_TRUE(zip) << error.toStdString();
    const QList<ZipReader::Entry> entries = zip->entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_TRUE(entries.at(0).isDirectory());
    EXPECT_EQ(entries.at(1).name, QStringLiteral("Payload/Spiel Ä.app/Info.plist"));
    EXPECT_EQ(entries.at(2).method, ZipReader::kDeflated);
    EXPECT_EQ(entries.at(2).size, big.size());
    EXPECT_LT(entries.at(2).compressedSize, 5000);

    // The second argument is the largest size the caller accepts; a cap equal to the entry's size
    // still passes.
    EXPECT_EQ(zip->read(QStringLiteral("Payload/Spiel Ä.app/Info.plist"), 1024, &error), plist);
    EXPECT_EQ(zip->read(QStringLiteral("Payload/Spiel Ä.app/big.bin"), big.size(), &error), big);

    // The caller's cap holds before anything is unpacked.
    EXPECT_FALSE(zip->read(QStringLiteral("Payload/Spiel Ä.app/big.bin"), big.size() - 1, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("超过上限"))) << error.toStdString();
    EXPECT_FALSE(zip->read(QStringLiteral("Payload/missing"), 10, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("没有该条目")));
}

TEST_F(ZipReaderTest, ReadsStoredAndDeflatedEntriesWithAndWithoutZip64AndAComment)
{
    const QList<RawEntry> entries = {RawEntry("a/stored.txt", "stored bytes", true), RawEntry("a/deflated.txt", QByteArray(5000, 'q') + "tail")};
    for (const bool zip64 : {false, true}) {
        // The comment holds the end record signature after the real record, so a backward search
        // for the signature finds the comment first. The offset check below passes only if the
        // reader skips that false match.
        const Layout layout = buildZip(entries, zip64, "a comment holding PK\x05\x06 to mislead a naive search");
        const QString path = write(layout.bytes);
        QString error;
        const auto zip = ZipReader::open(path, &error);
        ASSERT_TRUE(zip) << "zip64=" << zip64 << ": " << error.toStdString();
        EXPECT_EQ(zip->centralDirectoryOffset(), layout.directoryOffset);
        ASSERT_EQ(zip->entries().size(), 2);
        // 5000 bytes of 'q' plus "tail" give 5004.
        EXPECT_EQ(zip->entries().at(1).size, 5004);
        EXPECT_EQ(zip->read(QStringLiteral("a/stored.txt"), 100, &error), QByteArray("stored bytes")) << error.toStdString();
        EXPECT_EQ(zip->read(QStringLiteral("a/deflated.txt"), 5004, &error), QByteArray(5000, 'q') + "tail") << error.toStdString();
    }
}

TEST_F(ZipReaderTest, RefusesMalformedArchivesWithAMessage)
{
    const RawEntry good("Info.plist", "content of the file");
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* message;
    };
    // Each variant starts from a valid one-entry archive with an empty comment and changes one
    // field, located by its distance from the end of the file.
    QByteArray truncated = buildZip({good}).bytes;
    // Dropping 5 bytes leaves fewer than the 22 bytes an end record needs after its signature.
    truncated.chop(5);
    QByteArray outside = buildZip({good}).bytes;
    qToLittleEndian<quint32>(0x7fffff00u, outside.data() + outside.size() - 6);   // directory offset
    QByteArray countMismatch = buildZip({good}).bytes;
    // The per-disk and total counts both become 40, while the directory holds one record.
    qToLittleEndian<quint16>(40, countMismatch.data() + countMismatch.size() - 12);
    qToLittleEndian<quint16>(40, countMismatch.data() + countMismatch.size() - 14);
    QByteArray multiDisk = buildZip({good}).bytes;
    // Disk number 1 marks one part of a split archive.
    qToLittleEndian<quint16>(1, multiDisk.data() + multiDisk.size() - 18);
    QByteArray badEntryOffset = buildZip({good}).bytes;
    {
        const qint64 directory = buildZip({good}).directoryOffset;
        // Byte 42 of the first central record is its local header offset; 0x00ffffff lies far past
        // this small file. The directory offset comes from a second, identical build.
        qToLittleEndian<quint32>(0x00ffffffu, badEntryOffset.data() + directory + 42);
    }
    QByteArray badZip64 = buildZip({good}, true).bytes;
    // The locator fills the 20 bytes before the 22-byte end record, and its record offset field
    // starts 8 bytes into it.
    qToLittleEndian<quint64>(0x7fffffffffull, badZip64.data() + badZip64.size() - 22 - 20 + 8);

    const QList<Case> cases = {
        {"empty file", QByteArray(), "文件过短"},
        {"no end record", QByteArray(100, 'x'), "未找到中央目录结束记录"},
        {"cut short", truncated, "未找到中央目录结束记录"},
        {"directory outside the file", outside, "中央目录超出文件范围"},
        {"more entries than the directory holds", countMismatch, "中央目录与条目数不符"},
        {"split archive", multiDisk, "分卷"},
        {"entry beyond the directory", badEntryOffset, "超出文件范围"},
        {"ZIP64 record outside the file", badZip64, "ZIP64"},
        {"two entries of one name", buildZip({good, good}).bytes, "重复的条目 Info.plist"},
        {"entry without a name", buildZip({RawEntry("", "x")}).bytes, "没有名称"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ZipReader::open(write(c.bytes), &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << c.what << ": " << error.toStdString();
        EXPECT_TRUE(error.contains(QStringLiteral("package.zip"))) << c.what;
    }

    QString error;
    // A path with no file behind it gets its own message.
    EXPECT_FALSE(ZipReader::open(m_dir.filePath(QStringLiteral("absent.zip")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("无法打开文件")));
}

TEST_F(ZipReaderTest, HoldsToTheCallersLimits)
{
    QList<RawEntry> many;
    for (int i = 0; i < 20; ++i)
        many.append(RawEntry(QByteArray("f") + QByteArray::number(i), "x", true));
    ZipReader::Limits limits;
    // The entry limit is inclusive: 20 entries fail at 19 and pass at 20.
    limits.maxEntries = 19;
    QString error;
    EXPECT_FALSE(ZipReader::open(write(buildZip(many).bytes), limits, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("条目数 20 超过上限 19"))) << error.toStdString();
    limits.maxEntries = 20;
    EXPECT_TRUE(ZipReader::open(write(buildZip(many).bytes), limits, &error));

    limits.maxNameLength = 10;
    // "Payload/Long.app/Info.plist" is 27 bytes, above the limit of 10.
    EXPECT_FALSE(ZipReader::open(write(buildZip({RawEntry("Payload/Long.app/Info.plist", "x")}).bytes), limits, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("超过 10 字节"))) << error.toStdString();

    // A megabyte of zeros deflates about 1:1000: past a ratio of 100 it is refused unread.
    limits = ZipReader::Limits();
    // The ratio is checked at read, not at open. Open succeeds, and read refuses even though its 1
    // GiB cap would allow the size.
    limits.maxCompressionRatio = 100;
    const auto bomb = ZipReader::open(write(buildZip({RawEntry("zeros", QByteArray(1 << 20, '\0'))}).bytes), limits, &error);
    ASSERT_TRUE(bomb) << error.toStdString();
    EXPECT_FALSE(bomb->read(QStringLiteral("zeros"), 1 << 30, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("压缩比"))) << error.toStdString();
}

TEST_F(ZipReaderTest, RefusesDamagedEntryData)
{
    // 44 bytes of text plus 400 'z' make 444 bytes, long enough to damage the deflate stream at a
    // known position.
    const QByteArray content = QByteArray("Info.plist content, long enough to deflate: ") + QByteArray(400, 'z');
    QByteArray corruptStream = buildZip({RawEntry("e", content)}).bytes;
    corruptStream[30 + 1 + 3] = char(0xff);   // inside the deflate stream, after the local header and name "e"
    QByteArray flippedStored = buildZip({RawEntry("e", content, true)}).bytes;
    // XOR 0x20 flips a letter's case at the tenth stored byte. The size stays intact, so only the
    // CRC can catch the change.
    flippedStored[30 + 1 + 10] = char(flippedStored[30 + 1 + 10] ^ 0x20);

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* message;
    };
    // Each archive opens, because only the entry's data or local header is wrong; read then fails.
    // withSize(40) is below the 444 bytes produced and withSize(4000) above them. The empty
    // message matches any error text.
    const QList<Case> cases = {
        {"encrypted", buildZip({RawEntry("e", content).withFlags(0x0801)}).bytes, "已加密"},
        {"bzip2", buildZip({RawEntry("e", content).withMethod(12)}).bytes, "不支持的压缩方式 12"},
        {"wrong CRC", buildZip({RawEntry("e", content).withCrc(0x12345678u)}).bytes, "CRC-32"},
        {"stored bytes flipped", flippedStored, "CRC-32"},
        {"unpacks to more than stated", buildZip({RawEntry("e", content).withSize(40)}).bytes, "超过目录所记"},
        {"unpacks to less than stated", buildZip({RawEntry("e", content).withSize(4000)}).bytes, "与目录不符"},
        {"stored with sizes that differ", buildZip({RawEntry("e", content, true).withSize(10)}).bytes, "大小不一致"},
        {"local header names another file", buildZip({RawEntry("e", content).withLocalName("f")}).bytes, "本地文件头"},
        {"broken deflate stream", corruptStream, ""},   // "压缩数据损坏", or a wrong size or CRC-32, by where it breaks
    };
    for (const Case& c : cases) {
        QString error;
        const auto zip = ZipReader::open(write(c.bytes), &error);
        ASSERT_TRUE(zip) << c.what << ": " << error.toStdString();
        EXPECT_FALSE(zip->read(QStringLiteral("e"), 1 << 20, &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << c.what << ": " << error.toStdString();
    }
}

TEST_F(ZipReaderTest, ReadsTheZip64RecordsInfoZipWrites)
{
    // `zip -fz` writes ZIP64 extra fields and the ZIP64 end records even for a small archive, as
    // it must for packages beyond 4 GiB.
    const QString folder = m_dir.filePath(QStringLiteral("tree/Payload/Demo.app"));
    // Needs the zip tool at /usr/bin/zip; -fz forces ZIP64 records even for this small tree.
    QDir().mkpath(folder);
    QFile info(folder + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(QByteArray("<plist/>").repeated(100));
    info.close();
    QProcess zip;
    zip.setWorkingDirectory(m_dir.filePath(QStringLiteral("tree")));
    zip.start(QStringLiteral("/usr/bin/zip"), {QStringLiteral("-qr"), QStringLiteral("-fz"), m_dir.filePath(QStringLiteral("big.ipa")),
                                               QStringLiteral("Payload")});
    ASSERT_TRUE(zip.waitForFinished());
    ASSERT_EQ(zip.exitCode(), 0);

    QFile file(m_dir.filePath(QStringLiteral("big.ipa")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The ZIP64 end record signature shows the tool really wrote ZIP64 records, so the test cannot
    // pass on a classic archive.
    ASSERT_TRUE(file.readAll().contains(QByteArray("PK\x06\x06", 4))) << "zip -fz wrote no ZIP64 end record";

    QString error;
    const auto reader = ZipReader::open(m_dir.filePath(QStringLiteral("big.ipa")), &error);
    ASSERT_TRUE(reader) << error.toStdString();
    // The last 42 bytes hold the 22-byte end record and the 20-byte locator. The reported end
    // offset must lie before them, at the ZIP64 record.
    EXPECT_LT(reader->endOfCentralDirectoryOffset(), reader->fileSize() - 22 - 20);
    EXPECT_EQ(reader->read(QStringLiteral("Payload/Demo.app/Info.plist"), 1000, &error), QByteArray("<plist/>").repeated(100))
        << error.toStdString();
}
