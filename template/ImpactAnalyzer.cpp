/*
 * Classifies the paths of a template project, on disk or in a planned tree, into the kinds of
 * reference the Xcode project needs, and turns those into build actions. Both analyze overloads
 * first check for game_resources at the root, then run one Classifier through a depth-first walk
 * that records a diff for each classified entry and descends only into unclassified folders and
 * folders classified as projectReference. The diffs come back sorted by path. buildActions maps
 * each impact to a build phase and drops repeated phase and path pairs; encodeBuildActions and
 * decodeBuildActions write and read them as build_actions.json.
 */
#include "ImpactAnalyzer.h"

#include "core/Error.h"
#include "template/DirectoryListing.h"
#include "template/SyncPlan.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>

namespace corvane {

const QString ImpactAnalyzer::kExpectedReason = QStringLiteral("工程期望项");

namespace {

struct NamedImpact {
    ProjectImpact value;
    const char* raw;
};
// The raw-value lookups scan these tables linearly and stop at the first match; an enumerator
// absent from a table would encode as an empty string.
constexpr NamedImpact kImpacts[] = {
    {ProjectImpact::assetCatalog, "assetCatalog"}, {ProjectImpact::framework, "framework"},
    {ProjectImpact::staticLibrary, "staticLibrary"}, {ProjectImpact::resourceFile, "resourceFile"},
    {ProjectImpact::resourceFolder, "resourceFolder"}, {ProjectImpact::source, "source"},
    {ProjectImpact::projectReference, "projectReference"},
};

struct NamedPhase {
    BuildPhaseType value;
    const char* raw;
};
constexpr NamedPhase kPhases[] = {
    {BuildPhaseType::compileSources, "compileSources"}, {BuildPhaseType::linkBinary, "linkBinary"},
    {BuildPhaseType::copyResources, "copyResources"}, {BuildPhaseType::assetCatalog, "assetCatalog"},
    {BuildPhaseType::projectReference, "projectReference"},
};

bool endsWithAny(const QString& path, std::initializer_list<QLatin1String> suffixes)
{
    for (QLatin1String suffix : suffixes) {
        if (path.endsWith(suffix))
            return true;
    }
    return false;
}

bool matchesAny(const QString& path, const QStringList& patterns)
{
    for (const QString& pattern : patterns) {
        if (matchesPathPattern(path, pattern))
            return true;
    }
    return false;
}

// Counts path components while skipping empty ones, so "a//b/" and "/a/b" both count 2.
qsizetype nonEmptyComponentCount(const QString& path)
{
    qsizetype count = 0;
    bool inComponent = false;
    for (QChar c : path) {
        if (c == QLatin1Char('/')) {
            inComponent = false;
        } else if (!inComponent) {
            inComponent = true;
            ++count;
        }
    }
    return count;
}

// Suffixes of loose resources; classify treats these as folder resources only at depth two or
// under a policy folder pattern.
const std::initializer_list<QLatin1String> kLooseResourceSuffixes = {
    QLatin1String(".json"), QLatin1String(".plist"), QLatin1String(".html"), QLatin1String(".png"),
    QLatin1String(".jpg"),  QLatin1String(".jpeg"),  QLatin1String(".gif"),
};

// A random (version 4) UUID. QUuid::createUuid asks the operating system for every single id; an
// analysis hands out one id per classified path, tens of thousands at a time, so the ids come from
// the process-wide generator, which the system's entropy seeds.
QUuid freshUuid()
{
    // Fills 128 random bits, then sets the high nibble of byte 6 to 4 (version) and the top two
    // bits of byte 8 to binary 10 (variant), as RFC 4122 requires.
    quint32 words[4];
    QRandomGenerator::global()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
    bytes[6] = char((bytes[6] & 0x0F) | 0x40);
    bytes[8] = char((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes);
}

// The decision for one entry of the walk: records a diff when the entry is an item and answers
// whether the walk descends into it.
struct Classifier {
    const TemplateProjectPolicy& policy;
    bool hasGameResources;
    QList<ProjectImpactDiff>& diffs;

    bool visit(const QString& relative, bool isDirectory)
    {
        // The root itself, whose relative path is empty, and policy-ignored paths get no diff and
        // are never descended into.
        if (relative.isEmpty() || policy.isIgnoredForProject(relative, hasGameResources))
            return false;
        const std::optional<ProjectImpact> impact = ImpactAnalyzer::classify(relative, isDirectory, policy, hasGameResources);
        // A file classified as projectReference is recorded, while a folder with that impact is
        // walked; an unclassified file is simply dropped.
        if (!impact || (isDirectory && *impact == ProjectImpact::projectReference)) {
            // Not an item itself, but its contents may be.
            return isDirectory;
        }
        // Returning false after recording keeps a classified folder, such as a ".framework", as
        // one item with none of its contents listed.
        diffs.append(ProjectImpactDiff{freshUuid(), relative, *impact, ImpactAnalyzer::kExpectedReason});
        return false;
    }
};

struct Walker {
    Classifier classifier;

    void walk(const QByteArray& folder, const QString& relativeFolder)
    {
        // The listing is taken whole before descending, so only one folder is open at a time.
        const QList<dirlisting::DirEntry> entries = dirlisting::list(folder, false);
        for (const dirlisting::DirEntry& entry : entries) {
            // Links and other entries count as non-directories, so they are classified like files
            // and never walked into.
            const bool isDirectory = entry.kind == dirlisting::EntryKind::directory;
            const QString relative =
                relativeFolder.isEmpty() ? entry.name : relativeFolder + QLatin1Char('/') + entry.name;
            if (classifier.visit(relative, isDirectory))
                walk(folder + '/' + entry.nativeName, relative);
        }
    }
};

// The same walk over a planned tree.
struct PlannedWalker {
    Classifier classifier;
    const PlannedTree& tree;

    void walk(const QString& relativeFolder)
    {
        // The planned tree is listed without hidden entries, matching the disk walk.
        for (const dirlisting::DirEntry& entry : tree.list(relativeFolder, false)) {
            const bool isDirectory = entry.kind == dirlisting::EntryKind::directory;
            const QString relative =
                relativeFolder.isEmpty() ? entry.name : relativeFolder + QLatin1Char('/') + entry.name;
            if (classifier.visit(relative, isDirectory))
                walk(relative);
        }
    }
};

void sortByPath(QList<ProjectImpactDiff>& diffs)
{
    // Each walk records a relative path at most once, so the unstable sort still gives one fixed
    // order.
    std::sort(diffs.begin(), diffs.end(),
              [](const ProjectImpactDiff& a, const ProjectImpactDiff& b) { return a.path < b.path; });
}

} // namespace

QString projectImpactRawValue(ProjectImpact impact)
{
    for (const NamedImpact& named : kImpacts) {
        if (named.value == impact)
            return QLatin1String(named.raw);
    }
    return QString();
}

std::optional<ProjectImpact> projectImpactFromRawValue(const QString& raw)
{
    for (const NamedImpact& named : kImpacts) {
        if (raw == QLatin1String(named.raw))
            return named.value;
    }
    return std::nullopt;
}

QString buildPhaseTypeRawValue(BuildPhaseType phase)
{
    for (const NamedPhase& named : kPhases) {
        if (named.value == phase)
            return QLatin1String(named.raw);
    }
    return QString();
}

std::optional<BuildPhaseType> buildPhaseTypeFromRawValue(const QString& raw)
{
    for (const NamedPhase& named : kPhases) {
        if (raw == QLatin1String(named.raw))
            return named.value;
    }
    return std::nullopt;
}

std::optional<ProjectImpact> ImpactAnalyzer::classify(const QString& path, bool isDirectory,
                                                      const TemplateProjectPolicy& policy, bool hasGameResources)
{
    // Build output anywhere in the tree (also inside folders whose name merely ends in "build").
    if (path.contains(QLatin1String("build/")))
        return std::nullopt;
    // Only the top-level entry named exactly "Data" is a folder resource; "a/Data" goes on to the
    // later rules.
    if (path == QLatin1String("Data"))
        return ProjectImpact::resourceFolder;
    // Without game_resources a Cocos game ships its resources from Resources/ directly.
    if (policy.engine == ProjectEngine::cocos && !hasGameResources && path.startsWith(QLatin1String("Resources/")))
        return isDirectory ? ProjectImpact::resourceFolder : ProjectImpact::resourceFile;
    if (path.endsWith(QLatin1String(".xcassets")))
        return ProjectImpact::assetCatalog;
    if (endsWithAny(path, {QLatin1String(".framework"), QLatin1String(".xcframework")}))
        return ProjectImpact::framework;
    if (path.endsWith(QLatin1String(".a")))
        return ProjectImpact::staticLibrary;
    if (endsWithAny(path, {QLatin1String(".m"), QLatin1String(".mm"), QLatin1String(".swift"), QLatin1String(".cpp")})) {
        // The template's wrapper is compiled through the SDK's own sources, never on its own.
        if (path.endsWith(QLatin1String("Classes/SDKWrapper.m")))
            return std::nullopt;
        return ProjectImpact::source;
    }
    if (path.endsWith(QLatin1String(".bundle")))
        return ProjectImpact::resourceFolder;
    if (endsWithAny(path, {QLatin1String(".xib"), QLatin1String(".storyboard")}))
        return ProjectImpact::resourceFile;
    if (matchesAny(path, policy.resourceFilePatterns))
        return ProjectImpact::resourceFile;
    const bool looseResource = endsWithAny(path, kLooseResourceSuffixes);
    // "Folder/config.json" has two components and is a folder resource; "config.json" at the root
    // or "a/b/c.json" needs a policy folder pattern.
    if (looseResource && nonEmptyComponentCount(path) == 2)
        return ProjectImpact::resourceFolder;
    if (looseResource && matchesAny(path, policy.resourceFolderPatterns))
        return ProjectImpact::resourceFolder;
    // Reached only when no naming rule applied; the policy alone decides whether the path is an
    // SDK-managed place.
    if (policy.isSDKManaged(path, hasGameResources))
        return ProjectImpact::projectReference;
    return std::nullopt;
}

QList<ProjectImpactDiff> ImpactAnalyzer::analyze(const QString& projectRoot, const TemplateProjectPolicy& policy)
{
    const QByteArray root = QFile::encodeName(projectRoot);
    struct stat info;
    const QByteArray gameResources = root + "/game_resources";
    // lstat, so a link named game_resources counts even when its target is gone.
    const bool hasGameResources = ::lstat(gameResources.constData(), &info) == 0;

    QList<ProjectImpactDiff> diffs;
    // The Classifier holds a reference to the local list, which the recursive walk fills before it
    // is sorted.
    Walker{Classifier{policy, hasGameResources, diffs}}.walk(root, QString());
    sortByPath(diffs);
    return diffs;
}

QList<ProjectImpactDiff> ImpactAnalyzer::analyze(const PlannedTree& tree, const TemplateProjectPolicy& policy)
{
    const bool hasGameResources = tree.exists(QStringLiteral("game_resources"));
    QList<ProjectImpactDiff> diffs;
    PlannedWalker{Classifier{policy, hasGameResources, diffs}, tree}.walk(QString());
    sortByPath(diffs);
    return diffs;
}

QList<BuildAction> ImpactAnalyzer::buildActions(const QList<ProjectImpactDiff>& diffs)
{
    QList<BuildAction> actions;
    QSet<QString> seen;
    actions.reserve(diffs.size());
    seen.reserve(diffs.size());
    for (const ProjectImpactDiff& diff : diffs) {
        // Every enumerator has a case in the switch, so this starting value is always overwritten.
        BuildPhaseType phase = BuildPhaseType::projectReference;
        bool embed = false;
        switch (diff.impact) {
        case ProjectImpact::assetCatalog: phase = BuildPhaseType::assetCatalog; break;
        case ProjectImpact::framework: phase = BuildPhaseType::linkBinary; embed = true; break;
        case ProjectImpact::staticLibrary: phase = BuildPhaseType::linkBinary; break;
        case ProjectImpact::resourceFile:
        case ProjectImpact::resourceFolder: phase = BuildPhaseType::copyResources; break;
        case ProjectImpact::source: phase = BuildPhaseType::compileSources; break;
        case ProjectImpact::projectReference: phase = BuildPhaseType::projectReference; break;
        }
        // Joins the phase's raw value with the path, e.g. "copyResources::Data"; the same path
        // under two different phases keeps both actions, while a resourceFile and a resourceFolder
        // diff for one path collapse into one.
        const QString key = buildPhaseTypeRawValue(phase) + QStringLiteral("::") + diff.path;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // The action carries the diff's reason and gets a new id, independent of the diff's id.
        actions.append(BuildAction{freshUuid(), phase, diff.path, embed, diff.reason});
    }
    return actions;
}

QByteArray encodeBuildActions(const QList<BuildAction>& actions)
{
    // QJsonObject keeps its keys sorted: embed, path, phase, reason.
    QJsonArray array;
    for (const BuildAction& action : actions) {
        QJsonObject object;
        object.insert(QStringLiteral("embed"), action.embed);
        object.insert(QStringLiteral("path"), action.path);
        object.insert(QStringLiteral("phase"), buildPhaseTypeRawValue(action.phase));
        object.insert(QStringLiteral("reason"), action.reason);
        array.append(object);
    }
    // The array keeps list order; only the keys inside each object are sorted.
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QList<BuildAction> decodeBuildActions(const QByteArray& json)
{
    auto fail = [](const QString& detail) {
        // fail always throws, so the lines after each call to it run only when the check passed.
        throw DomainError(QStringLiteral("BuildAction"), -1, QStringLiteral("build_actions.json 格式错误：") + detail);
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        fail(parseError.errorString());
    if (!document.isArray())
        fail(QStringLiteral("顶层不是数组"));
    QList<BuildAction> actions;
    for (const QJsonValue& value : document.array()) {
        // A non-object value becomes an empty object whose lookups are undefined, so the check
        // below rejects it along with objects missing a key or holding a wrongly typed one.
        const QJsonObject object = value.toObject();
        const QJsonValue embed = object.value(QStringLiteral("embed"));
        const QJsonValue path = object.value(QStringLiteral("path"));
        const QJsonValue phase = object.value(QStringLiteral("phase"));
        const QJsonValue reason = object.value(QStringLiteral("reason"));
        if (!value.isObject() || !embed.isBool() || !path.isString() || !phase.isString() || !reason.isString())
            fail(QStringLiteral("操作项缺少 embed、path、phase 或 reason"));
        const std::optional<BuildPhaseType> parsedPhase = buildPhaseTypeFromRawValue(phase.toString());
        if (!parsedPhase)
            fail(QStringLiteral("未知的 phase ") + phase.toString());
        // The id is not in the file, so each decoded action gets one from QUuid::createUuid;
        // decoding the same file twice gives different ids.
        actions.append(BuildAction{QUuid::createUuid(), *parsedPhase, path.toString(), embed.toBool(), reason.toString()});
    }
    return actions;
}

} // namespace corvane
