#pragma once

#include "core/Cancellation.h"
#include "template/ImpactAnalyzer.h"
#include "template/TemplateProjectPolicy.h"
#include "template/TemplateUpdater.h"

#include <QList>
#include <QString>

namespace corvane {

class Logger;

// Brings the Xcode project of an updated template project in line with the files on disk by running
// the project-editing scripts in their fixed order. It never parses the Xcode project itself.
class XcodeProjAutoUpdater {
public:
    static const QString kErrorDomain;  // "XcodeProj"

    // The two files the scripts read, written beside the project root.
    struct InputFiles {
        QString buildActionsPath;
        QString policyPath;
    };

    explicit XcodeProjAutoUpdater(Logger* logger, CancelToken cancel = CancelToken());

    // Writes build_actions.json and project_policy.json atomically into the folder that contains
    // `projectRoot`. Throws SystemError with the platform's description when a file cannot be written.
    static InputFiles writeInputFiles(const QString& projectRoot, const QList<BuildAction>& actions,
                                      const TemplateProjectPolicy& policy);

    // Runs auto_update_xcodeproj twice (the second pass converges on what the first changed), then
    // repair_managed_build_phase_refs, then sync_project_versions, each under ruby with its output
    // streamed into the log. Blocks the calling worker thread. A missing script throws
    // DomainError("XcodeProj", -100, "缺少 Ruby 脚本：<name>.rb") when it is reached; a failing
    // script throws the process runner's error; later scripts then do not run.
    void run(const QString& projectRoot, const QString& buildActionsPath, const QString& policyPath,
             const QString& templateRoot);

    // What the update job does after a TemplateUpdater run: writes the two input files beside the
    // project root, then runs the scripts on the context's project and template. Returns the files.
    InputFiles update(const UpdateContext& context);

private:
    QString locateScript(const QString& name) const;

    Logger* m_logger;
    CancelToken m_cancel;
};

} // namespace corvane
