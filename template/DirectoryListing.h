#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace corvane::dirlisting {

// What an entry is by itself: a symbolic link is reported as a link, never as what it points to,
// so walks built on this listing neither leave their tree nor loop.
enum class EntryKind { directory, file, symlink, other };

struct DirEntry {
    QString name;
    QByteArray nativeName;
    EntryKind kind = EntryKind::other;
};

// The entries of one folder, "." and ".." excluded, hidden ones (names starting with ".") only when
// asked for, in the order the file system returns them. Throws SystemError with the platform's
// description when the folder cannot be listed or an entry's type cannot be read.
QList<DirEntry> list(const QByteArray& nativeFolder, bool includeHidden);
QList<DirEntry> list(const QString& folder, bool includeHidden);

} // namespace corvane::dirlisting
