#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Small file-system helpers shared by the project readers and checks. They only read.
namespace corvane::projectfiles {

// Text files that the readers load whole are small by nature (sources, manifests, property
// lists, JSON). Anything beyond this is not a file we should pull into memory on the
// interface thread; the strict readers report it as a read failure, the checks skip it.
inline constexpr qint64 kMaxWholeFileBytes = 32 * 1024 * 1024;

// `root` + "/" + `relative`, without doubling separators.
QString join(const QString& root, const QString& relative);

// True when a file or folder exists at `path` (symbolic links followed).
bool exists(const QString& path);
bool isDirectory(const QString& path);

// The whole content of a regular file (symbolic links followed) of at most `maxBytes`, or
// nothing when the path is missing, is not a regular file (a folder, a pipe, a device), is too
// large or cannot be read. Never blocks on special files.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes = kMaxWholeFileBytes);

// Strict form for the identity readers: throws SystemError with the platform's description
// when the file cannot be read, is not a regular file, is too large or is not valid UTF-8.
QString readUtf8TextOrThrow(const QString& path);
QByteArray readBytesOrThrow(const QString& path);

// Decodes strictly: nothing when `bytes` is not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace corvane::projectfiles
