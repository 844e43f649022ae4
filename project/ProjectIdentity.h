#pragma once

#include "project/ProjectStructureCheck.h"
#include "project/ProjectSummary.h"

#include <QString>

namespace corvane {

// The two identifiers the tools backend knows a game by, both trimmed and non-empty.
struct ProjectIdentity {
    QString zeqId;
    QString dlBuildId;
};

// Reads a project's identity from its files. The readers only read; they may run on any thread.
// The strict readers throw SDKTemplateUpdateError for a project that is wrong and SystemError
// (the platform's description) for a file that cannot be read or parsed.
class ProjectIdentityReader {
public:
    // The game id of an iOS project: UMENG_KEY in ios/ProductIOS.mm.
    static QString readUMENGKey(const QString& root);
    // The build id of an iOS project: DL_Build_ID in the root's Info.plist.
    static QString readDLBuildID(const QString& root);
    // The value of a <meta-data> entry of the root's AndroidManifest.xml.
    static QString readAndroidManifestMetaData(const QString& key, const QString& root);

    // Both identifiers, read the way the detected platform stores them. A folder that is
    // neither an iOS nor an Android template project raises unknownProjectType.
    static ProjectIdentity readIdentity(const QString& root);
    // Both identifiers, read the way `platform` stores them (the caller already knows it).
    static ProjectIdentity readIdentity(const QString& root, const TemplateProjectPlatform& platform);

    // Best effort, for analytics: never throws, empty fields when not found.
    static ProjectSummary readProjectSummary(const QString& root);
};

} // namespace corvane
