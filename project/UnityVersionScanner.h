#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace corvane {

// Finds a Unity version ("2021.3.16f1", "6000.0.23f1", "2022.3.5f1c1") in the bytes of a file:
// Unity writes it as plain ASCII into headers and, among binary data, into its asset files.
//
// The bytes are cut into runs of printable ASCII (0x20..0x7E); every other byte ends a run and
// each run is searched on its own, in order. For text that is valid UTF-8 this finds exactly what
// a search of the decoded text finds: the version consists of printable ASCII only, and the bytes
// around a run (control characters, non-ASCII) are no word characters, so the word boundaries at
// the ends of a run hold in the text as well. Doing only the run scan lets a file be read in
// chunks, so a large asset file never has to sit in memory whole.
//
// Every version starts with "20dd." or "6000.", so only runs holding such a start are handed to
// the regular expression; that keeps a walk over thousands of source files cheap.
class UnityVersionScanner {
public:
    // Feeds the next bytes of the file. Returns true once a version has been found; further
    // bytes are then ignored.
    bool feed(QByteArrayView bytes);
    // Ends the data (searches the last run) and returns the version, if any.
    std::optional<QString> finish();

    // The whole first match of the version pattern in `text`, if any.
    static std::optional<QString> searchText(const QString& text);

private:
    // Searches the complete runs in `bytes` (which starts at a run start). Returns true on a hit.
    bool scanCompleteRuns(QByteArrayView bytes);

    QByteArray m_pending;  // the unfinished run at the end of the bytes fed so far
    std::optional<QString> m_found;
};

// The version in `bytes` (see UnityVersionScanner).
std::optional<QString> unityVersionInBytes(QByteArrayView bytes);

// Reads the regular file at `path` in chunks and returns the version in it. Nothing when the
// file is missing, not a regular file, unreadable, or (with `maxBytes`) larger than that.
std::optional<QString> unityVersionInFile(const QString& path, std::optional<qint64> maxBytes = std::nullopt);
// The same for the entry `name` of an open folder; a symbolic link is not followed (no result).
std::optional<QString> unityVersionInFileAt(int directoryFd, const char* name, std::optional<qint64> maxBytes);

} // namespace corvane
