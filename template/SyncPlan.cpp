/*
 * Builds an in-memory picture of a project folder as it will be after a series of planned changes,
 * and compares that picture with the folder on disk. Nodes start as views of a disk path and read
 * their entries only when first walked into (load). Every edit goes through findOrMakeParent,
 * which marks each node on the way as changed, so that fileChanges can skip subtrees nobody
 * touched. Comparer walks the planned tree and the real project side by side and sorts each path
 * into added, replaced or removed. SyncPlan applies each edit to its PlannedTree before appending
 * the matching Operation, so queries on tree() already see every earlier step.
 */
#include "SyncPlan.h"

#include "core/Error.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

using dirlisting::EntryKind;

struct PlannedTree::Node {
    // Defaults to directory, so a node created bare by findOrMakeParent or makeFolder is a folder.
    EntryKind kind = EntryKind::directory;
    QString disk;                      // where its bytes or entries come from; empty: a new folder
    std::optional<QByteArray> bytes;   // a file written by the plan
    bool loaded = false;               // entries read from `disk`
    bool changed = false;              // something here or below is planned to change
    bool throughLink = false;          // a link entered as the folder it leads to
    bool inProject = false;            // read from the project (not copied in from the template)
    // Kept in a std::map keyed by name, so list() returns entries in sorted name order.
    std::map<QString, std::unique_ptr<Node>> children;
};

namespace {

using Node = PlannedTree::Node;

// Uses lstat, so a link reports as symlink rather than as the kind of its target; nothing when the
// path cannot be stat'ed, for example when it does not exist.
std::optional<EntryKind> entryKind(const QString& path)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0)
        return std::nullopt;
    if (S_ISLNK(info.st_mode))
        return EntryKind::symlink;
    if (S_ISDIR(info.st_mode))
        return EntryKind::directory;
    if (S_ISREG(info.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

// Uses stat, which follows links: true when the path, or what a link at the path leads to, is a
// directory.
bool isFolderBehindLink(const QString& path)
{
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QByteArray linkText(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    QByteArray buffer(4096, '\0');
    // readlink adds no terminator, so the buffer is cut to the returned length; a failure gives an
    // empty array.
    const ssize_t length = ::readlink(native.constData(), buffer.data(), size_t(buffer.size()));
    return length < 0 ? QByteArray() : buffer.left(length);
}

// A folder (or a link of the project that leads to one, which the writers write through) whose
// entries can be planned below. A link copied in from the template stays a link.
bool enterable(Node& node)
{
    if (node.kind == EntryKind::directory || node.throughLink)
        return true;
    // Only a project node qualifies: an entry copied in by replaceWithCopy has inProject false, so
    // a template link stays a leaf. The result is cached in throughLink so the stat runs once per
    // node.
    if (node.inProject && node.kind == EntryKind::symlink && !node.disk.isEmpty() && isFolderBehindLink(node.disk)) {
        node.throughLink = true;
        return true;
    }
    return false;
}

// Fills children once from disk, and each child gets its own disk path and the parent's inProject
// flag. A node with no disk path (a new folder or a written file) stays without children. The
// loaded flag is set first, so a second call never lists again.
void load(Node& node)
{
    if (node.loaded)
        return;
    node.loaded = true;
    if (node.disk.isEmpty())
        return;
    // Hidden entries are included because the plan must mirror the whole folder.
    for (const dirlisting::DirEntry& entry : dirlisting::list(node.disk, true)) {
        auto child = std::make_unique<Node>();
        child->kind = entry.kind;
        child->disk = node.disk + QLatin1Char('/') + entry.name;
        // A folder copied from the template keeps inProject false all the way down, so links
        // inside it are never entered.
        child->inProject = node.inProject;
        node.children.emplace(entry.name, std::move(child));
    }
}

QStringList components(const QString& relativePath)
{
    // Empty parts are dropped: "a//b/" gives [a, b], and an empty path gives an empty list, which
    // find maps to the top node.
    return relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

SystemError notAFolder(const QString& path)
{
    return SystemError(QStringLiteral("无法创建目录（已存在同名文件）：") + path);
}

// Compares the bytes of two regular files without reading either whole.
bool sameBytes(const QString& a, const QString& b)
{
    // Sizes are compared before opening anything; a file that cannot be opened counts as
    // different.
    QFile left(a), right(b);
    if (left.size() != right.size())
        return false;
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 kChunk = 1 << 20;
    // Reads both files in 1 MiB chunks in lockstep; with equal sizes both reach the end together,
    // which right.atEnd confirms.
    while (!left.atEnd()) {
        if (left.read(kChunk) != right.read(kChunk))
            return false;
    }
    return right.atEnd();
}

bool sameBytes(const QByteArray& bytes, const QString& path)
{
    QFile file(path);
    if (file.size() != bytes.size() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == bytes;
}

// Holds the project root and the lists being filled; compare recurses over a planned node and the
// disk entry with the same relative path.
struct Comparer {
    const QString& root;
    PlannedTree::FileChanges& changes;

    QString onDisk(const QString& relative) const { return relative.isEmpty() ? root : root + QLatin1Char('/') + relative; }

    // Records every non-folder entry under a disk folder as removed, recursing only into real
    // folders, so a link counts as one file.
    void allRemoved(const QString& relative)
    {
        for (const dirlisting::DirEntry& entry : dirlisting::list(onDisk(relative), true)) {
            const QString child = joined(relative, entry.name);
            if (entry.kind == EntryKind::directory)
                allRemoved(child);
            else
                changes.removed << child;
        }
    }

    // A change of kind always differs. Links compare by their target text, files by planned bytes
    // or by the copy source's bytes, and folders or other kinds never differ here.
    bool differs(Node& now, const QString& relative, EntryKind before) const
    {
        const QString path = onDisk(relative);
        if (now.kind != before)
            return true;
        if (now.kind == EntryKind::symlink)
            return linkText(now.disk) != linkText(path);
        if (now.kind != EntryKind::file)
            return false;
        return now.bytes ? !sameBytes(*now.bytes, path) : !sameBytes(now.disk, path);
    }

    void compare(const QString& relative, Node* now)
    {
        const QString path = onDisk(relative);
        // Untouched: whatever it holds stays as it is.
        if (now && !now->changed && !now->bytes && now->disk == path)
            return;
        // What the project holds now: the link itself, not its target.
        const std::optional<EntryKind> before = entryKind(path);
        const bool nowFolder = now && enterable(*now);
        // A project link entered as a folder also counts as a folder on disk, so writing through
        // it lists file changes inside it instead of replacing the link.
        const bool beforeFolder = before && (*before == EntryKind::directory
                                             || (now && now->throughLink && *before == EntryKind::symlink));
        if (nowFolder) {
            // A file or link on disk where a folder is planned is listed as one removed entry.
            if (before && !beforeFolder)
                changes.removed << relative;
            load(*now);
            QSet<QString> seen;
            // Planned children come first; disk entries the plan no longer has are then compared
            // against nullptr, which records them as removed.
            for (auto& [name, child] : now->children) {
                seen.insert(name);
                compare(joined(relative, name), child.get());
            }
            if (beforeFolder) {
                for (const dirlisting::DirEntry& entry : dirlisting::list(path, true)) {
                    if (!seen.contains(entry.name))
                        compare(joined(relative, entry.name), nullptr);
                }
            }
            return;
        }
        if (now) {
            // A disk folder that becomes a file or link: every file in it is removed and the new
            // entry is added. Example: a folder lib holding a.h and b.h, replaced by a link lib,
            // gives removed [lib/a.h, lib/b.h] and added [lib].
            if (beforeFolder) {
                allRemoved(relative);
                changes.added << relative;
            } else if (!before) {
                changes.added << relative;
            } else if (differs(*now, relative, *before)) {
                changes.replaced << relative;
            }
            return;
        }
        // Nothing is planned here, so the disk entry, or every file in the disk folder, is
        // removed.
        if (beforeFolder)
            allRemoved(relative);
        else if (before)
            changes.removed << relative;
    }
};

} // namespace

// The top node reads the project root and counts as project, so project links below it can be
// entered when an edit goes through them.
PlannedTree::PlannedTree(const QString& projectRoot) : m_root(projectRoot), m_top(std::make_unique<Node>())
{
    m_top->disk = projectRoot;
    m_top->inProject = true;
}

PlannedTree::~PlannedTree() = default;
PlannedTree::PlannedTree(PlannedTree&&) noexcept = default;
PlannedTree& PlannedTree::operator=(PlannedTree&&) noexcept = default;

// Walks one component at a time and loads each folder on demand. A missing name, or a non-folder
// on the way, gives nullptr; an empty path gives the top node.
PlannedTree::Node* PlannedTree::find(const QString& relativePath) const
{
    Node* node = m_top.get();
    for (const QString& part : components(relativePath)) {
        if (!enterable(*node))
            return nullptr;
        load(*node);
        const auto it = node->children.find(part);
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

// Returns the planned folder that holds the last component and puts that component in name.
// Missing folders on the way are created as new, empty ones. A file or a non-enterable link on the
// way throws, and so does an empty path.
PlannedTree::Node* PlannedTree::findOrMakeParent(const QString& relativePath, QString& name)
{
    QStringList parts = components(relativePath);
    if (parts.isEmpty())
        throw SystemError(QStringLiteral("无效的工程内路径：") + relativePath);
    name = parts.takeLast();
    Node* node = m_top.get();
    // Marking every node on the path as changed keeps Comparer from skipping an ancestor of the
    // edit.
    node->changed = true;
    QString walked;
    for (const QString& part : parts) {
        walked = joined(walked, part);
        if (!enterable(*node))
            throw notAFolder(m_root + QLatin1Char('/') + walked);
        load(*node);
        auto& slot = node->children[part];
        if (!slot) {
            slot = std::make_unique<Node>();
            // A new folder has nothing on disk to read.
            slot->loaded = true;
        }
        node = slot.get();
        node->changed = true;
    }
    // The parent itself must be a folder: writing "a/b" when "a" is a planned file throws.
    if (!enterable(*node))
        throw notAFolder(m_root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    load(*node);
    return node;
}

bool PlannedTree::exists(const QString& relativePath) const
{
    return find(relativePath) != nullptr;
}

std::optional<EntryKind> PlannedTree::kind(const QString& relativePath) const
{
    const Node* node = find(relativePath);
    return node ? std::optional<EntryKind>(node->kind) : std::nullopt;
}

std::optional<QByteArray> PlannedTree::readFile(const QString& relativePath) const
{
    const Node* node = find(relativePath);
    // A folder, or a link entered as one, has no bytes. A plain link is opened through QFile,
    // which follows it to its target.
    if (!node || node->kind == EntryKind::directory || node->throughLink)
        return std::nullopt;
    if (node->bytes)
        return node->bytes;
    QFile file(node->disk);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QList<dirlisting::DirEntry> PlannedTree::list(const QString& relativeFolder, bool includeHidden) const
{
    // Throws rather than returning an empty list when the path is missing or is not a folder.
    Node* node = find(relativeFolder);
    if (!node || !enterable(*node))
        throw SystemError(QStringLiteral("无法读取目录：") + m_root + QLatin1Char('/') + relativeFolder);
    load(*node);
    QList<dirlisting::DirEntry> entries;
    for (const auto& [name, child] : node->children) {
        if (!includeHidden && name.startsWith(QLatin1Char('.')))
            continue;
        // encodeName gives the native byte form of the name.
        entries.append(dirlisting::DirEntry{name, QFile::encodeName(name), child->kind});
    }
    return entries;
}

void PlannedTree::makeFolder(const QString& relativePath)
{
    QString name;
    Node* parent = findOrMakeParent(relativePath, name);
    // An existing folder, or an enterable link, is kept with its contents; an existing file or
    // plain link throws.
    auto& slot = parent->children[name];
    if (slot) {
        if (!enterable(*slot))
            throw notAFolder(m_root + QLatin1Char('/') + relativePath);
        return;
    }
    slot = std::make_unique<Node>();
    slot->loaded = true;
    slot->changed = true;
}

void PlannedTree::replaceWithCopy(const QString& relativePath, const QString& sourcePath)
{
    QString name;
    Node* parent = findOrMakeParent(relativePath, name);
    auto node = std::make_unique<Node>();
    // The kind is read from the source now, and a missing source becomes other. The node is not
    // marked loaded, so a copied folder lists the source's entries when walked, with inProject
    // false.
    node->kind = entryKind(sourcePath).value_or(EntryKind::other);
    node->disk = sourcePath;
    node->changed = true;
    parent->children[name] = std::move(node);
}

void PlannedTree::remove(const QString& relativePath)
{
    QString name;
    Node* parent = findOrMakeParent(relativePath, name);
    // Erasing a name that is not in the plan does nothing, but the path to it is still marked
    // changed.
    parent->children.erase(name);
}

void PlannedTree::writeFile(const QString& relativePath, const QByteArray& bytes)
{
    QString name;
    Node* parent = findOrMakeParent(relativePath, name);
    auto node = std::make_unique<Node>();
    node->kind = EntryKind::file;
    node->bytes = bytes;
    node->loaded = true;
    node->changed = true;
    parent->children[name] = std::move(node);
}

PlannedTree::FileChanges PlannedTree::fileChanges() const
{
    FileChanges changes;
    Comparer{m_root, changes}.compare(QString(), m_top.get());
    // Sorted because the walk goes folder by folder, and disk-only entries come after the planned
    // ones.
    changes.added.sort();
    changes.replaced.sort();
    changes.removed.sort();
    return changes;
}

QString SyncPlan::absolute(const QString& relativePath) const
{
    return relativePath.isEmpty() ? projectRoot() : projectRoot() + QLatin1Char('/') + relativePath;
}

void SyncPlan::makeFolder(const QString& relativePath)
{
    // The tree is updated first, so a throw there leaves no operation recorded.
    m_tree.makeFolder(relativePath);
    Operation operation;
    operation.kind = Operation::Kind::makeFolder;
    operation.relativePath = relativePath;
    m_operations.append(operation);
}

void SyncPlan::replaceWithCopy(const QString& relativePath, const QString& sourcePath)
{
    m_tree.replaceWithCopy(relativePath, sourcePath);
    Operation operation;
    operation.kind = Operation::Kind::replaceWithCopy;
    operation.relativePath = relativePath;
    operation.source = sourcePath;
    m_operations.append(operation);
}

void SyncPlan::remove(const QString& relativePath)
{
    m_tree.remove(relativePath);
    Operation operation;
    operation.kind = Operation::Kind::remove;
    operation.relativePath = relativePath;
    m_operations.append(operation);
}

void SyncPlan::writeFile(const QString& relativePath, const QByteArray& bytes, const QString& successMessage,
                         const QString& stage)
{
    m_tree.writeFile(relativePath, bytes);
    Operation operation;
    operation.kind = Operation::Kind::writeFile;
    operation.relativePath = relativePath;
    operation.bytes = bytes;
    operation.message = successMessage;
    operation.stage = stage;
    m_operations.append(operation);
}

// Leaves the tree alone and only appends to the operation list, so messages keep their place among
// the steps.
void SyncPlan::log(const QString& message, const QString& stage, LogLevel level)
{
    Operation operation;
    operation.kind = Operation::Kind::log;
    operation.message = message;
    operation.stage = stage;
    operation.level = level;
    m_operations.append(operation);
}

} // namespace corvane
