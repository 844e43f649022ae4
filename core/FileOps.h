#pragma once

#include <QByteArray>
#include <QString>

namespace corvane {

// File-system primitives for copying project and template trees.
//
// Every operation works on the entries themselves: a symbolic link is copied as a link with the
// same target text and is never followed, so a copy can neither read nor write outside the tree
// it was asked to copy. Failures throw SystemError carrying the platform's description and the
// path that failed.
class FileOps {
public:
    // True when something (a dangling symbolic link included) exists at `path`.
    static bool exists(const QString& path);
    static bool isSymLink(const QString& path);
    // A real folder (a link to a folder does not count).
    static bool isRealDir(const QString& path);

    // Copies the regular file `source` to `destination`, which must not exist. Keeps the
    // permission bits and the modification time. Uses a copy-on-write clone where the file system
    // offers one, else an in-kernel copy.
    static void copyFile(const QString& source, const QString& destination);

    // Copies the regular file `source` to `destination`, replacing what is there, so that
    // `destination` is only ever what it was or the complete copy: the copy is written under a
    // working name beside it and renamed over it when complete. A failed copy (a full disk) removes
    // the working file and is thrown.
    static void copyFileReplacing(const QString& source, const QString& destination);

    // Creates at `destination` (which must not exist) a link with the same target text as the link
    // `source`.
    static void copySymLink(const QString& source, const QString& destination);

    // Copies one entry of any kind: a file, a link (as a link) or a folder (recursively).
    static void copyEntry(const QString& source, const QString& destination);

    // Copies the folder `source` recursively to `destination`, which must not exist yet (its parent
    // must). Files, folders and links are copied, permission bits and modification times kept;
    // other kinds of entries (sockets, devices) are skipped. `threads` file copies run at once
    // (0: a choice suited to the machine). A failure stops the copy and is thrown; what was
    // written so far stays.
    static void copyTree(const QString& source, const QString& destination, int threads = 0);

    // Removes `path` whatever it is, folders with their contents, without following links.
    // Nothing there is not an error.
    static void removeAll(const QString& path);
    // The same for a path in the file system's own bytes (names that are not UTF-8).
    static void removeAll(const QByteArray& nativePath);

    // Renames `from` to `to` without ever replacing what is at `to` (that fails with EEXIST).
    // Throws SystemError "无法将 <from> 重命名为 <to>：<reason>".
    static void renameNoReplace(const QString& from, const QString& to);

    // Creates `path` and its missing parents; an existing folder is fine, anything else there fails.
    static void makePath(const QString& path);
};

} // namespace corvane
