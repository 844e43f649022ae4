#pragma once

#include "backend/SecureAPIClient.h"
#include "core/Cancellation.h"
#include "core/Error.h"
#include "core/Settings.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace corvane {

class AdConfigPackageServiceError : public Error {
public:
    enum class Kind { invalidArchivePayload, apiRequestFailed, invalidAPIRequest, emptyArchiveData };

    static AdConfigPackageServiceError invalidArchivePayload(const std::optional<QString>& text = std::nullopt);
    static AdConfigPackageServiceError apiRequestFailed(int statusCode, const std::optional<QString>& message = std::nullopt);
    static AdConfigPackageServiceError invalidAPIRequest();
    static AdConfigPackageServiceError emptyArchiveData();

    Kind kind() const noexcept { return m_kind; }
    int statusCode() const noexcept { return m_statusCode; }
    // The detail text of invalidArchivePayload, or the message of apiRequestFailed.
    const std::optional<QString>& detail() const noexcept { return m_detail; }

private:
    AdConfigPackageServiceError(Kind kind, QString description, int statusCode, std::optional<QString> detail)
        : Error(std::move(description)), m_kind(kind), m_statusCode(statusCode), m_detail(std::move(detail)) {}
    Kind m_kind;
    int m_statusCode;
    std::optional<QString> m_detail;
};

// Fetches a game build's ad configuration package (a zip archive) from the tools backend. The
// backend may answer with the bare archive or with it sealed in an encrypted envelope. Stateless;
// neither logs nor retries.
class AdConfigPackageService {
public:
    explicit AdConfigPackageService(Settings settings = Settings::current(), HttpClient* http = nullptr);

    // The archive bytes. Throws AdConfigPackageServiceError, SecureAPIClientError and transport
    // errors.
    QByteArray downloadPackage(const QString& zeqId, const QString& dlBuildId,
                               const CancelToken& cancel = CancelToken()) const;

    // At least four bytes starting with one of the zip signatures PK\3\4, PK\5\6, PK\7\8.
    static bool isZipArchive(const QByteArray& bytes);

    // Whether the bytes end with a zip's end-of-central-directory record: its comment runs exactly
    // to the last byte and the directory it names lies before it. Every complete zip ends so, and
    // a zip cut short anywhere does not.
    static bool endsWithZipDirectory(const QByteArray& bytes);

private:
    SecureAPIClient m_client;
};

} // namespace corvane
