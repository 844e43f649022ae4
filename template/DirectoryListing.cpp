/*
 * Lists one folder through POSIX opendir/readdir and reports each entry's kind as the entry
 * itself, taken from the directory record when the platform gives one and from lstat otherwise, so
 * a link is never resolved. Each failure becomes a SystemError carrying the strerror text and the
 * decoded path. The QString overload only encodes the path with QFile::encodeName and forwards to
 * the byte version.
 */
#include "DirectoryListing.h"

#include "core/Error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace corvane::dirlisting {

namespace {

[[noreturn]] void throwErrno(int error, const QByteArray& path)
{
    throw SystemError(QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral("：") + QFile::decodeName(path));
}

EntryKind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return EntryKind::directory;
    if (S_ISLNK(mode))
        return EntryKind::symlink;
    if (S_ISREG(mode))
        return EntryKind::file;
    return EntryKind::other;
}

} // namespace

QList<DirEntry> list(const QByteArray& folder, bool includeHidden)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        throwErrno(errno, folder);
    QList<DirEntry> entries;
    // readdir returns null both at the end and on failure, so errno is zeroed before the first
    // call and after every entry, and read once the loop ends, to tell the two apart.
    errno = 0;
    while (dirent* item = ::readdir(dir)) {
        const char* name = item->d_name;
        // Drops exactly "." and "..", compared byte by byte; other dot names reach the
        // hidden-entry rule below.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        if (name[0] == '.' && !includeHidden)
            continue;
        DirEntry entry;
        entry.nativeName = QByteArray(name);
        entry.name = QFile::decodeName(entry.nativeName);
        bool known = false;
#ifdef _DIRENT_HAVE_D_TYPE
        switch (item->d_type) {
        case DT_DIR: entry.kind = EntryKind::directory; known = true; break;
        case DT_LNK: entry.kind = EntryKind::symlink; known = true; break;
        case DT_REG: entry.kind = EntryKind::file; known = true; break;
        case DT_UNKNOWN: break;
        default: entry.kind = EntryKind::other; known = true; break;
        }
#endif
        if (!known) {
            // Some file systems do not report types while listing.
            const QByteArray full = folder + '/' + entry.nativeName;
            struct stat info;
            if (::lstat(full.constData(), &info) != 0) {
                // The error is saved before closedir, which may change errno, and the folder is
                // closed before throwing.
                const int error = errno;
                ::closedir(dir);
                throwErrno(error, full);
            }
            entry.kind = kindOfMode(info.st_mode);
        }
        entries.append(std::move(entry));
        errno = 0;
    }
    const int readError = errno;
    ::closedir(dir);
    if (readError != 0)
        throwErrno(readError, folder);
    return entries;
}

QList<DirEntry> list(const QString& folder, bool includeHidden)
{
    return list(QFile::encodeName(folder), includeHidden);
}

} // namespace corvane::dirlisting
