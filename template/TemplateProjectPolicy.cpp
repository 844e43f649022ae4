/*
 * Builds the default policy for each engine, decides which paths are project-only, skipped or
 * SDK-managed, converts the policy to and from JSON, and matches path patterns. defaultPolicy
 * fills the lists that the classification methods then read. isSDKManaged asks isIgnoredForProject
 * first, so an ignored path is never SDK-managed. fromJson checks that every key in kKeys is
 * present before it reads any value, and toJson writes the same keys. matchesPathPattern is a
 * recursive backtracking matcher in which "*" stays within one folder level.
 */
#include "TemplateProjectPolicy.h"

#include "core/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace corvane {

namespace {

// Any path under this prefix is ignored unless it is exactly kAppLovinFramework; files inside that
// framework are ignored too.
const QString kAppLovinPrefix = QStringLiteral("AppLovinQualityService/");
// The one item under the AppLovin folder that the Xcode project links (and embeds); the rest of
// the folder is tooling the project must not reference.
const QString kAppLovinFramework = QStringLiteral("AppLovinQualityService/AppLovinQualityService.xcframework");
// The one prefix whose effect depends on hasGameResources.
const QString kResourcesPrefix = QStringLiteral("Resources/");

// A plain, case-sensitive prefix test; an empty list gives false.
bool startsWithAny(const QString& path, const QStringList& prefixes)
{
    for (const QString& prefix : prefixes) {
        if (path.startsWith(prefix))
            return true;
    }
    return false;
}

bool matchFrom(QStringView pattern, qsizetype pi, QStringView path, qsizetype si)
{
    while (pi < pattern.size()) {
        if (pattern[pi] == QLatin1Char('*')) {
            // One or more characters of the same folder level; try each length.
            for (qsizetype end = si + 1; end <= path.size() && path[end - 1] != QLatin1Char('/'); ++end) {
                if (matchFrom(pattern, pi + 1, path, end))
                    return true;
            }
            return false;
        }
        if (si >= path.size() || path[si] != pattern[pi])
            return false;
        ++pi;
        ++si;
    }
    return si == path.size();
}

// The nine keys of project_policy.json, in the order they are written.
const char* const kKeys[] = {
    "engine",
    "forbiddenProjectPrefixes",
    "ignoredForProjectPrefixes",
    "incrementalRoots",
    "projectOnlyPrefixes",
    "resourceFilePatterns",
    "resourceFolderPatterns",
    "sdkManagedFiles",
    "sdkManagedRoots",
};

// Every decoding failure throws DomainError with code -1 in this domain; it never returns.
[[noreturn]] void decodingError(const QString& detail)
{
    throw DomainError(QStringLiteral("TemplateProjectPolicy"), -1,
                      QStringLiteral("project_policy.json 格式错误：") + detail);
}

// A missing key, a non-array value or any non-string item throws; an empty array gives an empty
// list.
QStringList stringList(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        decodingError(QStringLiteral("缺少字符串数组 ") + key);
    QStringList list;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString())
            decodingError(QStringLiteral("字段 ") + key + QStringLiteral(" 含有非字符串项"));
        list << item.toString();
    }
    return list;
}

} // namespace

// Starts from the lists both engines share, then adds the roots and prefixes of the chosen engine.
// resourceFolderPatterns is left empty for both engines.
TemplateProjectPolicy TemplateProjectPolicy::defaultPolicy(ProjectEngine engine)
{
    TemplateProjectPolicy policy;
    policy.engine = engine;
    policy.sdkManagedRoots = {
        QStringLiteral("ZEQAllLib"),       QStringLiteral("SupportLib"),      QStringLiteral("SupportResource"),
        QStringLiteral("KOVSDKCallBack"),  QStringLiteral("Images.xcassets"), QStringLiteral("InfoPlistString"),
        QStringLiteral("ios"),             QStringLiteral("AppLovinQualityService"),
    };
    policy.sdkManagedFiles = {QStringLiteral("GameBridge.h"), QStringLiteral("GameBridge.mm"),
                              QStringLiteral("Info.plist"), QStringLiteral("App.entitlements")};
    policy.resourceFilePatterns = {QStringLiteral("ios/*.txt"), QStringLiteral("ZEQAllLib/AppAdsAllLib/*.txt"),
                                   QStringLiteral("InfoPlistString/*/InfoPlist.strings")};

    // For cocos, "Resources/" is project-only, and it is ignored as well, but only when the
    // project has game_resources.
    switch (engine) {
    case ProjectEngine::cocos:
        policy.sdkManagedRoots << QStringLiteral("CocosLibraries") << QStringLiteral("Classes");
        policy.projectOnlyPrefixes = {QStringLiteral("Resources/"), QStringLiteral("game_resources/"),
                                      QStringLiteral("CocosDecode/")};
        policy.ignoredForProjectPrefixes = {QStringLiteral("AppLovinQualityService/"), QStringLiteral("CocosLibraries/"),
                                            QStringLiteral("Resources/"), QStringLiteral("game_resources/"),
                                            QStringLiteral("CocosDecode/")};
        policy.forbiddenProjectPrefixes = {QStringLiteral("AppLovinQualityService/"), QStringLiteral("CocosLibraries/")};
        break;
    case ProjectEngine::unity:
        policy.sdkManagedRoots << QStringLiteral("UnityLibraries");
        policy.projectOnlyPrefixes = {QStringLiteral("Native/")};
        policy.incrementalRoots = {QStringLiteral("Libraries")};
        policy.ignoredForProjectPrefixes = {QStringLiteral("AppLovinQualityService/"),
                                            QStringLiteral("UnityLibraries/Libraries/external/"),
                                            QStringLiteral("UnityLibraries/Libraries/libil2cpp/")};
        // Copied after the ignored list is set, so the two lists are equal for unity.
        policy.forbiddenProjectPrefixes = policy.ignoredForProjectPrefixes;
        break;
    }
    return policy;
}

bool TemplateProjectPolicy::isProjectOnly(const QString& relativePath) const
{
    return startsWithAny(relativePath, projectOnlyPrefixes);
}

bool TemplateProjectPolicy::isIgnoredForProject(const QString& relativePath, bool hasGameResources) const
{
    // Checked before the list and regardless of engine: a tooling path under the prefix is
    // ignored, while the exact framework path is not.
    if (relativePath.startsWith(kAppLovinPrefix))
        return relativePath != kAppLovinFramework;
    for (const QString& prefix : ignoredForProjectPrefixes) {
        // Without game_resources the game's resources live in Resources/ and must be referenced.
        if (prefix == kResourcesPrefix && !hasGameResources)
            continue;
        if (relativePath.startsWith(prefix))
            return true;
    }
    return false;
}

bool TemplateProjectPolicy::isSDKManaged(const QString& relativePath, bool hasGameResources) const
{
    // An ignored path is never SDK-managed, even when its first component is an SDK-managed root.
    if (isIgnoredForProject(relativePath, hasGameResources))
        return false;
    // A view of the first component: this runs for every entry of a project walk.
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    const QStringView first = slash < 0 ? QStringView(relativePath) : QStringView(relativePath).left(slash);
    // A root matches by first component and a file matches by whole path, so the root "ios" covers
    // both "ios" and "ios/a.txt".
    return sdkManagedRoots.contains(first) || sdkManagedFiles.contains(relativePath);
}

QByteArray TemplateProjectPolicy::toJson() const
{
    // QJsonObject keeps its keys sorted, which is the order the file is specified in.
    QJsonObject object;
    // The engine is written as its raw string, which fromJson reads back through
    // projectEngineFromRawValue.
    object.insert(QStringLiteral("engine"), rawValue(engine));
    object.insert(QStringLiteral("forbiddenProjectPrefixes"), QJsonArray::fromStringList(forbiddenProjectPrefixes));
    object.insert(QStringLiteral("ignoredForProjectPrefixes"), QJsonArray::fromStringList(ignoredForProjectPrefixes));
    object.insert(QStringLiteral("incrementalRoots"), QJsonArray::fromStringList(incrementalRoots));
    object.insert(QStringLiteral("projectOnlyPrefixes"), QJsonArray::fromStringList(projectOnlyPrefixes));
    object.insert(QStringLiteral("resourceFilePatterns"), QJsonArray::fromStringList(resourceFilePatterns));
    object.insert(QStringLiteral("resourceFolderPatterns"), QJsonArray::fromStringList(resourceFolderPatterns));
    object.insert(QStringLiteral("sdkManagedFiles"), QJsonArray::fromStringList(sdkManagedFiles));
    object.insert(QStringLiteral("sdkManagedRoots"), QJsonArray::fromStringList(sdkManagedRoots));
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

TemplateProjectPolicy TemplateProjectPolicy::fromJson(const QByteArray& json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        decodingError(parseError.errorString());
    if (!document.isObject())
        decodingError(QStringLiteral("顶层不是对象"));
    const QJsonObject object = document.object();
    // All nine keys are checked before any value, so a missing key is reported by name before any
    // type error.
    for (const char* key : kKeys) {
        if (!object.contains(QLatin1String(key)))
            decodingError(QStringLiteral("缺少字段 ") + QLatin1String(key));
    }
    const QJsonValue engineValue = object.value(QStringLiteral("engine"));
    const std::optional<ProjectEngine> engine = projectEngineFromRawValue(engineValue.toString());
    // A non-string engine value is rejected by the isString test, whatever the conversion
    // returned.
    if (!engineValue.isString() || !engine)
        decodingError(QStringLiteral("未知的 engine"));

    TemplateProjectPolicy policy;
    policy.engine = *engine;
    policy.forbiddenProjectPrefixes = stringList(object, QStringLiteral("forbiddenProjectPrefixes"));
    policy.ignoredForProjectPrefixes = stringList(object, QStringLiteral("ignoredForProjectPrefixes"));
    policy.incrementalRoots = stringList(object, QStringLiteral("incrementalRoots"));
    policy.projectOnlyPrefixes = stringList(object, QStringLiteral("projectOnlyPrefixes"));
    policy.resourceFilePatterns = stringList(object, QStringLiteral("resourceFilePatterns"));
    policy.resourceFolderPatterns = stringList(object, QStringLiteral("resourceFolderPatterns"));
    policy.sdkManagedFiles = stringList(object, QStringLiteral("sdkManagedFiles"));
    policy.sdkManagedRoots = stringList(object, QStringLiteral("sdkManagedRoots"));
    return policy;
}

// Starts the recursive match at the beginning of both strings.
bool matchesPathPattern(const QString& path, const QString& pattern)
{
    return matchFrom(pattern, 0, path, 0);
}

// "a/b/c" gives "a", "a" gives "a", and "/a" gives an empty string.
QString firstPathComponent(const QString& relativePath)
{
    const qsizetype slash = relativePath.indexOf(QLatin1Char('/'));
    return slash < 0 ? relativePath : relativePath.left(slash);
}

} // namespace corvane
