#pragma once

#include "template/ImpactAnalyzer.h"
#include "template/SdkUpdateJob.h"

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

    // iOS: the build_actions.json the update would write, and the Xcode project references it
    // would add (asked for now, not by the project as it is) or drop (asked for by the project as
    // it is, no longer after the update).
    QList<BuildAction> buildActions;
    QList<BuildAction> referencesAdded;
    QList<BuildAction> referencesRemoved;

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

// The SDK template update up to the impact analysis, for the preview: recognises the project,
// asks the backend, compares engine versions (a difference becomes a line, nobody is asked),
// downloads and unpacks the template into a private folder in the system's temporary folder,
// plans the synchronisation the update would make and, for iOS, its build actions. Writes
// nothing in or beside the project; the private folder is removed before it returns. Throws what
// the update would throw up to that point (alreadyLatestVersion when there is nothing newer).
class UpdatePreviewJob {
public:
    static UpdatePreview run(const QString& projectPath, Logger& logger, const SdkUpdateServices& services);
};

} // namespace corvane
