#pragma once

#include "template/TemplateProjectPolicy.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace corvane {

class PlannedTree;

// How a path on disk must appear in the Xcode project. Raw values equal the case names.
enum class ProjectImpact { assetCatalog, framework, staticLibrary, resourceFile, resourceFolder, source, projectReference };

QString projectImpactRawValue(ProjectImpact impact);
std::optional<ProjectImpact> projectImpactFromRawValue(const QString& raw);

// One classified project path.
struct ProjectImpactDiff {
    QUuid id;
    QString path;  // relative to the project root, "/"-separated
    ProjectImpact impact = ProjectImpact::source;
    QString reason;
};

// The Xcode build phase an action goes to. Raw values equal the case names.
enum class BuildPhaseType { compileSources, linkBinary, copyResources, assetCatalog, projectReference };

QString buildPhaseTypeRawValue(BuildPhaseType phase);
std::optional<BuildPhaseType> buildPhaseTypeFromRawValue(const QString& raw);

// One instruction for the project-editing scripts. `id` is never written to build_actions.json.
struct BuildAction {
    QUuid id;
    BuildPhaseType phase = BuildPhaseType::compileSources;
    QString path;
    bool embed = false;  // frameworks are also embedded into the app
    QString reason;
};

// build_actions.json: an array of objects with the keys "embed", "path", "phase", "reason" (sorted),
// pretty-printed, in list order.
QByteArray encodeBuildActions(const QList<BuildAction>& actions);
// Reads build_actions.json; each action gets a fresh id. Throws DomainError("BuildAction", -1, …)
// for a malformed file.
QList<BuildAction> decodeBuildActions(const QByteArray& json);

// Decides, from path names alone, which paths of an updated template project the Xcode project
// must reference. It never opens the Xcode project.
class ImpactAnalyzer {
public:
    // The reason every analysed diff carries.
    static const QString kExpectedReason;

    // Walks `projectRoot` (hidden entries skipped, symbolic links treated as leaves and never
    // followed) and returns the classified paths sorted by path. A classified folder is one item;
    // a folder that only marks an SDK-managed place is descended into. Throws SystemError when an
    // entry's attributes or a folder's listing cannot be read.
    static QList<ProjectImpactDiff> analyze(const QString& projectRoot, const TemplateProjectPolicy& policy);
    // The same analysis of a project as a synchronisation plan leaves it.
    static QList<ProjectImpactDiff> analyze(const PlannedTree& tree, const TemplateProjectPolicy& policy);

    // The impact of one relative path, or nothing when the Xcode project need not know it.
    static std::optional<ProjectImpact> classify(const QString& relativePath, bool isDirectory,
                                                 const TemplateProjectPolicy& policy, bool hasGameResources);

    // One action per diff (phase and embed from the impact), duplicates of phase and path dropped
    // with the first occurrence kept in place.
    static QList<BuildAction> buildActions(const QList<ProjectImpactDiff>& diffs);
};

} // namespace corvane
