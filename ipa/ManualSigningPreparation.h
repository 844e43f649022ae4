#pragma once

// A signing folder picked by hand: which bundle identifier its profiles demand, how that compares
// with the project's, and writing the new identifier into the project once the user agreed.

#include "core/Error.h"
#include "ipa/IPAExportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

// Failures of the manual preparation: domain "ManualSigningPreparation", code -1.
class ManualSigningPreparationError : public DomainError {
public:
    explicit ManualSigningPreparationError(const QString& message)
        : DomainError(QStringLiteral("ManualSigningPreparation"), -1, message) {}
};

namespace ManualSigningPreparation {

// A checked signing folder, shown to the user before the project's bundle identifier changes.
struct Plan {
    QString projectRoot;
    QString folder;
    QString scheme;
    QList<ExportMethod> methods;   // the chosen export methods, in the page's order
    QString currentBundleID;       // the project's bundle identifier now
    QString proposedBundleID;      // the one the folder's profiles require

    bool operator==(const Plan&) const = default;
};

// The one concrete bundle identifier `bundleIDs` agree on, which the project's encrypted game
// resources (game_resources/<id>.bin) must have been made for. Throws
// ManualSigningPreparationError, or the listing error of game_resources.
QString resolveSigningBundleID(const QStringList& bundleIDs, const QString& projectRoot);

// Checks the folder's profiles for `methods` and compares with the project. Blocks (security,
// openssl, Ruby). Throws ManualSigningPreparationError and the errors of the readers it uses.
Plan makePlan(const QString& projectRoot, const QString& folder, const QString& scheme,
              const QList<ExportMethod>& methods);

// Writes the confirmed plan's identifier into the project (when it differs) and returns a fresh
// plan. Refuses a plan that has gone stale. A failed write leaves every project file as it was.
Plan applyPlan(const Plan& plan);

// The name of the write-back program in the resources' scripts folder.
inline const char* const kWriteBackProgram = "ipa_write_bundle_identifier";

} // namespace ManualSigningPreparation

} // namespace corvane
