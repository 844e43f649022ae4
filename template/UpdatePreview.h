#pragma once

#include "core/Cancellation.h"
#include "template/ImpactAnalyzer.h"
#include "template/SyncPlan.h"
#include "template/TemplateProjectPolicy.h"
#include "template/SdkUpdateJob.h"
#include "template/XcodeProjectChanges.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

class Logger;

// What an SDK template update would do to a project, worked out without changing anything.
struct UpdatePreview {
    QString projectRoot;
    QString projectKind;                            // "iOS - Cocos", "iOS - Unity" or "Android"
    QString templateUrl;
    std::optional<QString> templateEngineVersion;
    std::optional<QString> engineVersionMismatch;   // the line telling that the update would ask
    std::optional<QString> cocosDecryptionRestore;  // the line telling that the restore would follow

    // Relative paths, sorted. `replaced` only where the bytes differ.
    QStringList added;
    QStringList replaced;
    QStringList removed;

    // iOS: the build_actions.json the update would write, and what the project-editing scripts,
    // run on a scratch copy of the Xcode project, change in its object graph.
    QList<BuildAction> buildActions;
    XcodeProjectChanges xcodeChanges;
    // iOS: set when the scripts failed on the scratch copy (the update would fail there too).
    std::optional<QString> xcodeRehearsalFailure;

    // The counts, one line each, first what the files and then what the Xcode project would see.
    QStringList countLines() const;
    // The notes (engine version, Cocos decryption restore).
    QStringList noteLines() const;
    // The lists below the counts, grouped by folder.
    QString detailText() const;
    // Counts, notes and lists.
    QString text() const;
    QJsonObject toJson() const;

    // Paths grouped by their folder ("." for the project root), names in order.
    static QMap<QString, QStringList> byFolder(const QStringList& paths);
    // "phase  path" of an action, as the lists show it.
    static QString actionText(const BuildAction& action);
};

// Runs the update's project-editing scripts on a copy of the project's .xcodeproj made in
// `workFolder` (which must exist and lie outside the project), with empty stand-ins for what
// `plan` leaves on disk at every path the scripts look at, and returns what they change in the
// copy's object graph. `sdkRoot` is the unpacked template. Changes nothing in the project.
XcodeProjectChanges rehearseXcodeProjectUpdate(const SyncPlan& plan, const QString& sdkRoot, const QList<BuildAction>& actions,
                                               const TemplateProjectPolicy& policy, const QString& workFolder,
                                               const CancelToken& cancel = CancelToken());

// The SDK template update as a rehearsal, for the preview: recognises the project, asks the
// backend, compares engine versions (a difference becomes a line, nobody is asked), downloads and
// unpacks the template into a private folder in the system's temporary folder, plans the
// synchronisation the update would make and, for iOS, its build actions, then runs the update's
// project-editing scripts on a copy of the .xcodeproj alone inside that folder, beside stand-ins
// for the files the synchronisation would leave, and compares the copy's object graph before and
// after. Writes nothing in or beside the project; the private folder is removed before it
// returns. Throws what the update would throw up to that point (alreadyLatestVersion when there
// is nothing newer), and a script's failure.
class UpdatePreviewJob {
public:
    // `project` is read when the preview starts.
    static UpdatePreview run(const Project& project, Logger& logger, const SdkUpdateServices& services);
};

} // namespace corvane
