#pragma once

#include "Settings.h"

#include <QList>
#include <QString>
#include <optional>

namespace corvane {

// Unpacks downloaded archives with the system's unzip and tar, treating every archive as hostile.
//
// The tools are trusted to unpack, not to keep entries inside the destination, so:
// 1. the archive is listed first and refused when an entry name is absolute, has a ".." component
//    or lies beneath an entry that is not a folder (a link written first and an entry written
//    through it later);
// 2. it is unpacked into a fresh private staging folder inside the destination;
// 3. the staged tree is checked: a symbolic link whose target leaves the staging folder (directly
//    or through other links), or a hard link to a file outside it, refuses the archive;
// 4. only then are the staged entries moved into the destination.
// A refused archive leaves nothing behind in the destination.
class ArchiveExtractor {
public:
    enum class Format { zip, tarGz };

    struct Entry {
        QString name;
        bool isDir = false;
    };

    explicit ArchiveExtractor(ToolPaths tools = Settings::current().tools);

    // Unpacks `archive` into `destination` (created when missing). Returns false when the tool
    // fails (a truncated or foreign body) or the archive is refused; `reason` then says why (for
    // diagnostics, not for users). Throws SystemError when a tool cannot be started or the file
    // system fails.
    bool extract(Format format, const QString& archive, const QString& destination, QString* reason = nullptr) const;

    // The first entry that would land outside the destination, with why; nothing when all stay in.
    static std::optional<QString> unsafeEntry(const QList<Entry>& entries);

    // The entries of an archive from the tools' listings: for zip, `unzip -Z1` output in `names`
    // (`details` unused); for tar, `tar -tzf` output in `names` and `tar -tvzf` output in `details`,
    // line for line. Nothing when the two tar listings do not pair up.
    static std::optional<QList<Entry>> entriesFromListing(Format format, const QByteArray& names,
                                                          const QByteArray& details = QByteArray());

    // Whether the link at `linkPath` (inside `root`, both absolute, `root` without links of its
    // own) resolves, link by link, to a place inside `root`. A dangling link is judged by where
    // its target would be.
    static bool linkStaysInside(const QString& root, const QString& linkPath);

private:
    // Runs a tool to its end; returns its standard output, or nothing on a non-zero exit.
    std::optional<QByteArray> runTool(Tool tool, const QStringList& arguments, bool captureOutput) const;
    std::optional<QList<Entry>> listEntries(Format format, const QString& archive) const;

    ToolPaths m_tools;
};

} // namespace corvane
