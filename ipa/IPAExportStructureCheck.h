#pragma once

// The IPA export's pre-flight check: project, signing folder, profiles, bundle identifier and the
// keychain's identities, as ordered status lines and a verdict.

#include "ipa/IPAExportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

class Project;

struct IPAExportStructureCheckResult {
    bool isValid = false;
    QStringList messages;
    QStringList profileValidationMessages;   // the "✅" expiry lines of the profiles that passed
    bool hasInvalidSigningMaterials = false; // the signing folder itself is unusable

    bool operator==(const IPAExportStructureCheckResult&) const = default;
};

// Never throws; every problem becomes a line. Changes nothing on disk or in the keychain. Blocks
// (security, openssl, Ruby), so it runs on a worker thread.
IPAExportStructureCheckResult checkIPAExportStructure(const Project& project,
                                                      const std::optional<QString>& signingFolder,
                                                      const QList<ExportMethod>& methods,
                                                      bool downloadedAutomatically,
                                                      const std::optional<QString>& scheme);

} // namespace corvane
