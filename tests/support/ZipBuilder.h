#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace corvane::test {

// Builds zip archives for tests, including entries that no well-behaved tool would write
// (names with "../", absolute names, symbolic links), to prove that unpacking stays put.
struct ZipEntry {
    QString name;          // as stored in the archive; a trailing "/" makes a folder entry
    QByteArray content;    // for a link: its target
    bool isSymlink = false;
};

// Returns the bytes of a zip archive holding `entries` in order, files deflated (written by Python's zipfile).
QByteArray makeZip(const QList<ZipEntry>& entries);

} // namespace corvane::test
