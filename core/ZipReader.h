#pragma once

// Reads entries of zip archives we did not make (IPAs, APKs, AABs) in process, without an unzip
// program: the central directory (with ZIP64 where large packages need it), stored and deflated
// entries. Everything it reads is outside input, so every size it believes is bounded: the
// number of entries, the length of names, the size of what one read returns (the caller's cap)
// and the compression ratio an entry may claim. Malformed archives are refused with a message
// naming what is wrong, never half read.

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QList>
#include <QString>
#include <optional>

namespace corvane {

class ZipReader {
public:
    // One entry of the central directory.
    struct Entry {
        QString name;               // as stored ("Payload/Game.app/Info.plist"; folders end in "/")
        qint64 compressedSize = 0;  // bytes of the entry's data in the archive
        qint64 size = 0;            // bytes once unpacked, as the directory states them
        int method = 0;             // 0 stored, 8 deflated; anything else cannot be read
        qint64 offset = 0;          // offset of the entry's local header in the file
        quint32 crc32 = 0;
        bool encrypted = false;
        bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
    };

    // Bounds for one archive. The defaults fit every real package we know of with room to spare;
    // an archive beyond them is refused rather than read.
    struct Limits {
        qint64 maxEntries = 500000;
        int maxNameLength = 4096;
        // Deflate cannot shrink data by much more than 1:1032; an entry claiming more is lying
        // about its size (or a bomb), whatever the caller's size cap.
        qint64 maxCompressionRatio = 1100;
    };

    static constexpr int kStored = 0;
    static constexpr int kDeflated = 8;

    // Reads the archive's directory. Nothing (and `error` set) when the file cannot be read or is
    // not a well-formed single-volume zip archive within the limits.
    static std::optional<ZipReader> open(const QString& path, QString* error);
    static std::optional<ZipReader> open(const QString& path, const Limits& limits, QString* error);

    const QString& path() const { return m_path; }
    // In the order of the central directory.
    QList<Entry> entries() const { return m_entries; }
    std::optional<Entry> entry(const QString& name) const;
    bool contains(const QString& name) const { return m_index.contains(name); }

    // The unpacked bytes of the entry `name`. Nothing (and `error` set) when there is no such
    // entry, it is larger than `maxSize`, encrypted, compressed with another method, claims an
    // impossible compression ratio, or its data is damaged (bad deflate stream, wrong size or
    // CRC-32, a local header that does not match the directory).
    std::optional<QByteArray> read(const QString& name, qint64 maxSize, QString* error) const;
    // The same, written to `sink` piece by piece (for entries too large to hold in memory, e.g.
    // an app's executable). On failure, what was written so far is to be thrown away.
    bool readTo(const QString& name, qint64 maxSize, QIODevice& sink, QString* error) const;

    // Where the central directory starts and how long it is, and where the end-of-central-
    // directory record starts (the ZIP64 one when there is one): APK signature blocks sit just
    // before the central directory.
    qint64 centralDirectoryOffset() const { return m_centralDirectoryOffset; }
    qint64 centralDirectorySize() const { return m_centralDirectorySize; }
    qint64 endOfCentralDirectoryOffset() const { return m_endOfCentralDirectoryOffset; }
    qint64 fileSize() const { return m_fileSize; }

private:
    ZipReader() = default;

    QString m_path;
    Limits m_limits;
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
    qint64 m_centralDirectoryOffset = 0;
    qint64 m_centralDirectorySize = 0;
    qint64 m_endOfCentralDirectoryOffset = 0;
    qint64 m_fileSize = 0;
};

} // namespace corvane
