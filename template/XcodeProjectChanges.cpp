#include "XcodeProjectChanges.h"

#include "project/XcodeProjectParser.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <tuple>

namespace corvane {

namespace {

const char* const kGraphProgram = "xcodeproj_object_graph";

QString text(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

QString referenceKey(const QString& path, const QString& group)
{
    return path + QChar(0) + group;
}

QString buildFileKey(const QString& target, const QString& phase, const QString& path)
{
    return target + QChar(0) + phase + QChar(0) + path;
}

// Drops pairs of an added and a removed entry with the same key: the scripts may drop an object
// and make an equal one, which changes nothing a user can see.
template <typename T, typename KeyFn>
void cancelPairs(QList<T>& added, QList<T>& removed, KeyFn key)
{
    QHash<QString, int> removedCount;
    for (const T& entry : removed)
        ++removedCount[key(entry)];
    QHash<QString, int> cancelled;
    QList<T> keptAdded;
    for (const T& entry : added) {
        const QString k = key(entry);
        if (removedCount.value(k) > 0) {
            --removedCount[k];
            ++cancelled[k];
        } else {
            keptAdded << entry;
        }
    }
    QList<T> keptRemoved;
    for (const T& entry : removed) {
        const QString k = key(entry);
        if (cancelled.value(k) > 0)
            --cancelled[k];
        else
            keptRemoved << entry;
    }
    added = keptAdded;
    removed = keptRemoved;
}

bool referenceLess(const XcodeProjectChanges::Reference& a, const XcodeProjectChanges::Reference& b)
{
    return std::tie(a.path, a.group) < std::tie(b.path, b.group);
}

bool buildFileLess(const XcodeProjectChanges::BuildFile& a, const XcodeProjectChanges::BuildFile& b)
{
    return std::tie(a.target, a.phase, a.path) < std::tie(b.target, b.phase, b.path);
}

QString groupText(const QString& group)
{
    return group.isEmpty() ? QStringLiteral("（根分组）") : group;
}

QString buildFilePlace(const QString& target, const QString& phase)
{
    return target + QStringLiteral(" · ") + phase;
}

void appendSection(QStringList& lines, const QString& heading, const QStringList& entries)
{
    if (entries.isEmpty())
        return;
    lines << QString() << heading + QStringLiteral("（") + QString::number(entries.size()) + QStringLiteral("）");
    for (const QString& entry : entries)
        lines << QStringLiteral("    ") + entry;
}

QJsonObject referenceJson(const XcodeProjectChanges::Reference& reference, bool moved)
{
    QJsonObject object{{QStringLiteral("path"), reference.path}, {QStringLiteral("group"), reference.group}};
    if (moved) {
        object.insert(QStringLiteral("fromPath"), reference.fromPath);
        object.insert(QStringLiteral("fromGroup"), reference.fromGroup);
    }
    return object;
}

QJsonObject buildFileJson(const XcodeProjectChanges::BuildFile& file, bool changed)
{
    QJsonObject object{{QStringLiteral("target"), file.target}, {QStringLiteral("phase"), file.phase}, {QStringLiteral("path"), file.path}};
    if (changed) {
        object.insert(QStringLiteral("fromTarget"), file.fromTarget);
        object.insert(QStringLiteral("fromPhase"), file.fromPhase);
        object.insert(QStringLiteral("fromPath"), file.fromPath);
    }
    return object;
}

template <typename T, typename Fn>
QJsonArray jsonArray(const QList<T>& entries, Fn toJson)
{
    QJsonArray array;
    for (const T& entry : entries)
        array.append(toJson(entry));
    return array;
}

} // namespace

QString XcodeObjectGraph::phaseLabel(const QString& isa, const QString& name)
{
    if (isa == QLatin1String("PBXSourcesBuildPhase"))
        return QStringLiteral("Compile Sources");
    if (isa == QLatin1String("PBXFrameworksBuildPhase"))
        return QStringLiteral("Link Binary With Libraries");
    if (isa == QLatin1String("PBXResourcesBuildPhase"))
        return QStringLiteral("Copy Bundle Resources");
    if (isa == QLatin1String("PBXHeadersBuildPhase"))
        return QStringLiteral("Headers");
    if (!name.isEmpty())
        return name;
    if (isa == QLatin1String("PBXCopyFilesBuildPhase"))
        return QStringLiteral("Copy Files");
    if (isa == QLatin1String("PBXShellScriptBuildPhase"))
        return QStringLiteral("Run Script");
    return isa;
}

XcodeObjectGraph XcodeObjectGraph::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw XcodeProjectParserError(QStringLiteral("读取 Xcode 工程结构失败：") + error.errorString());
    const QJsonObject root = document.object();
    XcodeObjectGraph graph;
    for (const QJsonValue& value : root.value(QStringLiteral("references")).toArray()) {
        const QJsonObject o = value.toObject();
        // Group paths read "/Classes/ios" from the navigator's root; the root itself is "".
        QString group = text(o, "group");
        if (group.startsWith(QLatin1Char('/')))
            group.remove(0, 1);
        graph.references << Reference{text(o, "id"), text(o, "path"), group};
    }
    for (const QJsonValue& value : root.value(QStringLiteral("buildFiles")).toArray()) {
        const QJsonObject o = value.toObject();
        graph.buildFiles << BuildFile{text(o, "id"), text(o, "target"), phaseLabel(text(o, "phaseIsa"), text(o, "phaseName")),
                                      text(o, "path")};
    }
    return graph;
}

XcodeObjectGraph XcodeObjectGraph::read(const QString& xcodeprojPath)
{
    const QString output = XcodeProjectParser::runRubySnippet(
        {QStringLiteral("-e"), XcodeProjectParser::programText(QLatin1String(kGraphProgram)), xcodeprojPath});
    return fromJson(output.toUtf8());
}

XcodeProjectChanges XcodeProjectChanges::between(const XcodeObjectGraph& before, const XcodeObjectGraph& after)
{
    XcodeProjectChanges changes;

    QHash<QString, const XcodeObjectGraph::Reference*> oldReferences;
    for (const XcodeObjectGraph::Reference& reference : before.references)
        oldReferences.insert(reference.id, &reference);
    QSet<QString> seen;
    for (const XcodeObjectGraph::Reference& reference : after.references) {
        seen.insert(reference.id);
        const XcodeObjectGraph::Reference* old = oldReferences.value(reference.id);
        if (!old)
            changes.referencesAdded << Reference{reference.path, reference.group, {}, {}};
        else if (old->path != reference.path || old->group != reference.group)
            changes.referencesMoved << Reference{reference.path, reference.group, old->path, old->group};
    }
    for (const XcodeObjectGraph::Reference& reference : before.references)
        if (!seen.contains(reference.id))
            changes.referencesRemoved << Reference{reference.path, reference.group, {}, {}};
    cancelPairs(changes.referencesAdded, changes.referencesRemoved,
                [](const Reference& r) { return referenceKey(r.path, r.group); });

    QHash<QString, const XcodeObjectGraph::BuildFile*> oldFiles;
    for (const XcodeObjectGraph::BuildFile& file : before.buildFiles)
        oldFiles.insert(file.id, &file);
    seen.clear();
    for (const XcodeObjectGraph::BuildFile& file : after.buildFiles) {
        seen.insert(file.id);
        const XcodeObjectGraph::BuildFile* old = oldFiles.value(file.id);
        const BuildFile entry{file.target, file.phase, file.path, old ? old->target : QString(), old ? old->phase : QString(),
                              old ? old->path : QString()};
        if (!old)
            changes.buildFilesAdded << entry;
        else if (old->target != file.target || old->phase != file.phase)
            changes.buildFilesMoved << entry;
        else if (old->path != file.path)
            changes.buildFilesRepointed << entry;
    }
    for (const XcodeObjectGraph::BuildFile& file : before.buildFiles)
        if (!seen.contains(file.id))
            changes.buildFilesRemoved << BuildFile{file.target, file.phase, file.path, {}, {}, {}};
    cancelPairs(changes.buildFilesAdded, changes.buildFilesRemoved,
                [](const BuildFile& f) { return buildFileKey(f.target, f.phase, f.path); });

    for (QList<Reference>* list : {&changes.referencesAdded, &changes.referencesRemoved, &changes.referencesMoved})
        std::sort(list->begin(), list->end(), referenceLess);
    for (QList<BuildFile>* list : {&changes.buildFilesAdded, &changes.buildFilesRemoved, &changes.buildFilesMoved,
                                   &changes.buildFilesRepointed})
        std::sort(list->begin(), list->end(), buildFileLess);
    return changes;
}

bool XcodeProjectChanges::isEmpty() const
{
    return referencesAdded.isEmpty() && referencesRemoved.isEmpty() && referencesMoved.isEmpty() && buildFilesAdded.isEmpty()
        && buildFilesRemoved.isEmpty() && buildFilesMoved.isEmpty() && buildFilesRepointed.isEmpty();
}

QString XcodeProjectChanges::countLine() const
{
    const auto n = [](qsizetype count) { return QString::number(count); };
    return QStringLiteral("Xcode 工程：文件引用新增 ") + n(referencesAdded.size()) + QStringLiteral(" 项、移除 ")
        + n(referencesRemoved.size()) + QStringLiteral(" 项、移动 ") + n(referencesMoved.size())
        + QStringLiteral(" 项；构建文件加入 ") + n(buildFilesAdded.size()) + QStringLiteral(" 项、移除 ")
        + n(buildFilesRemoved.size()) + QStringLiteral(" 项、换阶段 ") + n(buildFilesMoved.size())
        + QStringLiteral(" 项、改指向 ") + n(buildFilesRepointed.size()) + QStringLiteral(" 项");
}

QStringList XcodeProjectChanges::detailLines() const
{
    QStringList lines;
    QStringList entries;
    for (const Reference& r : referencesAdded)
        entries << r.path + QStringLiteral("（分组 ") + groupText(r.group) + QStringLiteral("）");
    appendSection(lines, QStringLiteral("Xcode 工程将新增的文件引用"), entries);
    entries.clear();
    for (const Reference& r : referencesRemoved)
        entries << r.path + QStringLiteral("（分组 ") + groupText(r.group) + QStringLiteral("）");
    appendSection(lines, QStringLiteral("Xcode 工程将移除的文件引用"), entries);
    entries.clear();
    for (const Reference& r : referencesMoved) {
        entries << (r.fromPath == r.path ? r.path : r.fromPath + QStringLiteral(" → ") + r.path)
                + (r.fromGroup == r.group ? QString()
                                          : QStringLiteral("（分组 ") + groupText(r.fromGroup) + QStringLiteral(" → ")
                                                + groupText(r.group) + QStringLiteral("）"));
    }
    appendSection(lines, QStringLiteral("Xcode 工程将移动的文件引用"), entries);
    entries.clear();
    for (const BuildFile& f : buildFilesAdded)
        entries << buildFilePlace(f.target, f.phase) + QStringLiteral("  ") + f.path;
    appendSection(lines, QStringLiteral("构建阶段将加入的文件"), entries);
    entries.clear();
    for (const BuildFile& f : buildFilesRemoved)
        entries << buildFilePlace(f.target, f.phase) + QStringLiteral("  ") + f.path;
    appendSection(lines, QStringLiteral("构建阶段将移除的文件"), entries);
    entries.clear();
    for (const BuildFile& f : buildFilesMoved) {
        entries << f.path + QStringLiteral("：") + buildFilePlace(f.fromTarget, f.fromPhase) + QStringLiteral(" → ")
                + buildFilePlace(f.target, f.phase) + (f.fromPath == f.path ? QString() : QStringLiteral("（原为 ") + f.fromPath + QStringLiteral("）"));
    }
    appendSection(lines, QStringLiteral("将换到其他构建阶段的文件"), entries);
    entries.clear();
    for (const BuildFile& f : buildFilesRepointed)
        entries << buildFilePlace(f.target, f.phase) + QStringLiteral("  ") + f.fromPath + QStringLiteral(" → ") + f.path;
    appendSection(lines, QStringLiteral("构建阶段将改指向的文件"), entries);
    if (!lines.isEmpty())
        lines.removeFirst();  // the blank line before the first heading
    return lines;
}

QJsonObject XcodeProjectChanges::toJson() const
{
    const auto plainReference = [](const Reference& r) { return referenceJson(r, false); };
    const auto movedReference = [](const Reference& r) { return referenceJson(r, true); };
    const auto plainFile = [](const BuildFile& f) { return buildFileJson(f, false); };
    const auto changedFile = [](const BuildFile& f) { return buildFileJson(f, true); };
    QJsonObject references{{QStringLiteral("added"), jsonArray(referencesAdded, plainReference)},
                           {QStringLiteral("removed"), jsonArray(referencesRemoved, plainReference)},
                           {QStringLiteral("moved"), jsonArray(referencesMoved, movedReference)}};
    QJsonObject buildFiles{{QStringLiteral("added"), jsonArray(buildFilesAdded, plainFile)},
                           {QStringLiteral("removed"), jsonArray(buildFilesRemoved, plainFile)},
                           {QStringLiteral("moved"), jsonArray(buildFilesMoved, changedFile)},
                           {QStringLiteral("repointed"), jsonArray(buildFilesRepointed, changedFile)}};
    return QJsonObject{{QStringLiteral("references"), references}, {QStringLiteral("buildFiles"), buildFiles}};
}

} // namespace corvane
