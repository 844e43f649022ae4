/*
 * Unpacks zip or gzip tar archives with the external unzip and tar tools, in guarded stages.
 * extract lists the entries and rejects names that unsafeEntry flags, then unpacks into a fresh
 * mkdtemp folder inside the destination. It walks that staged tree with lstat, rejecting links
 * that resolve outside it and hard links shared with files outside it. Only then does it merge the
 * staged tree into the destination. A scope guard removes the staging folder on every exit, and
 * the native helpers work on byte paths so that names which are not UTF-8 pass through unchanged.
 */
#include "ArchiveExtractor.h"

#include "Error.h"
#include "SystemErrorText.h"
#include "FileOps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// Splits on either separator and drops empty and "." parts; e.g. "a\./b//c" gives a, b and c.
QStringList pathComponents(const QString& text)
{
    QStringList parts;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    return parts;
}

// readlink neither terminates nor reports truncation, so a result that fills the buffer is retried
// at double the size; a failure yields an empty array, which callers treat as a refusal.
QByteArray readLinkText(const QByteArray& path)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    while (true) {
        const ssize_t n = ::readlink(path.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return QByteArray();
        if (n < buffer.size())
            return buffer.left(n);
        buffer.resize(buffer.size() * 2);
    }
}

[[noreturn]] void throwErrno(int error, const QByteArray& path)
{
    throw SystemError(systemErrorText(error) + QStringLiteral("：") + QString::fromLocal8Bit(path));
}

// Byte-wise components of a link target ("" and "." dropped). Staged names stay bytes all the
// way: names that are not UTF-8 (GBK from Windows archives) must neither be skipped nor confused.
QList<QByteArray> targetComponents(const QByteArray& text)
{
    QList<QByteArray> parts;
    for (const QByteArray& part : text.split('/'))
        if (!part.isEmpty() && part != ".")
            parts << part;
    return parts;
}

QList<QByteArray> directoryNames(const QByteArray& dir)
{
    DIR* handle = ::opendir(dir.constData());
    if (!handle)
        throwErrno(errno, dir);
    QList<QByteArray> names;
    while (struct dirent* entry = ::readdir(handle)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        names << QByteArray(name);
    }
    ::closedir(handle);
    return names;
}

// Resolves a link's target one component at a time against the real tree under root: absolute
// targets, ".." above root and more than 40 nested links all return false.
bool linkStaysInsideNative(const QByteArray& root, const QByteArray& linkPath)
{
    if (!linkPath.startsWith(root + '/'))
        return false;
    // e.g. root /s and link /s/a/l give components a and l; dropping l leaves a, the folder the
    // target is read from.
    QList<QByteArray> resolved = targetComponents(linkPath.mid(root.size()));
    if (resolved.isEmpty())
        return false;
    resolved.removeLast();  // the link's own name: its target is read relative to its folder

    const QByteArray target = readLinkText(linkPath);
    if (target.isEmpty() || target.startsWith('/'))
        return false;
    QList<QByteArray> pending = targetComponents(target);
    int hops = 0;
    while (!pending.isEmpty()) {
        const QByteArray part = pending.takeFirst();
        if (part == "..") {
            if (resolved.isEmpty())
                return false;
            resolved.removeLast();
            continue;
        }
        // The path is rebuilt from root for each component, so a link met midway is found and its
        // target is spliced ahead of the remaining parts.
        QByteArray candidate = root;
        for (const QByteArray& component : resolved)
            candidate += '/' + component;
        candidate += '/' + part;
        struct stat st;
        // A component that does not exist or is not a link is taken as a plain name; only links
        // present on disk are expanded.
        if (::lstat(candidate.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // The cap stops cycles, such as a link naming itself, from looping forever.
            if (++hops > 40)
                return false;
            const QByteArray next = readLinkText(candidate);
            if (next.isEmpty() || next.startsWith('/'))
                return false;
            pending = targetComponents(next) + pending;
            continue;
        }
        resolved << part;
    }
    return true;
}

// The staging root for link resolution, the first problem's text, and hard-link counts gathered
// across the walk.
struct StagedCheck {
    QByteArray root;
    QString problem;
    // Regular files with more than one name: (device, inode) -> (names seen here, names in total).
    std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> hardLinks;
};

// Walks the staged tree without following links and records the first problem.
bool checkStaged(const QByteArray& dir, StagedCheck& check)
{
    for (const QByteArray& name : directoryNames(dir)) {
        const QByteArray path = dir + '/' + name;
        struct stat st;
        if (::lstat(path.constData(), &st) != 0)
            throwErrno(errno, path);
        if (S_ISLNK(st.st_mode)) {
            // Stops the whole walk at the first link that leaves the staged tree; the message
            // shows the path relative to root.
            if (!linkStaysInsideNative(check.root, path)) {
                check.problem = QStringLiteral("link leaves the archive: ") + QString::fromLocal8Bit(path.mid(check.root.size() + 1));
                return false;
            }
        } else if (S_ISDIR(st.st_mode)) {
            if (!checkStaged(path, check))
                return false;
        } else if (st.st_nlink > 1) {
            auto& seen = check.hardLinks[{st.st_dev, st.st_ino}];
            seen.first += 1;
            seen.second = st.st_nlink;
        }
    }
    return true;
}

// lstat keeps a link to a folder from counting as a folder, so mergeMove never descends through a
// link.
bool isRealDirNative(const QByteArray& path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves every entry of `from` into `to`; an entry already there is replaced, folders merge.
void mergeMove(const QByteArray& from, const QByteArray& to)
{
    for (const QByteArray& name : directoryNames(from)) {
        const QByteArray source = from + '/' + name;
        const QByteArray target = to + '/' + name;
        struct stat st;
        if (::lstat(target.constData(), &st) == 0) {
            // Only a real folder meeting an existing folder merges; any other pair replaces the
            // target, e.g. a staged file removes a folder of the same name.
            if (S_ISDIR(st.st_mode) && isRealDirNative(source)) {
                mergeMove(source, target);
                continue;
            }
            FileOps::removeAll(target);
        }
        // Staging sits inside the destination, so each rename moves an entry within one folder
        // tree without copying.
        if (::rename(source.constData(), target.constData()) != 0)
            throwErrno(errno, target);
    }
}

} // namespace

ArchiveExtractor::ArchiveExtractor(ToolPaths tools) : m_tools(std::move(tools)) {}

// Checks the listed names before anything is written: absolute paths including drive letters, any
// ".." component, and entries nested under a path listed as a non-folder.
std::optional<QString> ArchiveExtractor::unsafeEntry(const QList<Entry>& entries)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    QSet<QString> nonFolders;
    QList<QStringList> normalised;
    normalised.reserve(entries.size());
    for (const Entry& entry : entries) {
        const QString& name = entry.name;
        if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) || drive.match(name).hasMatch())
            return QStringLiteral("absolute path: ") + name;
        const QStringList parts = pathComponents(name);
        if (parts.contains(QStringLiteral("..")))
            return QStringLiteral("parent reference: ") + name;
        // A folder is known from the listing's kind or a trailing slash; everything else, links
        // included, counts as a non-folder.
        const bool isDir = entry.isDir || name.endsWith(QLatin1Char('/'));
        if (!isDir && !parts.isEmpty())
            nonFolders.insert(parts.join(QLatin1Char('/')));
        normalised << parts;
    }
    // An entry beneath a link (or a file) would be written wherever that link points.
    for (const QStringList& parts : normalised) {
        QString prefix;
        // e.g. entries "x" (a file) and "x/y" put "x" in nonFolders, so "x/y" is refused when
        // prefix "x" is built.
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            prefix += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
            if (nonFolders.contains(prefix))
                return QStringLiteral("entry beneath a non-folder entry: ") + parts.join(QLatin1Char('/'));
        }
    }
    return std::nullopt;
}

bool ArchiveExtractor::linkStaysInside(const QString& root, const QString& linkPath)
{
    return linkStaysInsideNative(QFile::encodeName(root), QFile::encodeName(linkPath));
}

// Standard input is the null device, so a tool that prompts reads end of input instead of waiting;
// when capturing, stdout is drained every 100 ms and stderr passes through.
std::optional<QByteArray> ArchiveExtractor::runTool(Tool tool, const QStringList& arguments, bool captureOutput) const
{
    QProcess process;
    process.setProgram(m_tools.path(tool));
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (captureOutput)
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    else
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    // Waits without limit; a tool that cannot start throws instead of returning nothing.
    if (!process.waitForStarted(-1))
        throw SystemError(process.errorString());
    QByteArray output;
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (captureOutput)
            output += process.readAllStandardOutput();
    }
    if (captureOutput)
        output += process.readAllStandardOutput();
    // A crash or a nonzero exit returns nothing, which callers turn into a refusal.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return output;
}

std::optional<QList<ArchiveExtractor::Entry>> ArchiveExtractor::entriesFromListing(Format format, const QByteArray& names,
                                                                                 const QByteArray& details)
{
    // Names are compared byte for byte: archives from other systems often carry names that are not
    // UTF-8 (e.g. GBK), and decoding would make different names look alike.
    QList<Entry> entries;
    if (format == Format::zip) {
        for (const QByteArray& line : names.split('\n')) {
            if (line.isEmpty())
                continue;
            // Latin-1 maps each byte to one character, so distinct byte names stay distinct
            // strings.
            const QString name = QString::fromLatin1(line);
            entries.append({name, name.endsWith(QLatin1Char('/'))});
        }
        return entries;
    }
    // Names from the plain listing, kinds from the first column of the long one (same order).
    QList<QByteArray> nameLines = names.split('\n');
    QList<QByteArray> detailLines = details.split('\n');
    nameLines.removeAll(QByteArray());
    detailLines.removeAll(QByteArray());
    // Lines are paired by index, so listings of different lengths are rejected; e.g. 3 names
    // against 4 detail lines give nothing.
    if (nameLines.size() != detailLines.size())
        return std::nullopt;
    for (qsizetype i = 0; i < nameLines.size(); ++i)
        entries.append({QString::fromLatin1(nameLines[i]), detailLines[i].startsWith('d')});
    return entries;
}

std::optional<QList<ArchiveExtractor::Entry>> ArchiveExtractor::listEntries(Format format, const QString& archive) const
{
    // unzip -Z1 prints one name per line; tar runs twice, plainly for names and verbosely for
    // kinds.
    if (format == Format::zip) {
        const auto names = runTool(Tool::unzip, {QStringLiteral("-Z1"), archive}, true);
        if (!names)
            return std::nullopt;
        return entriesFromListing(format, *names);
    }
    const auto names = runTool(Tool::tar, {QStringLiteral("-tzf"), archive}, true);
    if (!names)
        return std::nullopt;
    const auto details = runTool(Tool::tar, {QStringLiteral("-tvzf"), archive}, true);
    if (!details)
        return std::nullopt;
    return entriesFromListing(format, *names, *details);
}

bool ArchiveExtractor::extract(Format format, const QString& archive, const QString& destination, QString* reason) const
{
    auto refuse = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };

    const auto entries = listEntries(format, archive);
    if (!entries)
        return refuse(QStringLiteral("the archive cannot be listed"));
    if (const auto unsafe = unsafeEntry(*entries))
        return refuse(*unsafe);

    FileOps::makePath(destination);
    // The canonical path resolves links in the destination's own path, so the staging root and
    // link checks share one spelling.
    const QString destinationDir = QDir(destination).canonicalPath();
    // mkdtemp replaces XXXXXX in place, so stagingTemplate then holds the created folder's path.
    QByteArray stagingTemplate = QFile::encodeName(destinationDir + QStringLiteral("/.corvane-unpack-XXXXXX"));
    if (!::mkdtemp(stagingTemplate.data()))
        throw SystemError(systemErrorText(errno) + QStringLiteral("：") + destinationDir);
    const QString staging = QFile::decodeName(stagingTemplate);
    struct StagingCleanup {
        QString path;
        ~StagingCleanup()
        {
            try {
                FileOps::removeAll(path);
            } catch (...) {
            }
        }
    } cleanup{staging};

    // Unpacks only into staging; the destination is untouched until every check below passes.
    const bool unpacked = format == Format::zip
        ? runTool(Tool::unzip, {QStringLiteral("-q"), archive, QStringLiteral("-d"), staging}, false).has_value()
        : runTool(Tool::tar, {QStringLiteral("-xzf"), archive, QStringLiteral("-C"), staging}, false).has_value();
    if (!unpacked)
        return refuse(QStringLiteral("the unpacking tool failed"));

    StagedCheck check;
    check.root = stagingTemplate;
    if (!checkStaged(stagingTemplate, check))
        return refuse(check.problem);
    // A hard link whose names seen in staging fall short of its total shares its data with a file
    // outside, e.g. 1 seen of 2.
    for (const auto& [inode, counts] : check.hardLinks)
        if (counts.first < counts.second)
            return refuse(QStringLiteral("hard link to a file outside the archive"));

    // Moves the checked tree into the destination; the staging folder left behind is removed by
    // the guard.
    mergeMove(stagingTemplate, QFile::encodeName(destinationDir));
    return true;
}

} // namespace corvane
