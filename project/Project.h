#pragma once

#include "project/CocosDetection.h"
#include "project/ProjectIdentity.h"
#include "project/ProjectStructureCheck.h"
#include "project/ProjectSummary.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

namespace corvane {

// A value read from a file that may have failed: either the value or the error the reading
// threw. The error is thrown again, unchanged, where the value is asked for, so a job reports it
// at the step where it always has.
template <typename T>
class ReadOutcome {
public:
    ReadOutcome() = default;
    static ReadOutcome success(T value)
    {
        ReadOutcome outcome;
        outcome.m_value = std::move(value);
        return outcome;
    }
    static ReadOutcome failure(std::exception_ptr error)
    {
        ReadOutcome outcome;
        outcome.m_error = std::move(error);
        return outcome;
    }

    bool hasValue() const { return m_value.has_value(); }
    // The value, or the reading's error thrown again.
    const T& get() const
    {
        if (!m_value)
            std::rethrow_exception(m_error);
        return *m_value;
    }
    // The value, or nothing when the reading failed.
    std::optional<T> value() const { return m_value; }

private:
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

// Where the local engine version of an iOS project came from.
enum class EngineVersionSource {
    unityDataFile,     // Data/globalgamemanagers or Data/globalgamemanagers.assets
    unityNative,       // a header under Native (the fixed paths, then the walk)
    cocosVersionFile,  // the engine's version header, the game's settings or a project description
    cocosGeneration,   // no version anywhere: "3.x.x" or "2.x.x" from the engine's entry files
};

struct ProjectEngineVersion {
    QString version;
    EngineVersionSource source;

    bool operator==(const ProjectEngineVersion&) const = default;
};

// What lies directly in the root (a marker exists when a file or a folder of that name does).
struct ProjectMarkers {
    QStringList xcodeprojNames;  // entries whose extension is exactly "xcodeproj", in name order
    bool zeqAllLib = false;
    bool androidManifest = false;     // AndroidManifest.xml at the root
    bool androidCoreLibrary = false;  // libs/SDK-release.aar
    bool classes = false;
    bool cocosLibraries = false;
    bool unityLibraries = false;
    bool native = false;
    bool data = false;
    // Cocos entry files, which decide the engine generation and what the import can work with.
    bool gameCpp = false;         // Classes/Game.cpp
    bool appDelegateMm = false;   // Classes/AppDelegate.mm
    bool appDelegateCpp = false;  // Classes/AppDelegate.cpp

    bool hasXcodeProject() const { return !xcodeprojNames.isEmpty(); }
    bool anyEngineSign() const { return classes || cocosLibraries || unityLibraries || native || data; }

    bool operator==(const ProjectMarkers&) const = default;
};

// Where the Cocos decryption works: the game's encrypted resources and the engine generation.
struct CocosDecryptionTarget {
    // game_resources at the root, else inside Resources, else the root's (missing) game_resources.
    QString gameResources;
    bool gameResourcesExists = false;
    CocosEngineVersion generation = CocosEngineVersion::v3x;

    bool operator==(const CocosDecryptionTarget&) const = default;
};

// The Gradle side of a project (read for every folder: the Android export builds any Gradle
// project, recognised as a template or not).
struct GradleProjectFacts {
    enum class Wrapper { missing, notExecutable, ready };
    Wrapper gradlew = Wrapper::missing;
    bool rootBuildFile = false;  // build.gradle or build.gradle.kts at the root
    bool appBuildFile = false;   // the same in app/
    // The first of AndroidManifest.xml, app/src/main/AndroidManifest.xml, src/main/AndroidManifest.xml.
    std::optional<QString> manifestPath;
    // android:versionCode and android:versionName of that manifest, when it has both.
    std::optional<QString> versionCode;
    std::optional<QString> versionName;

    bool operator==(const GradleProjectFacts&) const = default;
};

// One reading of a project folder: everything the pages and jobs need to know about it, taken in
// one pass by ProjectReader. A plain value: it never looks at the folder again, so every step of a
// job sees the same project even while the folder changes under it.
class Project {
public:
    QString root;  // as it was given
    bool rootIsDirectory = false;
    ProjectMarkers markers;
    // Recognition: the engine from the engine signs, the platform from the engine and the manifest.
    std::optional<ProjectEngine> engine;
    std::optional<TemplateProjectPlatform> platform;
    // iOS only; a Unity project whose version is nowhere to be found has none.
    std::optional<ProjectEngineVersion> engineVersion;
    CocosDecryptionTarget cocos;
    GradleProjectFacts gradle;
    // The structure check's lines and issues, as the SDK update and ad configuration pages show them.
    ProjectStructureCheckResult structure;
    // Best effort, for analytics (never fails).
    ProjectSummary summary;

    // The first .xcodeproj in the root (full path), if any.
    std::optional<QString> xcodeprojPath() const;
    // The app's bundle identifier (iOS) or package (Android) as the summary found it; empty when none.
    const QString& bundleIdentifier() const { return summary.bundleId; }
    // "iOS - Cocos", "iOS - Unity" or "Android", as the jobs log it; requires a platform.
    QString kindText() const;

    // The platform, or SDKTemplateUpdateError::unknownProjectType carrying the root.
    const TemplateProjectPlatform& requirePlatform() const;
    // Both identifiers, read the way the platform stores them; throws unknownProjectType without a
    // platform, else the reading's first error (the game id's before the build id's).
    ProjectIdentity identity() const;
    // The identity read the Android way whatever was recognised (the Android export refreshes the
    // ad configuration of any Gradle project it builds).
    ProjectIdentity androidIdentity() const;
    // The game id of an iOS project (UMENG_KEY of ios/ProductIOS.mm), or the reading's error.
    const QString& iosGameId() const { return m_iosGameId.get(); }

private:
    friend class ProjectReader;

    ReadOutcome<QString> m_iosGameId;
    ReadOutcome<QString> m_iosBuildId;
    ReadOutcome<QString> m_androidGameId;
    ReadOutcome<QString> m_androidBuildId;
};

// Reads a project folder into a Project. Reading only reads, never fails (what cannot be read is
// absent, or kept as the error its value raises when asked for) and may run on any thread.
//
// The detections below are the reader's own steps; everything else takes their answers from the
// Project they produced.
class ProjectReader {
public:
    static Project read(const QString& root);

    // Only the Cocos decryption target, for a step that must see the folder as it is now.
    static CocosDecryptionTarget readCocosDecryptionTarget(const QString& root);

    // The Unity version found under `Native` (fixed header paths, then a walk of the folder).
    static std::optional<QString> detectUnityVersion(const QString& root);
    // The Cocos version from the engine's version files, without the generation fallback.
    static std::optional<QString> detectCocosVersion(const QString& root);
};

} // namespace corvane
