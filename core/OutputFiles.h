#pragma once

// Packages that jobs leave in a folder shared by several projects (IPAOutput, AndroidExport beside
// the projects of one parent folder), and the facts a build machine records about each.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace corvane {

// Puts the finished file `source` into `directory` as `stem` + `suffix` (e.g. ".ipa"). A file of
// that name left by an earlier run (older than `runStart`) is replaced, as a re-export replaces its
// own package; one written since `runStart` belongs to another run working in the same folder right
// now and is kept: the file then gets the next free name, `stem` + "_2" + `suffix`, "_3", … The
// choice and the rename happen under a lock of the folder, so two processes never take one name.
// `move`: `source` is renamed (same file system); otherwise it is copied first (aside, under a
// working name) and the copy renamed. Returns the path written. Throws SystemError.
//
// `owner` (the project folder) is recorded for each name in the folder's ".corvane-outputs.json":
// a file of the name is replaced only when it is this owner's, or when it has no recorded owner
// and is older than `runStart`; another project's package of the same name is never replaced.
QString publishOutput(const QString& source, const QString& directory, const QString& stem, const QString& suffix,
                      const QDateTime& runStart, bool move, const QString& owner = QString());

// Size and SHA-256 of a written file, as a JSON object: {"path", "size", "sha256"} (the digest in
// lower-case hexadecimal). A file that cannot be read gets no "sha256".
QJsonObject fileFacts(const QString& path);

} // namespace corvane
