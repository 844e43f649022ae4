#pragma once

#include "core/Logger.h"
#include "template/DirectoryListing.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

namespace corvane {

// A project folder as it will be after a list of planned changes, without changing anything on
// disk. Untouched parts are read from the project itself when asked for; a copied entry is read
// from its source. Paths are relative to the project root, "/"-separated.
//
// A link in the project is a leaf, except where a change is made below it: then it is entered as
// the folder it leads to (the writers only ever write through links that stay in the project).
class PlannedTree {
public:
    explicit PlannedTree(const QString& projectRoot);
    ~PlannedTree();
    PlannedTree(const PlannedTree&) = delete;
    PlannedTree& operator=(const PlannedTree&) = delete;
    PlannedTree(PlannedTree&&) noexcept;
    PlannedTree& operator=(PlannedTree&&) noexcept;

    const QString& projectRoot() const { return m_root; }

    // Queries on the planned state.
    bool exists(const QString& relativePath) const;
    // What the entry is by itself (a link is a link); nothing when there is none.
    std::optional<dirlisting::EntryKind> kind(const QString& relativePath) const;
    // A file's planned bytes; nothing when it is no readable regular file.
    std::optional<QByteArray> readFile(const QString& relativePath) const;
    // The entries of a planned folder, hidden ones only when asked for, sorted by name.
    QList<dirlisting::DirEntry> list(const QString& relativeFolder, bool includeHidden) const;

    // Changes to the plan.
    void makeFolder(const QString& relativePath);
    void replaceWithCopy(const QString& relativePath, const QString& sourcePath);
    void remove(const QString& relativePath);
    void writeFile(const QString& relativePath, const QByteArray& bytes);

    // The planned changes file by file against the project as it is now (a link counts as a file;
    // folders themselves are not listed). `replaced` holds only entries whose bytes (or link text,
    // or kind) differ. Each list is sorted.
    struct FileChanges {
        QStringList added;
        QStringList replaced;
        QStringList removed;
        bool isEmpty() const { return added.isEmpty() && replaced.isEmpty() && removed.isEmpty(); }
    };
    FileChanges fileChanges() const;

    struct Node;

private:
    Node* find(const QString& relativePath) const;
    Node* findOrMakeParent(const QString& relativePath, QString& name);

    QString m_root;
    std::unique_ptr<Node> m_top;
};

// The operations one template synchronisation makes in a project, in order. The synchronisation
// plans them against a PlannedTree (each step sees what the steps before it planned), the update
// executes them and the preview reports the tree they lead to, so both follow one set of rules.
class SyncPlan {
public:
    struct Operation {
        enum class Kind { makeFolder, replaceWithCopy, remove, writeFile, log };
        Kind kind = Kind::log;
        QString relativePath;
        QString source;          // replaceWithCopy: the entry to copy (absolute path)
        QByteArray bytes;        // writeFile
        QString message;         // log; writeFile: logged once the file is written
        LogLevel level = LogLevel::info;
        QString stage;
    };

    // `templateRoot`: the unpacked template the copies come from.
    SyncPlan(const QString& projectRoot, const QString& templateRoot) : m_tree(projectRoot), m_templateRoot(templateRoot) {}

    const PlannedTree& tree() const { return m_tree; }
    const QString& projectRoot() const { return m_tree.projectRoot(); }
    const QString& templateRoot() const { return m_templateRoot; }
    const QList<Operation>& operations() const { return m_operations; }

    void makeFolder(const QString& relativePath);
    void replaceWithCopy(const QString& relativePath, const QString& sourcePath);
    void remove(const QString& relativePath);
    void writeFile(const QString& relativePath, const QByteArray& bytes, const QString& successMessage,
                   const QString& stage);
    void log(const QString& message, const QString& stage, LogLevel level = LogLevel::info);

    // The absolute project path of a relative one.
    QString absolute(const QString& relativePath) const;

private:
    PlannedTree m_tree;
    QString m_templateRoot;
    QList<Operation> m_operations;
};

} // namespace corvane
