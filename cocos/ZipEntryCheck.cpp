/*
 * Reads a zip archive's central directory straight from the file and judges whether a standard
 * unzip could write outside its destination or stop for input. locateDirectory finds the end
 * record, following the Zip64 locator when its fields are saturated. readZipEntries walks the
 * directory headers into ZipEntryInfo values. findUnsafeZipEntry makes two passes over them: the
 * first rejects encrypted, absolute and ".." names and collects link paths, and the second rejects
 * entries below a link and duplicates. A malformed structure yields nothing rather than a partial
 * list.
 */
#include "cocos/ZipEntryCheck.h"

#include <QFile>
#include <QSet>
#include <QStringList>

namespace corvane {

namespace {

constexpr quint32 kEndOfCentralDirectory = 0x06054b50;
constexpr quint32 kZip64EndLocator = 0x07064b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr qint64 kEndRecordSize = 22;
constexpr qint64 kMaxCommentSize = 0xFFFF;
constexpr quint16 kUnicodePathExtra = 0x7075;
constexpr quint32 kModeTypeMask = 0170000;
constexpr quint32 kModeSymLink = 0120000;

// Little-endian readers, as zip stores its numbers; callers must keep at and the bytes after it
// within b.
quint16 u16(const QByteArray& b, qint64 at)
{
    return quint16(quint8(b[at])) | quint16(quint8(b[at + 1])) << 8;
}
quint32 u32(const QByteArray& b, qint64 at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}
quint64 u64(const QByteArray& b, qint64 at)
{
    return quint64(u32(b, at)) | quint64(u32(b, at + 4)) << 32;
}

// Returns exactly length bytes from offset, or nothing when the range leaves the file or the seek
// or read comes up short; comparing against size - offset avoids overflowing offset + length.
std::optional<QByteArray> readAt(QFile& file, qint64 offset, qint64 length)
{
    if (offset < 0 || length < 0 || offset > file.size() || length > file.size() - offset)
        return std::nullopt;
    if (!file.seek(offset))
        return std::nullopt;
    QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        return std::nullopt;
    return bytes;
}

// Where the central directory lies according to the end record, its entry count, and the end
// record's own position, which serves as the anchor when offsets are shifted.
struct Directory {
    qint64 offset = 0;
    qint64 size = 0;
    quint64 entries = 0;
    qint64 endRecordAt = 0;
};

std::optional<Directory> locateDirectory(QFile& file)
{
    const qint64 size = file.size();
    if (size < kEndRecordSize)
        return std::nullopt;
    // The end record is 22 bytes plus a comment of at most 65535, so it lies within the last 65557
    // bytes, or anywhere in a smaller file.
    const qint64 tailStart = std::max<qint64>(0, size - kEndRecordSize - kMaxCommentSize);
    const std::optional<QByteArray> tail = readAt(file, tailStart, size - tailStart);
    if (!tail)
        return std::nullopt;
    // The end record is the last signature whose comment length reaches the end of the file.
    for (qint64 at = tail->size() - kEndRecordSize; at >= 0; --at) {
        if (u32(*tail, at) != kEndOfCentralDirectory)
            continue;
        // e.g. a signature at tail offset 100 with comment length 10 in a 132-byte tail qualifies,
        // since 100 + 22 + 10 = 132; a signature inside a comment fails this test.
        if (at + kEndRecordSize + u16(*tail, at + 20) != tail->size())
            continue;
        Directory dir;
        dir.endRecordAt = tailStart + at;
        if (u16(*tail, at + 4) != 0 || u16(*tail, at + 6) != 0)
            return std::nullopt;  // multi-volume archives are not ours
        dir.entries = u16(*tail, at + 10);
        dir.size = u32(*tail, at + 12);
        dir.offset = u32(*tail, at + 16);
        // A saturated 16- or 32-bit field means the true values are in the Zip64 end record,
        // reached through the 20-byte locator just before the end record.
        if (dir.entries == 0xFFFF || quint32(dir.size) == 0xFFFFFFFF || quint32(dir.offset) == 0xFFFFFFFF) {
            const std::optional<QByteArray> locator = readAt(file, dir.endRecordAt - 20, 20);
            if (!locator || u32(*locator, 0) != kZip64EndLocator)
                return std::nullopt;
            // The locator's 8-byte field at offset 8 gives the Zip64 end record's position; its
            // count, size and offset sit at 32, 40 and 48.
            const std::optional<QByteArray> end64 = readAt(file, qint64(u64(*locator, 8)), 56);
            if (!end64 || u32(*end64, 0) != kZip64End)
                return std::nullopt;
            const quint64 entries = u64(*end64, 32), dirSize = u64(*end64, 40), dirOffset = u64(*end64, 48);
            // Rejecting values beyond the file size also keeps the casts to qint64 from turning
            // negative.
            if (dirSize > quint64(size) || dirOffset > quint64(size))
                return std::nullopt;
            dir.entries = entries;
            dir.size = qint64(dirSize);
            dir.offset = qint64(dirOffset);
        }
        return dir;
    }
    return std::nullopt;
}

// The names an unpacker may use for an entry: the stored one and the Unicode path field's.
QList<QByteArray> namesOf(const ZipEntryInfo& entry)
{
    QList<QByteArray> names{entry.name};
    if (!entry.unicodeName.isNull())
        names.append(entry.unicodeName);
    return names;
}

// Path components, with both separators that unpackers accept.
QList<QByteArray> componentsOf(QByteArray name)
{
    name.replace('\\', '/');
    QList<QByteArray> parts;
    for (const QByteArray& part : name.split('/'))
        if (!part.isEmpty() && part != ".")
            parts.append(part);
    return parts;
}

// How a case-insensitive, normalisation-insensitive file system tells names apart.
QString foldKey(const QList<QByteArray>& components)
{
    QStringList parts;
    for (const QByteArray& part : components)
        parts.append(QString::fromUtf8(part).normalized(QString::NormalizationForm_D).toCaseFolded());
    return parts.join(QLatin1Char('/'));
}

QString display(const QByteArray& name)
{
    return QString::fromUtf8(name);
}

} // namespace

std::optional<QList<ZipEntryInfo>> readZipEntries(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Directory> dir = locateDirectory(file);
    if (!dir)
        return std::nullopt;

    // The first attempt trusts the recorded offset; the signature test catches an offset that
    // lands elsewhere.
    std::optional<QByteArray> bytes = readAt(file, dir->offset, dir->size);
    if (!bytes || bytes->size() < 4 || u32(*bytes, 0) != kCentralHeader) {
        // Data prepended to the archive shifts every offset; the directory then ends where the
        // end record begins, which is how unpackers find it too.
        bytes = readAt(file, dir->endRecordAt - dir->size, dir->size);
        // An empty directory of size 0 is accepted without a signature and gives an empty list.
        if (!bytes || (dir->size > 0 && (bytes->size() < 4 || u32(*bytes, 0) != kCentralHeader)))
            return std::nullopt;
    }

    QList<ZipEntryInfo> entries;
    qint64 at = 0;
    // 46 is the fixed header size; the walk stops at the first header that does not fit or lacks
    // the signature, and the count check below then fails.
    while (at + 46 <= bytes->size() && u32(*bytes, at) == kCentralHeader) {
        const quint16 flags = u16(*bytes, at + 8);
        const qint64 nameLength = u16(*bytes, at + 28);
        const qint64 extraLength = u16(*bytes, at + 30);
        const qint64 commentLength = u16(*bytes, at + 32);
        const quint32 external = u32(*bytes, at + 38);
        // The next header follows the name, extra and comment; e.g. lengths 10, 9 and 0 put it 65
        // bytes on.
        const qint64 next = at + 46 + nameLength + extraLength + commentLength;
        if (next > bytes->size())
            return std::nullopt;

        ZipEntryInfo entry;
        entry.name = bytes->mid(at + 46, nameLength);
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        entry.isEncrypted = flags & 0x1;
        // Whatever the recorded host, an unpacker that honours Unix modes makes a link of this.
        entry.isSymLink = ((external >> 16) & kModeTypeMask) == kModeSymLink;
        qint64 extra = at + 46 + nameLength;
        const qint64 extraEnd = extra + extraLength;
        // Each extra block is an id, a size, then that many bytes; a block overrunning the extra
        // area ends parsing but keeps the entry.
        while (extra + 4 <= extraEnd) {
            const quint16 id = u16(*bytes, extra);
            const qint64 size = u16(*bytes, extra + 2);
            if (extra + 4 + size > extraEnd)
                break;
            if (id == kUnicodePathExtra && size >= 5)
                entry.unicodeName = bytes->mid(extra + 4 + 5, size - 5);
            extra += 4 + size;
        }
        entries.append(entry);
        at = next;
    }
    // A recorded count of 0xFFFF is not compared, as that value may be a saturated field.
    if (quint64(entries.size()) != dir->entries && dir->entries != 0xFFFF)
        return std::nullopt;
    return entries;
}

std::optional<QString> findUnsafeZipEntry(const QString& path)
{
    const std::optional<QList<ZipEntryInfo>> entries = readZipEntries(path);
    if (!entries)
        return QStringLiteral("无法读取压缩包目录");

    QSet<QString> links;
    QSet<QString> seen;
    // First pass: checks on every name an unpacker might use, and collects the fold keys of all
    // link paths.
    for (const ZipEntryInfo& entry : *entries) {
        if (entry.isEncrypted)
            return QStringLiteral("加密条目：") + display(entry.name);
        for (const QByteArray& name : namesOf(entry)) {
            if (name.startsWith('/') || name.startsWith('\\'))
                return QStringLiteral("绝对路径：") + display(name);
            const QList<QByteArray> parts = componentsOf(name);
            if (parts.contains(QByteArray("..")))
                return QStringLiteral("越出目录的路径：") + display(name);
            if (entry.isSymLink)
                links.insert(foldKey(parts));
        }
    }
    // Runs only after the link set is complete, so an entry listed before the link above it is
    // still caught.
    for (const ZipEntryInfo& entry : *entries) {
        // Both names of one entry must not count as a duplicate of each other.
        QSet<QString> ownKeys;
        for (const QByteArray& name : namesOf(entry)) {
            const QList<QByteArray> parts = componentsOf(name);
            // Only proper prefixes are tested: for a/b/c, "a" and "a/b"; the full path is the
            // entry itself, which may be the link.
            for (qsizetype n = 1; n < parts.size(); ++n) {
                if (links.contains(foldKey(parts.mid(0, n))))
                    return QStringLiteral("位于符号链接之下的条目：") + display(name);
            }
            ownKeys.insert(foldKey(parts));
        }
        // Reports the later of two clashing entries; e.g. "Readme" then "README" share one key
        // after case folding.
        for (const QString& key : ownKeys) {
            if (seen.contains(key))
                return QStringLiteral("重复的条目：") + display(entry.name);
        }
        seen.unite(ownKeys);
    }
    return std::nullopt;
}

} // namespace corvane
