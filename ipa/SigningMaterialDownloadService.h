#pragma once

// Fetches a game's signing materials (one .p12 with its password, one profile per export method)
// from the tools backend into a private temporary signing folder and checks them.

#include "backend/SecureAPIClient.h"
#include "core/Cancellation.h"
#include "core/Error.h"
#include "core/Settings.h"
#include "ipa/IPAExportTypes.h"
#include "ipa/ProvisionProfile.h"

#include <QList>
#include <QMap>
#include <QString>

namespace corvane {

// A message the backend sent for the user; shown as it is.
class APIError : public Error {
public:
    explicit APIError(const QString& message) : Error(message) {}
    const QString& message() const noexcept { return description(); }
};

// Other failures of the download: domain "SigningMaterialDownload", code -1.
class SigningMaterialDownloadError : public DomainError {
public:
    explicit SigningMaterialDownloadError(const QString& message)
        : DomainError(QStringLiteral("SigningMaterialDownload"), -1, message) {}
};

struct DownloadResult {
    QString folder;                        // the temporary signing folder; the caller owns it
    QList<ProvisionProfile> profiles;      // selected methods first (request order), then optional ones
    QMap<ExportMethod, QString> unavailableMethods;  // optional methods that could not be prepared, with why
};

class SigningMaterialDownloadService {
public:
    static constexpr int kRequestTimeoutMs = 60000;
    static constexpr int kResourceTimeoutMs = 180000;

    // `http` plays the session; without one the process-wide client is used.
    explicit SigningMaterialDownloadService(Settings settings = Settings::current(), HttpClient* http = nullptr);

    // Blocks a worker thread. Throws APIError (the backend's message), SigningMaterialDownloadError,
    // the channel's errors, CancelledError, and the profile reader's errors. A failure after the
    // folder was made removes it; texts never hold the folder's path ("自动签名材料" instead).
    DownloadResult download(const QString& bundleID, const QString& gameID, const QList<ExportMethod>& methods,
                            bool prepareOtherMethods, const CancelToken& cancel = CancelToken()) const;

    // Throws the backend's message of an opened body (`message`, `msg`, `error`: the first that is
    // non-blank text) as an APIError, else SigningMaterialDownloadError(fallback).
    [[noreturn]] static void throwBackendError(const QByteArray& body, const QString& fallback);

private:
    SecureAPIClient m_client;
};

} // namespace corvane
