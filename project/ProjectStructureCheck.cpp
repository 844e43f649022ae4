/*
 * Converts project engines, platforms and structure-check issues into the fixed texts used in
 * files and messages, and back for engines. It runs the structure check by reading the whole
 * project through ProjectReader and keeping only its structure findings.
 */
#include "project/ProjectStructureCheck.h"

#include "project/Project.h"

namespace corvane {

QString rawValue(ProjectEngine engine)
{
    // Only cocos gives "Cocos"; any other value gives "Unity".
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
    // Only ios gives "iOS"; any other kind gives "Android".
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
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // its name is then empty.
    return QString();
}

ProjectStructureCheckResult ProjectStructureCheck::check(const QString& root)
{
    // The whole project is read, so a check costs as much as ProjectReader::read; the rest of the
    // Project is dropped.
    return ProjectReader::read(root).structure;
}

} // namespace corvane
