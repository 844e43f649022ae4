/*
 * Reads a project folder once into a Project value. ProjectReader::read lists the root into
 * markers, derives the engine from the engine signs and the platform from the engine and the root
 * manifest, then reads the Cocos target, the iOS engine version, the Gradle facts, the structure
 * findings, the summary and all four identifiers, keeping each identifier's error in a
 * ReadOutcome. The structure findings read markers, platform and engine version, so they must come
 * after them. Unity versions come from data files, fixed headers and a descriptor walk of Native;
 * Cocos versions from version headers, settings and labelled mentions.
 */
#include "project/Project.h"

#include "project/AndroidManifestFacts.h"
#include "project/ProjectFiles.h"
#include "project/SDKTemplateUpdateError.h"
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

namespace {

// Candidate files under Native larger than this are not read by the walk: il2cpp output holds
// huge generated sources that never carry the version.
constexpr qint64 kMaxNativeCandidateBytes = 1024 * 1024;

// The patterns are fixed and valid; an invalid one would simply match nothing. One instance
// per thread, since the check may run on several threads at once.
std::optional<QString> firstCapture(const QRegularExpression& pattern, const QString& text, int group)
{
    // Group 0 is the whole match, which the bare version-number pattern uses.
    if (!pattern.isValid())
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(group);
}

const QRegularExpression& cocosVersionNumberPattern()
{
    // Takes the first 2.x or 3.x version with its suffix: in "Cocos 3.8.2-beta" it captures
    // "3.8.2-beta". A digit glued to a letter in front, as in "v3.8.2", has no word boundary and
    // does not match.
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
    // A case-insensitive label, up to 80 non-digit characters, then the version: `"version":
    // "3.8.1"` gives 3.8.1.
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
    // A name holding UnityVersion anywhere is read whatever its extension; otherwise the part
    // after the last dot must have one to three characters and, lowered, be one of the listed
    // ones: "Config.MM" passes, while "a.cpp.bak" and "Makefile" do not.
    if (std::strstr(fileName, "UnityVersion"))
        return true;
    const char* dot = std::strrchr(fileName, '.');
    if (!dot)
        return false;
    // Four zeroed bytes hold up to three characters and keep the copy terminated for strcmp.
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
    // On success the DIR takes over folderFd and closedir releases it; on failure the descriptor
    // is closed here, so every path closes the one it was given.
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
        // Some file systems report no type in the entry; fstatat without following links decides,
        // and anything that is neither a folder nor a regular file is treated as a link and
        // skipped.
        if (type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            // The root is depth 0, so folders 64 levels down are still listed but their subfolders
            // are not opened.
            if (depth >= kMaxWalkDepth)
                continue;
            // O_NOFOLLOW makes a link that slipped past the type test fail to open rather than be
            // entered.
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                continue;
            if (std::optional<QString> version = walkForUnityVersion(child, depth + 1))
                return version;
        } else if (type == DT_REG && isNativeCandidate(name)) {
            // Only candidate names are read, each up to kMaxNativeCandidateBytes; the first
            // version in readdir's order, which depends on the file system, wins.
            if (std::optional<QString> version = unityVersionInFileAt(fd, name, kMaxNativeCandidateBytes))
                return version;
        }
    }
    return std::nullopt;
}

std::optional<QString> walkNativeForUnityVersion(const QString& nativePath)
{
    // Native itself is opened without O_NOFOLLOW, so a link named Native is followed; only entries
    // inside it are not.
    const int fd = ::open(QFile::encodeName(nativePath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;  // a walk that cannot start finds nothing
    return walkForUnityVersion(fd, 0);
}

} // namespace

std::optional<QString> ProjectStructureCheck::normalizeCocosVersion(const QString& raw)
{
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Text without a recognisable number is kept as given, trimmed: " custom " gives "custom";
    // only blank input gives nothing.
    if (std::optional<QString> number = firstCapture(cocosVersionNumberPattern(), trimmed, 0))
        return number;
    return trimmed;
}

std::optional<QString> ProjectReader::detectUnityVersion(const QString& root)
{
    const QString native = join(root, QStringLiteral("Native"));
    // Without a Native folder nothing is read, not even the fixed headers.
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

std::optional<QString> ProjectReader::detectCocosVersion(const QString& root)
{
    // 1. The engine's own version header (Cocos Creator 3 native sources).
    if (const std::optional<QString> text = readText(join(root, QStringLiteral("CocosLibraries/native/cocos/cocos-version.h")))) {
        // Only a quoted COCOS_VERSION_STRING counts; its text is normalised, so "3.8.2" and "Cocos
        // 3.8.2" both give 3.8.2.
        if (const std::optional<QString> raw = firstCapture(cocosVersionHeaderPattern(), *text, 1)) {
            if (std::optional<QString> version = ProjectStructureCheck::normalizeCocosVersion(*raw))
                return version;
        }
    }

    // 2. The exported settings of the game.
    if (const std::optional<QString> text = readText(join(root, QStringLiteral("Resources/src/settings.json")))) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
        // A settings file that parses and has a string CocosEngine normally answers here; the text
        // search below covers files that are not valid JSON or hold no such string.
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            const QJsonValue value = document.object().value(QStringLiteral("CocosEngine"));
            if (value.isString()) {
                if (std::optional<QString> version = ProjectStructureCheck::normalizeCocosVersion(value.toString()))
                    return version;
            }
        }
        if (const std::optional<QString> raw = firstCapture(cocosSettingsPattern(), *text, 1)) {
            if (std::optional<QString> version = ProjectStructureCheck::normalizeCocosVersion(*raw))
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
        // In each file a labelled version is preferred over a bare one; the first file with either
        // wins, so a number in project.json hides everything in the engine headers.
        if (std::optional<QString> version = firstCapture(cocosLabelledVersionPattern(), *text, 1))
            return version;
        if (std::optional<QString> version = firstCapture(cocosVersionNumberPattern(), *text, 0))
            return version;
    }
    return std::nullopt;
}

namespace {

// The local Unity version: the two data files first, then the headers under Native.
std::optional<ProjectEngineVersion> unityEngineVersion(const QString& root)
{
    // The data files are read first, so a version there wins over any header under Native, and the
    // source records which one answered.
    for (const QLatin1String relative : {QLatin1String("Data/globalgamemanagers"),
                                         QLatin1String("Data/globalgamemanagers.assets")}) {
        if (std::optional<QString> version = unityVersionInFile(join(root, relative)))
            return ProjectEngineVersion{*version, EngineVersionSource::unityDataFile};
    }
    // Nothing anywhere leaves the Unity project without an engine version, which the structure
    // check shows as a warning line, not as an issue.
    if (std::optional<QString> version = ProjectReader::detectUnityVersion(root))
        return ProjectEngineVersion{*version, EngineVersionSource::unityNative};
    return std::nullopt;
}

ProjectEngineVersion cocosEngineVersion(const QString& root, CocosEngineVersion generation)
{
    if (std::optional<QString> version = ProjectReader::detectCocosVersion(root))
        return ProjectEngineVersion{*version, EngineVersionSource::cocosVersionFile};
    // Never empty: with no version found, the generation's text (3.x.x or 2.x.x) is used, so every
    // Cocos iOS project has an engine version.
    return ProjectEngineVersion{rawValue(generation), EngineVersionSource::cocosGeneration};
}

ProjectMarkers readMarkers(const QString& root)
{
    ProjectMarkers markers;
    const QDir dir(root);
    // When the root is not a folder the listing is skipped and xcodeprojNames stays empty; the
    // existence tests below then find nothing under it.
    if (dir.exists()) {
        // Hidden and special entries count too; a failing listing simply yields nothing.
        const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            // suffix() is what follows the last dot, so "Game.xcodeproj" and "a.b.xcodeproj"
            // count, while "Game.xcodeproj.bak" does not.
            if (QFileInfo(name).suffix() == QLatin1String("xcodeproj"))
                markers.xcodeprojNames.append(name);
        }
    }
    markers.zeqAllLib = exists(join(root, QStringLiteral("ZEQAllLib")));
    markers.androidManifest = exists(join(root, QStringLiteral("AndroidManifest.xml")));
    markers.androidCoreLibrary = exists(join(root, QStringLiteral("libs/SDK-release.aar")));
    markers.classes = exists(join(root, QStringLiteral("Classes")));
    markers.cocosLibraries = exists(join(root, QStringLiteral("CocosLibraries")));
    markers.unityLibraries = exists(join(root, QStringLiteral("UnityLibraries")));
    markers.native = exists(join(root, QStringLiteral("Native")));
    markers.data = exists(join(root, QStringLiteral("Data")));
    markers.gameCpp = exists(join(root, QStringLiteral("Classes/Game.cpp")));
    markers.appDelegateMm = exists(join(root, QStringLiteral("Classes/AppDelegate.mm")));
    markers.appDelegateCpp = exists(join(root, QStringLiteral("Classes/AppDelegate.cpp")));
    return markers;
}

// Cocos signs without Unity signs make a Cocos project, and the reverse a Unity one; both or
// neither leave the engine open.
std::optional<ProjectEngine> engineFrom(const ProjectMarkers& markers)
{
    // Example: Classes with no Native, Data or UnityLibraries gives cocos; Classes together with
    // Data gives none.
    const bool cocosSign = markers.classes || markers.cocosLibraries;
    const bool unitySign = markers.unityLibraries || markers.native || markers.data;
    if (cocosSign && !unitySign)
        return ProjectEngine::cocos;
    if (unitySign && !cocosSign)
        return ProjectEngine::unity;
    return std::nullopt;
}

// An engine together with a root manifest, or neither, gives no platform, which the structure
// check reports as ambiguous or unknown. Signs of both engines with a manifest give Android, since
// the engine is then open.
std::optional<TemplateProjectPlatform> platformFrom(std::optional<ProjectEngine> engine, bool manifest)
{
    if (engine && !manifest)
        return TemplateProjectPlatform::ios(*engine);
    if (!engine && manifest)
        return TemplateProjectPlatform::android();
    return std::nullopt;
}

GradleProjectFacts readGradle(const QString& root)
{
    GradleProjectFacts gradle;
    const QFileInfo gradlew(join(root, QStringLiteral("gradlew")));
    // Ready needs an existing, executable regular file; anything else named gradlew, a folder
    // included, is notExecutable.
    if (gradlew.exists() && gradlew.isFile() && gradlew.isExecutable())
        gradle.gradlew = GradleProjectFacts::Wrapper::ready;
    else if (gradlew.exists())
        gradle.gradlew = GradleProjectFacts::Wrapper::notExecutable;
    gradle.rootBuildFile = exists(join(root, QStringLiteral("build.gradle"))) || exists(join(root, QStringLiteral("build.gradle.kts")));
    gradle.appBuildFile =
        exists(join(root, QStringLiteral("app/build.gradle"))) || exists(join(root, QStringLiteral("app/build.gradle.kts")));
    gradle.manifestPath = findAndroidManifest(root);
    // Versions are kept only when the found manifest has both, and then both fields are set
    // together.
    if (gradle.manifestPath) {
        if (const auto versions = readManifestVersions(*gradle.manifestPath)) {
            gradle.versionCode = versions->first;
            gradle.versionName = versions->second;
        }
    }
    return gradle;
}

template <typename Read>
ReadOutcome<QString> outcomeOf(Read read)
{
    // Catches every exception type, so no reading escapes read(); get() rethrows the same
    // exception later.
    try {
        return ReadOutcome<QString>::success(read());
    } catch (...) {
        return ReadOutcome<QString>::failure(std::current_exception());
    }
}

// The check lines and issues, in the order the pages show them.
ProjectStructureCheckResult structureFindings(const Project& project)
{
    using Issue = ProjectStructureCheckResult::Issue;
    const ProjectMarkers& markers = project.markers;

    ProjectStructureCheckResult result;
    auto add = [&result](const QString& line) { result.messages.append(line); };

    // Android, then iOS, then no platform: with no platform the type is unknown when the root
    // lacks a manifest or any engine sign, and ambiguous otherwise.
    if (project.platform && project.platform->isAndroid()) {
        add(QStringLiteral("✅ 已识别工程类型：Android"));
        if (markers.androidManifest) {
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
    } else if (project.platform && project.platform->isIOS()) {
        const ProjectEngine iosEngine = *project.platform->engine();
        add(QStringLiteral("✅ 已识别工程类型：iOS"));
        if (markers.hasXcodeProject()) {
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
            if (project.engineVersion)
                add(QStringLiteral("✅ 已检测到 Unity 引擎版本：") + project.engineVersion->version);
            else
                add(QStringLiteral("⚠️ 未检测到具体 Unity 引擎版本"));
        } else {
            // No test is needed: cocosEngineVersion always returns a version, so a Cocos iOS
            // project always has one here.
            add(QStringLiteral("✅ 已检测到 Cocos 引擎版本：") + project.engineVersion->version);
        }
        // A missing iOS marker also gives notRootDirectory, so such a project carries at least two
        // issues.
        if (!(markers.hasXcodeProject() && markers.zeqAllLib)) {
            add(QStringLiteral("⛔ 请确认选择的是「模板工程根目录」"));
            result.issues.append(Issue::notRootDirectory);
        }
    } else if (!markers.androidManifest || !markers.anyEngineSign()) {
        add(QStringLiteral("❌ 未识别出工程类型（缺少 AndroidManifest.xml 或 iOS 特征）"));
        result.issues.append(Issue::unknownProjectType);
    } else {
        add(QStringLiteral("❌ 同时检测到 Android / iOS 工程特征，无法判断工程类型"));
        result.issues.append(Issue::ambiguousProjectType);
    }

    // Valid exactly when no issue was added; lines alone, warnings included, do not affect it.
    result.isValid = result.issues.isEmpty();
    result.platform = project.platform;
    result.engine = project.engine;
    return result;
}

} // namespace

CocosDecryptionTarget ProjectReader::readCocosDecryptionTarget(const QString& root)
{
    CocosDecryptionTarget target;
    target.gameResources = locateGameResources(root);
    // False only when neither game_resources folder was found and the root's path was returned.
    target.gameResourcesExists = exists(target.gameResources);
    target.generation = detectCocosEngineVersion(root);
    return target;
}

Project ProjectReader::read(const QString& root)
{
    Project project;
    project.root = root;
    project.rootIsDirectory = projectfiles::isDirectory(root);
    project.markers = readMarkers(root);
    project.engine = engineFrom(project.markers);
    project.platform = platformFrom(project.engine, project.markers.androidManifest);
    // Read before the engine version, whose Cocos fallback uses this target's generation.
    project.cocos = readCocosDecryptionTarget(root);
    if (project.platform && project.platform->isIOS()) {
        if (project.platform->engine() == ProjectEngine::unity)
            project.engineVersion = unityEngineVersion(root);
        else
            project.engineVersion = cocosEngineVersion(root, project.cocos.generation);
    }
    project.gradle = readGradle(root);
    project.structure = structureFindings(project);
    project.summary = ProjectIdentityReader::readProjectSummary(root);

    // Both ways of storing the identity are read whatever the platform: the Android export reads
    // the manifest of any Gradle project, and a failed reading is only reported where it is used.
    project.m_iosGameId = outcomeOf([&] { return ProjectIdentityReader::readUMENGKey(root); });
    project.m_iosBuildId = outcomeOf([&] { return ProjectIdentityReader::readDLBuildID(root); });
    project.m_androidGameId =
        outcomeOf([&] { return ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("UMENG_APPKEY"), root); });
    project.m_androidBuildId =
        outcomeOf([&] { return ProjectIdentityReader::readAndroidManifestMetaData(QStringLiteral("DL_Build_ID"), root); });
    return project;
}

std::optional<QString> Project::xcodeprojPath() const
{
    if (markers.xcodeprojNames.isEmpty())
        return std::nullopt;
    // The first in name order, joined to the root as it was given.
    return join(root, markers.xcodeprojNames.first());
}

QString Project::kindText() const
{
    const TemplateProjectPlatform& recognised = requirePlatform();
    if (recognised.isAndroid())
        return QStringLiteral("Android");
    // An iOS platform without an engine is logged as Cocos.
    return QStringLiteral("iOS - ") + rawValue(recognised.engine().value_or(ProjectEngine::cocos));
}

const TemplateProjectPlatform& Project::requirePlatform() const
{
    if (!platform)
        throw SDKTemplateUpdateError::unknownProjectType(root);
    return *platform;
}

ProjectIdentity Project::identity() const
{
    // A braced list evaluates left to right, so a failed game id is thrown before the build id is
    // asked for.
    if (requirePlatform().isIOS())
        return ProjectIdentity{m_iosGameId.get(), m_iosBuildId.get()};
    return androidIdentity();
}

ProjectIdentity Project::androidIdentity() const
{
    // Needs no platform, so it works for any folder; each get() rethrows that field's reading
    // error.
    return ProjectIdentity{m_androidGameId.get(), m_androidBuildId.get()};
}

} // namespace corvane
