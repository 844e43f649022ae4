/*
 * Turns a zip file's trailing records and central directory into a list of entries plus a name
 * index, then reads single entries on demand. open finds the end record and switches to the ZIP64
 * record when a locator precedes it. It checks the directory against the file and the Limits, then
 * decodes each header, taking saturated sizes from the ZIP64 extra field and refusing duplicate
 * names. readTo opens the file again for each call and checks the local header against the
 * directory entry. It streams stored or inflated bytes to the sink while counting them and
 * computing CRC-32, and compares both with the directory at the end; read runs readTo into a
 * memory buffer.
 */
#include "core/ZipReader.h"

#include <QBuffer>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

namespace corvane {

namespace {

// Record signatures as they read little-endian from the first four bytes of each record.
constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndRecord = 0x06054b50;
constexpr quint32 kZip64EndRecord = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
// Byte sizes of the fixed part of each record, before any variable-length name, extra field or
// comment.
constexpr int kEndRecordSize = 22;
constexpr int kZip64LocatorSize = 20;
constexpr int kZip64EndRecordSize = 56;
constexpr int kCentralHeaderSize = 46;
constexpr int kLocalHeaderSize = 30;
constexpr int kMaxCommentSize = 0xffff;
// A central directory is read whole; none of a real package comes near this.
constexpr qint64 kMaxCentralDirectoryBytes = 256LL * 1024 * 1024;
// Read size for stored data and compressed input; the inflate output buffer is four times this.
constexpr qint64 kChunk = 64 * 1024;

quint16 u16(const char* p) { return qFromLittleEndian<quint16>(p); }
quint32 u32(const char* p) { return qFromLittleEndian<quint32>(p); }
quint64 u64(const char* p) { return qFromLittleEndian<quint64>(p); }

// Negative values, a failed seek and a short read all fail, so callers can treat any truncated
// record as malformed without checking sizes themselves.
bool readAt(QFile& file, qint64 offset, qint64 length, QByteArray* out)
{
    if (offset < 0 || length < 0 || !file.seek(offset))
        return false;
    *out = file.read(length);
    return out->size() == length;
}

// A null `error` means the caller wants no message.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

std::optional<ZipReader> ZipReader::open(const QString& path, QString* error)
{
    return open(path, Limits(), error);
}

std::optional<ZipReader> ZipReader::open(const QString& path, const Limits& limits, QString* error)
{
    // Returns nullopt so that each check can end open with `return malformed(...)`; the message
    // always ends with the archive's path.
    auto malformed = [&](const QString& detail) {
        setError(error, QStringLiteral("不是有效的 zip 文件（") + detail + QStringLiteral("）：") + path);
        return std::nullopt;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("无法打开文件（") + file.errorString() + QStringLiteral("）：") + path);
        return std::nullopt;
    }
    const qint64 fileSize = file.size();
    // The file is smaller than an end record alone, so there is nothing to search for.
    if (fileSize < kEndRecordSize)
        return malformed(QStringLiteral("文件过短"));

    // The end record sits in the last 22 bytes plus at most a 64 KiB comment. Searching from the
    // end, the first signature whose comment ends exactly at the end of the file is the record; a
    // signature inside a comment does not qualify.
    const qint64 tailSize = qMin<qint64>(fileSize, kEndRecordSize + kMaxCommentSize);
    QByteArray tail;
    if (!readAt(file, fileSize - tailSize, tailSize, &tail))
        return malformed(QStringLiteral("无法读取文件尾部"));
    qint64 endPos = -1;
    // i starts at the last place a whole 22-byte record fits. For example, in a 100-byte file with
    // a 10-byte comment, tailSize is 100, and the record at i = 68 qualifies because 68 + 22 + 10
    // == 100.
    for (qint64 i = tailSize - kEndRecordSize; i >= 0; --i) {
        const char* p = tail.constData() + i;
        if (u32(p) == kEndRecord && i + kEndRecordSize + u16(p + 20) == tailSize) {
            endPos = fileSize - tailSize + i;
            break;
        }
    }
    if (endPos < 0)
        return malformed(QStringLiteral("未找到中央目录结束记录"));
    const char* end = tail.constData() + (endPos - (fileSize - tailSize));
    // The disk number and the disk holding the directory must both be zero, and this disk's entry
    // count must equal the total; any other value belongs to a multi-volume archive.
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10))
        return malformed(QStringLiteral("不支持分卷压缩包"));
    quint64 entryCount = u16(end + 10);
    quint64 directorySize = u32(end + 12);
    quint64 directoryOffset = u32(end + 16);
    // The central directory must end before this offset; it moves back to the ZIP64 record when
    // there is one.
    qint64 recordStart = endPos;

    // ZIP64: a locator right before the end record points at the larger record.
    if (endPos >= kZip64LocatorSize) {
        QByteArray locator;
        if (!readAt(file, endPos - kZip64LocatorSize, kZip64LocatorSize, &locator))
            return malformed(QStringLiteral("无法读取 ZIP64 定位记录"));
        if (u32(locator.constData()) == kZip64Locator) {
            const quint64 zip64Pos = u64(locator.constData() + 8);
            // The disk holding the ZIP64 record must be zero, and the total number of disks at
            // most one.
            if (u32(locator.constData() + 4) != 0 || u32(locator.constData() + 16) > 1)
                return malformed(QStringLiteral("不支持分卷压缩包"));
            if (zip64Pos > quint64(endPos - kZip64LocatorSize - kZip64EndRecordSize))
                return malformed(QStringLiteral("ZIP64 结束记录超出文件范围"));
            QByteArray record;
            if (!readAt(file, qint64(zip64Pos), kZip64EndRecordSize, &record) || u32(record.constData()) != kZip64EndRecord)
                return malformed(QStringLiteral("ZIP64 结束记录损坏"));
            const char* r = record.constData();
            // Same single-volume test as for the classic record: both disk numbers zero and this
            // disk's count equal to the total.
            if (u32(r + 16) != 0 || u32(r + 20) != 0 || u64(r + 24) != u64(r + 32))
                return malformed(QStringLiteral("不支持分卷压缩包"));
            entryCount = u64(r + 32);
            directorySize = u64(r + 40);
            directoryOffset = u64(r + 48);
            recordStart = qint64(zip64Pos);
        }
    }

    // The directory must lie wholly before the end record; comparing against recordStart - offset
    // avoids overflowing offset + size.
    if (directoryOffset > quint64(recordStart) || directorySize > quint64(recordStart) - directoryOffset)
        return malformed(QStringLiteral("中央目录超出文件范围"));
    if (entryCount > quint64(limits.maxEntries))
        return malformed(QStringLiteral("条目数 %1 超过上限 %2").arg(entryCount).arg(limits.maxEntries));
    // Each header takes at least 46 bytes, so 1000 entries need at least 46000 directory bytes; a
    // larger count cannot fit.
    if (entryCount * kCentralHeaderSize > directorySize)
        return malformed(QStringLiteral("中央目录与条目数不符"));
    if (directorySize > quint64(kMaxCentralDirectoryBytes))
        return malformed(QStringLiteral("中央目录过大"));

    QByteArray directory;
    if (!readAt(file, qint64(directoryOffset), qint64(directorySize), &directory))
        return malformed(QStringLiteral("无法读取中央目录"));

    ZipReader reader;
    reader.m_path = path;
    reader.m_limits = limits;
    reader.m_fileSize = fileSize;
    reader.m_centralDirectoryOffset = qint64(directoryOffset);
    reader.m_centralDirectorySize = qint64(directorySize);
    reader.m_endOfCentralDirectoryOffset = recordStart;
    // entryCount has already been checked against maxEntries, so this reservation is bounded.
    reader.m_entries.reserve(qsizetype(entryCount));

    const char* data = directory.constData();
    const qint64 size = directory.size();
    qint64 pos = 0;
    for (quint64 n = 0; n < entryCount; ++n) {
        // pos moves from header to header; each one must have its fixed part and its signature
        // inside what was read.
        if (size - pos < kCentralHeaderSize || u32(data + pos) != kCentralHeader)
            return malformed(QStringLiteral("中央目录第 %1 个条目损坏").arg(n + 1));
        const char* h = data + pos;
        const quint16 flags = u16(h + 8);
        const int nameLength = u16(h + 28);
        const int extraLength = u16(h + 30);
        const int commentLength = u16(h + 32);
        // The name, extra field and comment must all fit in the directory bytes left after this
        // header's fixed part.
        if (size - pos - kCentralHeaderSize < qint64(nameLength) + extraLength + commentLength)
            return malformed(QStringLiteral("中央目录第 %1 个条目损坏").arg(n + 1));
        if (nameLength == 0)
            return malformed(QStringLiteral("第 %1 个条目没有名称").arg(n + 1));
        if (nameLength > limits.maxNameLength)
            return malformed(QStringLiteral("第 %1 个条目的名称超过 %2 字节").arg(n + 1).arg(limits.maxNameLength));

        Entry entry;
        entry.name = QString::fromUtf8(h + kCentralHeaderSize, nameLength);
        entry.method = u16(h + 10);
        entry.crc32 = u32(h + 16);
        // Bit 0 of the general-purpose flags marks an encrypted entry.
        entry.encrypted = flags & 0x1;
        quint64 compressed = u32(h + 20);
        quint64 uncompressed = u32(h + 24);
        quint64 offset = u32(h + 42);

        // ZIP64 extra field: 8-byte values, in this order, for exactly the fields saturated above.
        const char* extra = h + kCentralHeaderSize + nameLength;
        // Walks the extra field's id/length blocks; a block that runs past the end of the extra
        // field makes the archive malformed.
        for (int at = 0; at + 4 <= extraLength;) {
            const quint16 id = u16(extra + at);
            const int length = u16(extra + at + 2);
            if (at + 4 + length > extraLength)
                return malformed(QStringLiteral("条目 %1 的扩展字段损坏").arg(entry.name));
            if (id == 0x0001) {
                const char* v = extra + at + 4;
                int left = length;
                // Only fields whose 32-bit value is 0xffffffff take a value here, always in this
                // order. So when only the offset is saturated, the block's first 8 bytes are the
                // offset.
                for (quint64* field : {&uncompressed, &compressed, &offset}) {
                    if (*field != 0xffffffffu)
                        continue;
                    if (left < 8)
                        return malformed(QStringLiteral("条目 %1 的 ZIP64 字段损坏").arg(entry.name));
                    *field = u64(v);
                    v += 8;
                    left -= 8;
                }
            }
            at += 4 + length;
        }

        // Every entry's header and data lie before the central directory.
        if (offset > directoryOffset || directoryOffset - offset < quint64(kLocalHeaderSize) + nameLength
            || compressed > directoryOffset - offset - kLocalHeaderSize - nameLength || uncompressed > quint64(INT64_MAX))
            return malformed(QStringLiteral("条目 %1 超出文件范围").arg(entry.name));
        // The checks above make each local header (30 bytes plus the name) and its compressed data
        // end before the directory, and keep the size within qint64. So these conversions keep
        // their values.
        entry.compressedSize = qint64(compressed);
        entry.size = qint64(uncompressed);
        entry.offset = qint64(offset);

        // Two entries of one name are read differently by different tools; which one a device or
        // a store would take is not ours to guess.
        if (reader.m_index.contains(entry.name))
            return malformed(QStringLiteral("重复的条目 %1").arg(entry.name));
        // The index maps each name to its position in m_entries, which the next line appends to.
        reader.m_index.insert(entry.name, reader.m_entries.size());
        reader.m_entries.append(entry);
        // Advances past this header's fixed part and all three of its variable fields.
        pos += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    return reader;
}

std::optional<ZipReader::Entry> ZipReader::entry(const QString& name) const
{
    const auto it = m_index.constFind(name);
    if (it == m_index.constEnd())
        return std::nullopt;
    return m_entries.at(*it);
}

std::optional<QByteArray> ZipReader::read(const QString& name, qint64 maxSize, QString* error) const
{
    QByteArray bytes;
    // readTo refuses any entry larger than maxSize and any output beyond the entry's stated size,
    // so the buffer stays within maxSize.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!readTo(name, maxSize, buffer, error))
        return std::nullopt;
    return bytes;
}

bool ZipReader::readTo(const QString& name, qint64 maxSize, QIODevice& sink, QString* error) const
{
    auto fail = [&](const QString& detail) {
        setError(error, QStringLiteral("无法读取 zip 条目 ") + name + QStringLiteral("（") + detail + QStringLiteral("）：") + m_path);
        return false;
    };

    const std::optional<Entry> found = entry(name);
    if (!found)
        return fail(QStringLiteral("没有该条目"));
    const Entry& e = *found;
    if (e.encrypted)
        return fail(QStringLiteral("条目已加密"));
    if (e.method != kStored && e.method != kDeflated)
        return fail(QStringLiteral("不支持的压缩方式 %1").arg(e.method));
    if (e.size > maxSize)
        return fail(QStringLiteral("%1 字节，超过上限 %2 字节").arg(e.size).arg(maxSize));
    // A stored entry's data is its content, so the two sizes must agree.
    if (e.method == kStored && e.compressedSize != e.size)
        return fail(QStringLiteral("未压缩条目的大小不一致"));
    // Integer division: with size 2,000,000 and compressed 1,000 the ratio is 2000, above 1100, so
    // the entry is refused. Zero compressed bytes cannot inflate to a non-empty entry.
    if (e.method == kDeflated && e.size > 0
        && (e.compressedSize == 0 || e.size / e.compressedSize > m_limits.maxCompressionRatio))
        return fail(QStringLiteral("压缩比超过 %1:1").arg(m_limits.maxCompressionRatio));

    // The reader keeps no open handle; each read opens the file anew.
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QByteArray local;
    if (!readAt(file, e.offset, kLocalHeaderSize, &local) || u32(local.constData()) != kLocalHeader)
        return fail(QStringLiteral("本地文件头损坏"));
    // The local name and extra lengths may differ from the directory's, so the data's start is
    // computed from the local ones.
    const int localNameLength = u16(local.constData() + 26);
    const int localExtraLength = u16(local.constData() + 28);
    QByteArray localName;
    if (!readAt(file, e.offset + kLocalHeaderSize, localNameLength, &localName) || QString::fromUtf8(localName) != e.name)
        return fail(QStringLiteral("本地文件头与中央目录不符"));
    const qint64 dataStart = e.offset + kLocalHeaderSize + localNameLength + localExtraLength;
    // The entry's data must end before the central directory begins.
    if (dataStart > m_centralDirectoryOffset || e.compressedSize > m_centralDirectoryOffset - dataStart)
        return fail(QStringLiteral("条目数据超出文件范围"));
    if (!file.seek(dataStart))
        return fail(file.errorString());

    uLong crc = ::crc32(0L, Z_NULL, 0);
    qint64 produced = 0;
    // Every byte handed to the sink is counted and fed into the CRC, so the checks at the end
    // cover exactly what the sink received.
    auto deliver = [&](const char* data, qint64 length) {
        crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(data), size_t(length));
        produced += length;
        return sink.write(data, length) == length;
    };
    qint64 remaining = e.compressedSize;
    QByteArray chunk;
    if (e.method == kStored) {
        while (remaining > 0) {
            chunk = file.read(qMin(kChunk, remaining));
            if (chunk.isEmpty())
                return fail(QStringLiteral("数据不完整"));
            remaining -= chunk.size();
            if (!deliver(chunk.constData(), chunk.size()))
                return fail(QStringLiteral("无法写出解压数据"));
        }
    } else {
        z_stream stream{};
        // Negative window bits select raw deflate without a zlib header, which is how zip stores
        // deflated data.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return fail(QStringLiteral("无法初始化解压"));
        // Ends the inflate stream on every return path out of this block.
        struct Ender {
            z_stream* s;
            ~Ender() { inflateEnd(s); }
        } ender{&stream};
        QByteArray output(int(kChunk * 4), Qt::Uninitialized);
        bool ended = false;
        while (!ended) {
            // New input is read only once the last chunk is used up; running out of compressed
            // bytes before Z_STREAM_END means the data is truncated.
            if (stream.avail_in == 0) {
                if (remaining == 0)
                    return fail(QStringLiteral("压缩数据不完整"));
                chunk = file.read(qMin(kChunk, remaining));
                if (chunk.isEmpty())
                    return fail(QStringLiteral("压缩数据不完整"));
                remaining -= chunk.size();
                stream.next_in = reinterpret_cast<Bytef*>(chunk.data());
                stream.avail_in = uInt(chunk.size());
            }
            stream.next_out = reinterpret_cast<Bytef*>(output.data());
            stream.avail_out = uInt(output.size());
            const int status = inflate(&stream, Z_NO_FLUSH);
            const qint64 written = output.size() - qint64(stream.avail_out);
            // More than the directory says is refused as soon as it shows, before it is written.
            if (written > e.size - produced)
                return fail(QStringLiteral("解压后的大小超过目录所记"));
            if (written > 0 && !deliver(output.constData(), written))
                return fail(QStringLiteral("无法写出解压数据"));
            // Z_BUF_ERROR with no input left only means inflate needs more input; the next pass
            // reads another chunk.
            if (status == Z_STREAM_END)
                ended = true;
            else if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0))
                return fail(QStringLiteral("压缩数据损坏"));
        }
    }
    // A deflate stream can end early, so the count is checked against the directory even though
    // overruns were refused on the way.
    if (produced != e.size)
        return fail(QStringLiteral("解压后的大小与目录不符"));
    if (quint32(crc) != e.crc32)
        return fail(QStringLiteral("CRC-32 校验失败"));
    return true;
}

} // namespace corvane
