#pragma once

#include "backend/SecureAPIClient.h"
#include "core/Cancellation.h"
#include "core/Error.h"
#include "core/Settings.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace corvane {

// What the backend says about the newest template of a game.
struct TemplateDownloadInfo {
    QUrl downloadURL;
    std::optional<QString> engineVersion;
};

// The identity sent to the backend (plain JSON before sealing).
struct ProjectTemplateRequest {
    QString zeqId;
    QString dlBuildId;
    QByteArray toJson() const;
};

// The backend's answer after opening. "project_ur1" (digit one) is an old spelling some backends
// still send; it is only a fallback for an absent or empty "project_url".
struct ProjectTemplateResponse {
    QString projectURL;  // empty: the project is current
    std::optional<QString> engineVersion;  // trimmed; empty counts as absent
    // Throws JsonDecodingError for text that is no object or a member of the wrong type.
    static ProjectTemplateResponse fromJson(const QByteArray& json);
};

class ProjectTemplateServiceError : public Error {
public:
    enum class Kind { apiRequestFailed, invalidAPIRequest, alreadyLatestVersion, missingProjectURL };
    explicit ProjectTemplateServiceError(Kind kind, int statusCode = 0)
        : Error(describe(kind, statusCode)), m_kind(kind), m_statusCode(statusCode) {}
    Kind kind() const noexcept { return m_kind; }
    int statusCode() const noexcept { return m_statusCode; }
    static QString describe(Kind kind, int statusCode);

private:
    Kind m_kind;
    int m_statusCode;
};

// Asks the tools backend which template archive is current for a game. Stateless.
class ProjectTemplateService {
public:
    explicit ProjectTemplateService(Settings settings = Settings::current(), HttpClient* http = nullptr);

    // Raises ProjectTemplateServiceError (alreadyLatestVersion when the backend has nothing
    // newer), SecureAPIClientError, CipherError, JsonDecodingError and transport errors unchanged.
    TemplateDownloadInfo fetchLatestTemplate(const QString& zeqId, const QString& dlBuildId,
                                             const CancelToken& cancel = CancelToken()) const;

private:
    SecureAPIClient m_client;
};

} // namespace corvane
