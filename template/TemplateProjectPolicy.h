#pragma once

#include "project/ProjectStructureCheck.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace corvane {

// The line between what the SDK owns in an iOS template project and what the game team owns, for
// one engine. All paths are relative to the project root, "/"-separated, compared case-sensitively.
//
// The policy is built in (defaultPolicy); it is written out as project_policy.json only so that the
// project-editing scripts apply the same rules as the synchronisation and the impact analysis.
struct TemplateProjectPolicy {
    ProjectEngine engine = ProjectEngine::cocos;
    // Top-level folders replaced as a whole from the template (deleted when the template drops them).
    QStringList sdkManagedRoots;
    // Files replaced from the template (deleted when the template drops them).
    QStringList sdkManagedFiles;
    // Path prefixes that belong to the game and are never copied from the template.
    QStringList projectOnlyPrefixes;
    // Top-level folders merged from the template: template files overwrite, project-only files stay.
    QStringList incrementalRoots;
    // Patterns (see matchesPathPattern) of resource files and resource folders.
    QStringList resourceFilePatterns;
    QStringList resourceFolderPatterns;
    // Path prefixes the impact analysis skips.
    QStringList ignoredForProjectPrefixes;
    // Path prefixes the project-editing scripts must never add to the Xcode project.
    QStringList forbiddenProjectPrefixes;

    static TemplateProjectPolicy defaultPolicy(ProjectEngine engine);

    // True when the path starts with one of projectOnlyPrefixes.
    bool isProjectOnly(const QString& relativePath) const;
    // True when the impact analysis must skip the path (and, for a folder, its contents).
    // "Resources/" only counts when the project keeps its game resources in game_resources.
    bool isIgnoredForProject(const QString& relativePath, bool hasGameResources) const;
    // True when the path lies in an SDK-managed root or is an SDK-managed file (and is not ignored).
    bool isSDKManaged(const QString& relativePath, bool hasGameResources) const;

    // project_policy.json: one object with the nine keys in sorted order, pretty-printed.
    QByteArray toJson() const;
    // Reads project_policy.json; every key is required. Throws DomainError("TemplateProjectPolicy", -1, …).
    static TemplateProjectPolicy fromJson(const QByteArray& json);

    bool operator==(const TemplateProjectPolicy&) const = default;
};

// Whole-path match of a policy pattern: every character is literal except "*", which stands for
// one or more characters other than "/" (it never crosses a folder boundary). Case-sensitive.
bool matchesPathPattern(const QString& path, const QString& pattern);

// The first path component: the text before the first "/", or the whole path.
QString firstPathComponent(const QString& relativePath);

} // namespace corvane
