#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// One entry of a zip archive's central directory, as an unpacker would see it.
struct ZipEntryInfo {
    QByteArray name;             // the stored name (bytes, "/"-separated by convention)
    QByteArray unicodeName;      // the name of a Unicode path extra field, when present
    bool isSymLink = false;      // the stored mode says symbolic link
    bool isEncrypted = false;
};

// Reads the central directory of the zip file at `path` without unpacking anything. Nothing when
// the file cannot be read or is not a well-formed single-volume zip archive.
std::optional<QList<ZipEntryInfo>> readZipEntries(const QString& path);

// Decides whether unpacking the archive at `path` with a standard unzip could write anywhere but
// inside the destination folder, or stall on a question. Returns the reason (naming the entry)
// when it must not be unpacked, nothing when it is safe:
// - names that are absolute or step up with "..", with "/" or "\" as separators;
// - an entry stored below an entry that is a symbolic link (unpacking it would write through the
//   link; names compare as a case- and normalisation-insensitive file system compares them);
// - two entries with the same name (the unpacker would ask whether to replace);
// - encrypted entries (the unpacker would ask for a password);
// - an archive whose directory cannot be read.
// Where the links themselves point is checked after unpacking, on the real files.
std::optional<QString> findUnsafeZipEntry(const QString& path);

} // namespace corvane
