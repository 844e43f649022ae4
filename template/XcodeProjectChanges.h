#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

// The parts of an Xcode project's object graph that the project-editing scripts change: file
// references with the group they sit in, and build files with their target and phase. Read
// through Ruby (resources/scripts/xcodeproj_object_graph.rb) so that paths resolve exactly as the
// scripts resolve them.
struct XcodeObjectGraph {
    struct Reference {
        QString id;
        QString path;   // relative to the folder holding the .xcodeproj when it lies below it
        QString group;  // the group's path in the project navigator ("" for the main group)
    };
    struct BuildFile {
        QString id;
        QString target;
        QString phase;  // phaseLabel of the phase it belongs to
        QString path;   // of the reference it builds
    };

    QList<Reference> references;
    QList<BuildFile> buildFiles;

    // Runs the reader on `xcodeprojPath`. Throws XcodeProjectParserError when Ruby fails or its
    // output is not the expected document.
    static XcodeObjectGraph read(const QString& xcodeprojPath);
    // The reader's JSON document; throws XcodeProjectParserError when it is not one.
    static XcodeObjectGraph fromJson(const QByteArray& json);

    // The name Xcode shows for a build phase: "Compile Sources", "Link Binary With Libraries",
    // "Copy Bundle Resources", "Headers", a copy-files or script phase by its own name.
    static QString phaseLabel(const QString& isa, const QString& name);
};

// What changed between two object graphs of the same project, object by object: an object kept
// under its id is moved or repointed, never reported as removed and added again. A removal and an
// addition of equal objects (same path and group, or same target, phase and path) cancel out.
struct XcodeProjectChanges {
    struct Reference {
        QString path;
        QString group;
        QString fromPath;   // moved: where it was
        QString fromGroup;
    };
    struct BuildFile {
        QString target;
        QString phase;
        QString path;
        QString fromTarget;  // moved or repointed: what it was
        QString fromPhase;
        QString fromPath;
    };

    QList<Reference> referencesAdded;
    QList<Reference> referencesRemoved;
    QList<Reference> referencesMoved;     // to another group or path
    QList<BuildFile> buildFilesAdded;
    QList<BuildFile> buildFilesRemoved;
    QList<BuildFile> buildFilesMoved;     // to another phase (or target)
    QList<BuildFile> buildFilesRepointed; // same phase, another reference

    static XcodeProjectChanges between(const XcodeObjectGraph& before, const XcodeObjectGraph& after);

    bool isEmpty() const;
    // One line with the counts.
    QString countLine() const;
    // The lists, each under its heading; empty when nothing changes.
    QStringList detailLines() const;
    // {"references": {added, removed, moved}, "buildFiles": {added, removed, moved, repointed}}.
    QJsonObject toJson() const;
};

} // namespace corvane
