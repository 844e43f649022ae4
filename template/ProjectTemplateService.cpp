/*
 * Asks the backend which template archive is newest for a game and turns the answer into a
 * download address. fetchLatestTemplate builds the JSON identity with ProjectTemplateRequest,
 * posts it through the SecureAPIClient, has the client open the body, decodes it with
 * ProjectTemplateResponse::fromJson and then checks the address. Each failure becomes a
 * ProjectTemplateServiceError whose Kind picks its message in describe. An empty address means the
 * project is already current, not that the request failed.
 */
#include "ProjectTemplateService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace corvane {

namespace {

const QString kProjectPath = QStringLiteral("/Varnholt/api/project");

// An optional string member: absent or null gives nothing, another type fails the decoding.
std::optional<QString> optionalString(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch);
    return value.toString();
}

} // namespace

QString ProjectTemplateServiceError::describe(Kind kind, int statusCode)
{
    switch (kind) {
    case Kind::apiRequestFailed:
        return QStringLiteral("模板接口请求失败，HTTP ") + QString::number(statusCode);
    case Kind::invalidAPIRequest:
        return QStringLiteral("模板接口请求地址无效");
    case Kind::alreadyLatestVersion:
        return QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新");
    case Kind::missingProjectURL:
        return QStringLiteral("模板接口未返回有效的 project_url / project_ur1");
    }
    // Reached only for a value outside the four enumerators; the message is then empty.
    return QString();
}

QByteArray ProjectTemplateRequest::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("zeqId"), zeqId);
    object.insert(QStringLiteral("dlBuildId"), dlBuildId);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ProjectTemplateResponse ProjectTemplateResponse::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Any parse error ends as malformed before a member is read, and so does valid JSON that is an
    // array or a scalar.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw JsonDecodingError(JsonDecodingError::Kind::malformed);
    const QJsonObject object = doc.object();
    // All three members are read before any is used, so a wrong type in any of them throws
    // typeMismatch, even in a legacy member that would not be used.
    const std::optional<QString> url = optionalString(object, QStringLiteral("project_url"));
    const std::optional<QString> legacyUrl = optionalString(object, QStringLiteral("project_ur1"));
    const std::optional<QString> engine = optionalString(object, QStringLiteral("engine_version"));

    ProjectTemplateResponse response;
    // The address is taken as sent: only a truly empty value means "nothing newer".
    if (url && !url->isEmpty())
        response.projectURL = *url;
    else if (legacyUrl && !legacyUrl->isEmpty())
        response.projectURL = *legacyUrl;
    if (engine) {
        const QString trimmed = engine->trimmed();
        if (!trimmed.isEmpty())
            response.engineVersion = trimmed;
    }
    return response;
}

ProjectTemplateService::ProjectTemplateService(Settings settings, HttpClient* http) : m_client(std::move(settings), http)
{
}

TemplateDownloadInfo ProjectTemplateService::fetchLatestTemplate(const QString& zeqId, const QString& dlBuildId,
                                                                 const CancelToken& cancel) const
{
    // A missing or unusable endpoint fails here, before anything is sent.
    const std::optional<QUrl> url = m_client.endpointUrl(kProjectPath);
    if (!url)
        throw ProjectTemplateServiceError(ProjectTemplateServiceError::Kind::invalidAPIRequest);

    const HttpClient::Response answer = m_client.post(*url, ProjectTemplateRequest{zeqId, dlBuildId}.toJson(), cancel);
    // Only statuses 200 through 299 count as answered; a 304, say, throws apiRequestFailed, and
    // the error carries 304 for its message.
    if (answer.statusCode < 200 || answer.statusCode > 299)
        throw ProjectTemplateServiceError(ProjectTemplateServiceError::Kind::apiRequestFailed, answer.statusCode);

    const ProjectTemplateResponse response = ProjectTemplateResponse::fromJson(m_client.openResponse(answer.body));
    if (response.projectURL.isEmpty())
        throw ProjectTemplateServiceError(ProjectTemplateServiceError::Kind::alreadyLatestVersion);
    // The address must be one a download can use: well formed and absolute.
    const QUrl downloadURL(response.projectURL, QUrl::StrictMode);
    // A project_url of " " passes fromJson, since only an empty string is dropped there, but it is
    // not an absolute URL with a host, so it ends here as missingProjectURL rather than
    // alreadyLatestVersion.
    if (!downloadURL.isValid() || downloadURL.isRelative() || downloadURL.host().isEmpty())
        throw ProjectTemplateServiceError(ProjectTemplateServiceError::Kind::missingProjectURL);
    return TemplateDownloadInfo{downloadURL, response.engineVersion};
}

} // namespace corvane
