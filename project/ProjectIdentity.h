#pragma once

#include "project/ProjectSummary.h"

#include <QString>

namespace corvane {

// The two identifiers the tools backend knows a game by, both trimmed and non-empty.
struct ProjectIdentity {
    QString zeqId;
    QString dlBuildId;
};

// Reads a project's identity from its files (ProjectReader reads both ways into a Project; its
// `identity()` picks the one of the recognised platform). The readers only read; they may run on
// any thread.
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

    // Best effort, for analytics: never throws, empty fields when not found.
    static ProjectSummary readProjectSummary(const QString& root);
};

} // namespace corvane
