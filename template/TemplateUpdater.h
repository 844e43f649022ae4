#pragma once

#include "core/Cancellation.h"
#include "core/Downloader.h"
#include "core/Settings.h"
#include "project/Project.h"
#include "template/ImpactAnalyzer.h"
#include "template/SyncPlan.h"
#include "template/TemplateProjectPolicy.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

namespace corvane {

class Logger;

// The outcome of one iOS template update, what the Xcode project update works from.
struct UpdateContext {
    QString projectRoot;
    QString backupRoot;  // the copy made before the first change
    QString sdkRoot;     // the unpacked template, inside ".template_updater_tmp" beside the project
    TemplateProjectPolicy policy;
    QList<ProjectImpactDiff> impactDiffs;
    QList<BuildAction> buildActions;
    QDateTime startTime;
    QDateTime endTime;
};

// Brings an iOS template project to the latest SDK template: backs it up, downloads and unpacks the
// template, copies the SDK-owned parts over the project under the engine's policy and classifies
// what the Xcode project must now reference. It neither edits the Xcode project nor removes the
// work folder (the job does both).
//
// One object serves one run. `run` blocks the calling worker thread; the logger may live on
// another thread.
//
// Errors of its own are DomainError("TemplateUpdater", code, text):
//   -1 "工程目录不存在", -2 (no .xcodeproj in the root), -3 (no engine recognised).
// Errors of the backup, download, extraction, file system and analysis pass through unchanged.
class TemplateUpdater {
public:
    static const QString kErrorDomain;

    TemplateUpdater(Logger* logger, Downloader& downloader, CancelToken cancel = CancelToken(),
                    ToolPaths tools = Settings::current().tools);

    // `project` is the reading the job took when it started.
    UpdateContext run(const Project& project, const QUrl& templateUrl);

    // The checks before the backup (the folder, the engine, the .xcodeproj entry), on the
    // reading; returns the engine's policy and logs the engine. Throws the updater's -1, -3 or -2.
    static TemplateProjectPolicy checkProject(const Project& project, Logger* logger);

    // The file synchronisation alone, from an unpacked template: managed roots, managed files,
    // incremental roots, then the rest of the template. Stops at the first file-system error
    // (SystemError); what was done stays. Symbolic links are copied as links and never followed,
    // and nothing is written through a link that leads out of the project.
    static void synchronize(const QString& sdkRoot, const QString& projectRoot, const TemplateProjectPolicy& policy,
                            Logger* logger);
    // The same synchronisation as a plan, made against the project as it is without changing it
    // (the update preview reports it), and the plan carried out.
    static SyncPlan planSynchronization(const QString& sdkRoot, const QString& projectRoot,
                                        const TemplateProjectPolicy& policy);
    static void execute(const SyncPlan& plan, Logger* logger);

    // True when the generic overlay never copies the relative template path: hidden entries, the
    // template's own Xcode project, build output and a stray build_actions.json.
    static bool isExcludedFromCopy(const QString& relativePath, bool isDirectory);

private:
    Logger* m_logger;
    Downloader& m_downloader;
    CancelToken m_cancel;
    ToolPaths m_tools;
};

} // namespace corvane
