#include "project/ProjectStructureCheck.h"

#include "project/CocosDetection.h"
#include "project/ProjectFiles.h"
#include "project/UnityVersionScanner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

#include <cctype>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

using projectfiles::exists;
using projectfiles::join;

QString rawValue(ProjectEngine engine)
{
    return engine == ProjectEngine::cocos ? QStringLiteral("Cocos") : QStringLiteral("Unity");
}

std::optional<ProjectEngine> projectEngineFromRawValue(const QString& raw)
{
    if (raw == QLatin1String("Cocos"))
        return ProjectEngine::cocos;
    if (raw == QLatin1String("Unity"))
        return ProjectEngine::unity;
    return std::nullopt;
}

QString TemplateProjectPlatform::displayName() const
{
    return m_kind == Kind::ios ? QStringLiteral("iOS") : QStringLiteral("Android");
}

QString issueName(ProjectStructureCheckResult::Issue issue)
{
    using Issue = ProjectStructureCheckResult::Issue;
    switch (issue) {
    case Issue::missingXcodeproj: return QStringLiteral("missingXcodeproj");
    case Issue::missingZEQAllLib: return QStringLiteral("missingZEQAllLib");
    case Issue::missingAndroidManifest: return QStringLiteral("missingAndroidManifest");
    case Issue::missingAndroidCoreLibrary: return QStringLiteral("missingAndroidCoreLibrary");
    case Issue::notRootDirectory: return QStringLiteral("notRootDirectory");
    case Issue::missingClasses: return QStringLiteral("missingClasses");
    case Issue::missingCocosEntry: return QStringLiteral("missingCocosEntry");
    case Issue::missingGameResources: return QStringLiteral("missingGameResources");
    case Issue::unknownProjectType: return QStringLiteral("unknownProjectType");
    case Issue::ambiguousProjectType: return QStringLiteral("ambiguousProjectType");
    }
    return QString();
}

namespace {

// Candidate files under Native larger than this are not read by the walk: il2cpp output holds
// huge generated sources that never carry the version.
constexpr qint64 kMaxNativeCandidateBytes = 1024 * 1024;

// The patterns are fixed and valid; an invalid one would simply match nothing. One instance
// per thread, since the check may run on several threads at once.
std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text, int group)
{
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(group);
}

const QRegularExpression& cocosVersionNumberPattern()
{
    static thread_local const QRegularExpression pattern(QStringLiteral(R"re(\b[23]\.\d+\.\d+(?:[-._A-Za-z0-9]*)?\b)re"));
    return pattern;
}

const QRegularExpression& cocosVersionHeaderPattern()
{
    static thread_local const QRegularExpression pattern(QStringLiteral(R"re(\bCOCOS_VERSION_STRING\s+["']([^"']+)["'])re"));
    return pattern;
}

const QRegularExpression& cocosSettingsPattern()
{
    static thread_local const QRegularExpression pattern(QStringLiteral(R"re("CocosEngine"\s*:\s*"([^"]+)")re"));
    return pattern;
}

const QRegularExpression& cocosLabelledVersionPattern()
{
    static thread_local const QRegularExpression pattern(QStringLiteral(
        R"re((?i)(?:cocos(?:\s*creator|2d)?|engine|version|CC_VERSION)[^0-9]{0,80}([23]\.\d+\.\d+(?:[-._A-Za-z0-9]*)?))re"));
    return pattern;
}

// The UTF-8 text of a small regular file, or nothing when it cannot be read or is no UTF-8.
std::optional<QString> readText(const QString& path)
{
    const std::optional<QByteArray> bytes = projectfiles::readRegularFile(path);
    if (!bytes)
        return std::nullopt;
    return projectfiles::decodeUtf8(*bytes);
}

bool isNativeCandidate(const char* fileName)
{
    if (std::strstr(fileName, "UnityVersion"))
        return true;
    const char* dot = std::strrchr(fileName, '.');
    if (!dot)
        return false;
    char extension[4] = {};
    const size_t length = std::strlen(dot + 1);
    if (length == 0 || length > 3)
        return false;
    for (size_t i = 0; i < length; ++i)
        extension[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(dot[1 + i])));
    for (const char* candidate : {"h", "hpp", "m", "mm", "c", "cpp", "txt"}) {
        if (std::strcmp(extension, candidate) == 0)
            return true;
    }
    return false;
}

// Each level of the walk holds one open folder. Unity exports nest about a dozen levels; the cap
// keeps a hostile tree from using up the process's descriptors (other threads need some too).
constexpr int kMaxWalkDepth = 64;

// Depth-first walk of the folder open at `folderFd` (the walk owns and closes it); returns the
// first version found. Works on descriptors (openat, d_type) because a Unity export holds tens of
// thousands of files and resolving full paths again for each would dominate the time. Hidden
// entries are skipped; symbolic links are neither entered nor read, so a link loop cannot trap
// the walk; a folder that cannot be opened or read is passed over.
std::optional<QString> walkForUnityVersion(int folderFd, int depth)
{
    DIR* folder = ::fdopendir(folderFd);
    if (!folder) {
        ::close(folderFd);
        return std::nullopt;
    }
    const struct FolderCloser {
        DIR* folder;
        ~FolderCloser() { ::closedir(folder); }
    } closer{folder};
    const int fd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue;  // hidden entries, "." and ".."
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (depth >= kMaxWalkDepth)
                continue;
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            if (std::optional<QString> version = walkForUnityVersion(child, depth + 1))
                return version;
        } else if (type == DT_REG && isNativeCandidate(name)) {
            if (std::optional<QString> version = unityVersionInFileAt(fd, name, kMaxNativeCandidateBytes))
                return version;
        }
    }
    return std::nullopt;
}

std::optional<QString> walkNativeForUnityVersion(const QString& nativePath)
{
    const int fd = ::open(QFile::encodeName(nativePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;  // a walk that cannot start finds nothing
    return walkForUnityVersion(fd, 0);
}

// The version line of the Unity engine, `Data` files first.
std::optional<QString> unityVersionForCheck(const QString& root)
{
    for (const QLatin1String relative : {QLatin1String("Data/globalgamemanagers"),
                                         QLatin1String("Data/globalgamemanagers.assets")}) {
        if (std::optional<QString> version = unityVersionInFile(join(root, relative)))
            return version;
    }
    return ProjectStructureCheck::detectUnityVersion(root);
}

struct Markers {
    bool xcodeproj = false;
    bool zeqAllLib = false;
    bool manifest = false;
    bool androidCoreLibrary = false;
    bool anyEngineSign = false;
};

} // namespace

bool ProjectStructureCheck::hasXcodeProject(const QString& root)
{
    const QDir dir(root);
    if (!dir.exists())
        return false;
    // Hidden and special entries count too; a failing listing simply yields nothing.
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (QFileInfo(name).suffix() == QLatin1String("xcodeproj"))
            return true;
    }
    return false;
}

std::optional<ProjectEngine> ProjectStructureCheck::detectEngine(const QString& root)
{
    const bool cocosSign = exists(join(root, QStringLiteral("Classes"))) || exists(join(root, QStringLiteral("CocosLibraries")));
    const bool unitySign = exists(join(root, QStringLiteral("UnityLibraries"))) || exists(join(root, QStringLiteral("Native")))
        || exists(join(root, QStringLiteral("Data")));
    if (cocosSign && !unitySign)
        return ProjectEngine::cocos;
    if (unitySign && !cocosSign)
        return ProjectEngine::unity;
    return std::nullopt;
}

namespace {

std::optional<TemplateProjectPlatform> platformFrom(std::optional<ProjectEngine> engine, bool manifest)
{
    if (engine && !manifest)
        return TemplateProjectPlatform::ios(*engine);
    if (!engine && manifest)
        return TemplateProjectPlatform::android();
    return std::nullopt;
}

} // namespace

std::optional<TemplateProjectPlatform> ProjectStructureCheck::detectPlatform(const QString& root)
{
    return platformFrom(detectEngine(root), exists(join(root, QStringLiteral("AndroidManifest.xml"))));
}

std::optional<QString> ProjectStructureCheck::detectUnityVersion(const QString& root)
{
    const QString native = join(root, QStringLiteral("Native"));
    if (!projectfiles::isDirectory(native))
        return std::nullopt;
    // These are read whatever their size: they are the places Unity writes the version to.
    for (const QLatin1String relative : {QLatin1String("Native/UnityVersion.h"),
                                         QLatin1String("Native/Classes/Unity/UnityVersion.h"),
                                         QLatin1String("Native/Classes/Unity/UnityPrefix.h")}) {
        if (std::optional<QString> version = unityVersionInFile(join(root, relative)))
            return version;
    }
    return walkNativeForUnityVersion(native);
}

std::optional<QString> ProjectStructureCheck::normalizeCocosVersion(const QString& raw)
{
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (std::optional<QString> number = firstCapture(cocosVersionNumberPattern(), trimmed, 0))
        return number;
    return trimmed;
}

std::optional<QString> ProjectStructureCheck::detectCocosVersion(const QString& root)
{
    // 1. The engine's own version header (Cocos Creator 3 native sources).
    if (const std::optional<QString> text = readText(join(root, QStringLiteral("CocosLibraries/native/cocos/cocos-version.h")))) {
        if (const std::optional<QString> raw = firstCapture(cocosVersionHeaderPattern(), *text, 1)) {
            if (std::optional<QString> version = normalizeCocosVersion(*raw))
                return version;
        }
    }

    // 2. The exported settings of the game.
    if (const std::optional<QString> text = readText(join(root, QStringLiteral("Resources/src/settings.json")))) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonValue value = document.object().value(QStringLiteral("CocosEngine"));
            if (value.isString()) {
                if (std::optional<QString> version = normalizeCocosVersion(value.toString()))
                    return version;
            }
        }
        if (const std::optional<QString> raw = firstCapture(cocosSettingsPattern(), *text, 1)) {
            if (std::optional<QString> version = normalizeCocosVersion(*raw))
                return version;
        }
    }

    // 3. Project descriptions and engine sources that mention the version next to a label.
    static const QStringList sources{
        QStringLiteral("cocos-project-template.json"),
        QStringLiteral("project.json"),
        QStringLiteral("Classes/Game.cpp"),
        QStringLiteral("Classes/AppDelegate.cpp"),
        QStringLiteral("Classes/AppDelegate.mm"),
        QStringLiteral("CocosLibraries/cocos2d/cocos/base/ccConfig.h"),
        QStringLiteral("CocosLibraries/cocos2d/cocos/base/CCConfig.h"),
        QStringLiteral("CocosLibraries/cocos2d/cocos/platform/CCPlatformConfig.h"),
    };
    for (const QString& relative : sources) {
        const std::optional<QString> text = readText(join(root, relative));
        if (!text)
            continue;
        if (std::optional<QString> version = firstCapture(cocosLabelledVersionPattern(), *text, 1))
            return version;
        if (std::optional<QString> version = firstCapture(cocosVersionNumberPattern(), *text, 0))
            return version;
    }
    return std::nullopt;
}

ProjectStructureCheckResult ProjectStructureCheck::check(const QString& root)
{
    using Issue = ProjectStructureCheckResult::Issue;

    Markers markers;
    markers.xcodeproj = hasXcodeProject(root);
    markers.zeqAllLib = exists(join(root, QStringLiteral("ZEQAllLib")));
    markers.manifest = exists(join(root, QStringLiteral("AndroidManifest.xml")));
    markers.androidCoreLibrary = exists(join(root, QStringLiteral("libs/SDK-release.aar")));
    for (const QLatin1String sign : {QLatin1String("Classes"), QLatin1String("CocosLibraries"),
                                     QLatin1String("UnityLibraries"), QLatin1String("Native"), QLatin1String("Data")}) {
        markers.anyEngineSign = markers.anyEngineSign || exists(join(root, sign));
    }
    const std::optional<ProjectEngine> engine = detectEngine(root);
    const std::optional<TemplateProjectPlatform> platform = platformFrom(engine, markers.manifest);

    ProjectStructureCheckResult result;
    auto add = [&result](const QString& line) { result.messages.append(line); };

    if (platform && platform->isAndroid()) {
        add(QStringLiteral("✅ 已识别工程类型：Android"));
        if (markers.manifest) {
            add(QStringLiteral("✅ 已检测到 AndroidManifest.xml"));
        } else {
            add(QStringLiteral("❌ 未检测到 AndroidManifest.xml"));
            result.issues.append(Issue::missingAndroidManifest);
        }
        if (markers.androidCoreLibrary) {
            add(QStringLiteral("✅ 已检测到 SDK 核心组件"));
        } else {
            add(QStringLiteral("❌ 缺少 Android 核心组件，请确认使用的是工程模板"));
            result.issues.append(Issue::missingAndroidCoreLibrary);
        }
    } else if (platform && platform->isIOS()) {
        const ProjectEngine iosEngine = *platform->engine();
        add(QStringLiteral("✅ 已识别工程类型：iOS"));
        if (markers.xcodeproj) {
            add(QStringLiteral("✅ 已检测到 Xcode 工程文件（.xcodeproj）"));
        } else {
            add(QStringLiteral("❌ 缺少 Xcode 工程文件（.xcodeproj）"));
            result.issues.append(Issue::missingXcodeproj);
        }
        if (markers.zeqAllLib) {
            add(QStringLiteral("✅ 已检测到 SDK 核心组件"));
        } else {
            add(QStringLiteral("❌ 缺少 SDK 核心组件，请确认使用的是工程模板"));
            result.issues.append(Issue::missingZEQAllLib);
        }
        add(QStringLiteral("✅ 已识别引擎类型：") + rawValue(iosEngine));
        if (iosEngine == ProjectEngine::unity) {
            if (const std::optional<QString> version = unityVersionForCheck(root))
                add(QStringLiteral("✅ 已检测到 Unity 引擎版本：") + *version);
            else
                add(QStringLiteral("⚠️ 未检测到具体 Unity 引擎版本"));
        } else {
            const QString version = detectCocosVersion(root).value_or(rawValue(detectCocosEngineVersion(root)));
            add(QStringLiteral("✅ 已检测到 Cocos 引擎版本：") + version);
        }
        if (!(markers.xcodeproj && markers.zeqAllLib)) {
            add(QStringLiteral("⛔ 请确认选择的是「模板工程根目录」"));
            result.issues.append(Issue::notRootDirectory);
        }
    } else if (!markers.manifest || !markers.anyEngineSign) {
        add(QStringLiteral("❌ 未识别出工程类型（缺少 AndroidManifest.xml 或 iOS 特征）"));
        result.issues.append(Issue::unknownProjectType);
    } else {
        add(QStringLiteral("❌ 同时检测到 Android / iOS 工程特征，无法判断工程类型"));
        result.issues.append(Issue::ambiguousProjectType);
    }

    result.isValid = result.issues.isEmpty();
    result.platform = platform;
    result.engine = engine;
    return result;
}

} // namespace corvane
