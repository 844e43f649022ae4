#pragma once

// Code-signing identities of the login keychain, and installing a signing folder's certificate.

#include "core/Error.h"
#include "ipa/CiKeychain.h"
#include "ipa/IPAExportTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane {

class Logger;

struct CodeSignIdentity {
    QString name;           // the quoted name of the listing line
    QString teamID;         // the last parenthesised group closing the name (Apple's team ID)
    bool isDistribution = false;  // name contains "Distribution"
    bool isDevelopment = false;   // name contains "Development", or is an "iPhone Developer" one

    bool operator==(const CodeSignIdentity&) const = default;
};

struct SigningIdentityCheck {
    bool ok = false;
    QStringList messages;
};

// Failures of the certificate installation: domain "SigningCertificateInstaller", code -1.
class SigningCertificateInstallerError : public DomainError {
public:
    explicit SigningCertificateInstallerError(const QString& message)
        : DomainError(QStringLiteral("SigningCertificateInstaller"), -1, message) {}
};

// The keychain's code-signing identities (`security find-identity -v -p codesigning`), in listing
// order. Throws the runner's error (also when `security` cannot be started, as on Linux).
QList<CodeSignIdentity> listIdentities();
// The code-signing identities of these keychains only (not the search list).
QList<CodeSignIdentity> listIdentities(const QStringList& keychains);

// The identities of one `find-identity` listing. Lines without a quoted name ending in a
// parenthesised team are skipped, and so are identities marked invalid after the name
// ("(CSSMERR_TP_CERT_REVOKED)", "(CSSMERR_TP_CERT_EXPIRED)").
QList<CodeSignIdentity> parseIdentities(const QString& listing);

// Whether the keychain holds a distribution identity of `teamID` for every method, with the check
// lines. Throws the runner's error.
SigningIdentityCheck checkSigningIdentities(const QString& teamID, const QList<ExportMethod>& methods);

// Whether the folder's valid profiles for `methods` name a team that has no distribution identity
// in the keychain. Throws listing and runner errors.
bool needsCertificateInstall(const QString& folder, const QList<ExportMethod>& methods);
// The same question about one keychain (a build machine's own keychain).
bool needsCertificateInstall(const QString& folder, const QList<ExportMethod>& methods, const QString& keychain);

// The only file of `folder` with `extension` (exact, no dot). Throws
// SigningCertificateInstallerError when there is none or more than one.
QString requireSingleFile(const QString& folder, const QString& extension);

// Imports a signing folder's .p12 (password in its .txt) into the login keychain.
class SigningCertificateInstaller {
public:
    // How long the partition-list grant may take before it is stopped.
    static constexpr int kPartitionListTimeoutMs = 3000;

    // Blocks a worker thread. Returns whether keychain access was granted without prompts. Throws
    // SigningCertificateInstallerError, file-system and runner errors; the password appears only
    // on `security import`'s command line, never in a log or an error text.
    static bool install(const QString& folder, Logger& logger);
    // Into `target` instead of the login keychain: the keychain password is known, so the grant
    // runs with it (`-k`, through standard input) and is waited for instead of being stopped.
    static bool install(const QString& folder, Logger& logger, const KeychainTarget& target);

    // The login keychain under `homeDir`.
    static QString keychainPath(const QString& homeDir);

private:
    static bool install(const QString& folder, Logger& logger, const std::optional<KeychainTarget>& target);
};

} // namespace corvane
