#pragma once

#include "core/Error.h"

#include <QString>

namespace corvane {

// What can be wrong with a project when the SDK template update (and the flows that read the
// project identity) look at it. Each case carries the paths or values its text names; the
// description is the fixed Chinese text the pages log and show.
class SDKTemplateUpdateError : public Error {
public:
    enum class Kind {
        missingProductIOS,
        invalidUMENGKey,
        emptyUMENGKey,
        missingInfoPlist,
        invalidDLBuildID,
        emptyDLBuildID,
        missingAndroidManifest,
        invalidAndroidManifestMetaData,
        emptyAndroidManifestMetaData,
        unknownProjectType,
        engineVersionUpdateCancelled,
    };

    static SDKTemplateUpdateError missingProductIOS(const QString& path);
    static SDKTemplateUpdateError invalidUMENGKey(const QString& path);
    static SDKTemplateUpdateError emptyUMENGKey(const QString& path);
    static SDKTemplateUpdateError missingInfoPlist(const QString& path);
    static SDKTemplateUpdateError invalidDLBuildID(const QString& path);
    static SDKTemplateUpdateError emptyDLBuildID(const QString& path);
    static SDKTemplateUpdateError missingAndroidManifest(const QString& path);
    static SDKTemplateUpdateError invalidAndroidManifestMetaData(const QString& key, const QString& path);
    static SDKTemplateUpdateError emptyAndroidManifestMetaData(const QString& key, const QString& path);
    static SDKTemplateUpdateError unknownProjectType(const QString& rootPath);
    static SDKTemplateUpdateError engineVersionUpdateCancelled(const QString& localVersion,
                                                               const QString& templateVersion);

    Kind kind() const noexcept { return m_kind; }
    // The file or folder the case is about (empty for engineVersionUpdateCancelled).
    const QString& path() const noexcept { return m_path; }
    // The meta-data key of the two manifest cases.
    const QString& key() const noexcept { return m_key; }
    // The two versions of engineVersionUpdateCancelled.
    const QString& localVersion() const noexcept { return m_localVersion; }
    const QString& templateVersion() const noexcept { return m_templateVersion; }

private:
    SDKTemplateUpdateError(Kind kind, QString description);

    Kind m_kind;
    QString m_path;
    QString m_key;
    QString m_localVersion;
    QString m_templateVersion;
};

} // namespace corvane
