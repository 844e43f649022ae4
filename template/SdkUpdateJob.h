#pragma once

#include "core/Cancellation.h"
#include "core/Downloader.h"
#include "project/Project.h"
#include "template/ProjectTemplateService.h"

#include <QString>
#include <functional>

namespace corvane {

class Logger;

// What the SDK template update job needs from the outside, so that the page, the CLI and the
// tests can each hand in their own.
struct SdkUpdateServices {
    // The backend's answer for (zeqId, dlBuildId); throws alreadyLatestVersion when current.
    std::function<TemplateDownloadInfo(const QString& zeqId, const QString& dlBuildId)> fetchLatestTemplate;
    // Fetches template archives and the decryption library.
    Downloader* downloader = nullptr;
    // Asks the user whether to go on although the engine versions differ (engine name, local
    // version, template version as sent); true to continue. Called on the job's worker thread.
    std::function<bool(const QString& engine, const QString& localVersion, const QString& templateVersion)> confirmEngineVersionMismatch;
    CancelToken cancel;
};

// The steps of the SDK template update job after the page raised its flags: recognise the
// project, ask the backend, compare engine versions, run the platform's updater, re-wire the
// Xcode project and restore the Cocos decryption. Runs on the job's worker thread and throws the
// first failure (ProjectTemplateServiceError alreadyLatestVersion when there is nothing to do).
class SdkUpdateJob {
public:
    // `project` is read when the job starts. Returns the backup folder the updater made before
    // its first change.
    static QString run(const Project& project, Logger& logger, const SdkUpdateServices& services);

    // Engine versions that differ between the project and the template.
    struct EngineVersionMismatch {
        QString engineName;
        QString localVersion;
        QString templateVersion;  // as the backend sent it
    };
    // Logs the comparison lines of the engine version check and returns the mismatch, without
    // asking anybody; nothing when the versions match or the check does not apply.
    static std::optional<EngineVersionMismatch> compareEngineVersion(const Project& project,
                                                                     const std::optional<QString>& templateVersion,
                                                                     Logger& logger);

    // The engine version check; returns normally when the job may go on. Throws
    // engineVersionUpdateCancelled when the user stops it.
    static void checkEngineVersion(const Project& project, const std::optional<QString>& templateVersion,
                                   Logger& logger, const SdkUpdateServices& services);
};

} // namespace corvane
