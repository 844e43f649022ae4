#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

// The game engine a template project was made with. The raw values are written into files and
// messages exactly as they stand.
enum class ProjectEngine {
    cocos,
    unity,
};

QString rawValue(ProjectEngine engine);
// Case-sensitive; any other text is no engine.
std::optional<ProjectEngine> projectEngineFromRawValue(const QString& raw);

// An iOS template project (always recognised together with its engine) or an Android one.
class TemplateProjectPlatform {
public:
    enum class Kind { ios, android };

    static TemplateProjectPlatform ios(ProjectEngine engine) { return TemplateProjectPlatform(Kind::ios, engine); }
    static TemplateProjectPlatform android() { return TemplateProjectPlatform(Kind::android, std::nullopt); }

    Kind kind() const noexcept { return m_kind; }
    bool isIOS() const noexcept { return m_kind == Kind::ios; }
    bool isAndroid() const noexcept { return m_kind == Kind::android; }
    // The engine an iOS platform carries; nothing for Android.
    std::optional<ProjectEngine> engine() const noexcept { return m_engine; }
    // "iOS" or "Android", as the check lines write it.
    QString displayName() const;

    friend bool operator==(const TemplateProjectPlatform&, const TemplateProjectPlatform&) = default;

private:
    TemplateProjectPlatform(Kind kind, std::optional<ProjectEngine> engine) : m_kind(kind), m_engine(engine) {}

    Kind m_kind;
    std::optional<ProjectEngine> m_engine;
};

// The outcome of a project check: the verdict, what was recognised, the check lines in the
// order they were emitted, and the problems for code that needs to know which ones.
struct ProjectStructureCheckResult {
    enum class Issue {
        missingXcodeproj,
        missingZEQAllLib,
        missingAndroidManifest,
        missingAndroidCoreLibrary,
        notRootDirectory,
        missingClasses,
        missingCocosEntry,
        missingGameResources,
        unknownProjectType,
        ambiguousProjectType,
    };

    bool isValid = false;
    std::optional<TemplateProjectPlatform> platform;
    std::optional<ProjectEngine> engine;
    QStringList messages;
    QList<Issue> issues;
};

QString issueName(ProjectStructureCheckResult::Issue issue);

// The structure check of a template project root: what the SDK template update and the ad
// configuration pages show. The findings are part of the Project that ProjectReader reads
// (Project::structure); `check` reads a folder for them alone.
class ProjectStructureCheck {
public:
    static ProjectStructureCheckResult check(const QString& root);

    // A raw Cocos version text reduced to the version number it contains (see ProjectReader.cpp).
    static std::optional<QString> normalizeCocosVersion(const QString& raw);
};

} // namespace corvane
