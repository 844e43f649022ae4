#include "AdConfigPackageService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

namespace corvane {

namespace {

const QString kAdPath = QStringLiteral("/Varnholt/ad/downloadAppCfg");

std::optional<QJsonObject> jsonObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// {"error": "..."} with a non-blank text: that text as received.
std::optional<QString> errorMember(const QByteArray& bytes)
{
    const auto object = jsonObject(bytes);
    if (!object)
        return std::nullopt;
    const QJsonValue error = object->value(QStringLiteral("error"));
    if (!error.isString() || error.toString().trimmed().isEmpty())
        return std::nullopt;
    return error.toString();
}

// The bytes as text, trimmed, when they are valid UTF-8 and not blank. A long answer (an HTML
// error page, say) is cut to its start: the error line is read by a person.
std::optional<QString> trimmedText(const QByteArray& bytes)
{
    constexpr qsizetype kMaxCharacters = 300;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.size() > kMaxCharacters) {
        qsizetype cut = kMaxCharacters;
        if (trimmed.at(cut - 1).isHighSurrogate())
            --cut;
        trimmed = trimmed.left(cut) + QStringLiteral("…");
    }
    return trimmed;
}

// {"code": "...", "msg": "..."}: the present, non-blank members, trimmed, joined by "：".
// Nothing when the object has a member of another type or neither member has text.
std::optional<QString> businessMessage(const QByteArray& bytes)
{
    const auto object = jsonObject(bytes);
    if (!object)
        return std::nullopt;
    QStringList parts;
    for (const QString& key : {QStringLiteral("code"), QStringLiteral("msg")}) {
        const QJsonValue value = object->value(key);
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return std::nullopt;
        const QString trimmed = value.toString().trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral("："));
}

// The error for bytes that are no archive, quoting what the backend said. An opened answer that
// is readable text is the backend's message to this user ("该游戏广告配置尚未发布"), so it is quoted
// like a plain one; bytes that are not UTF-8 text are never shown.
AdConfigPackageServiceError invalidPayload(const QByteArray& bytes)
{
    if (auto text = errorMember(bytes))
        return AdConfigPackageServiceError::invalidArchivePayload(text);
    if (auto text = businessMessage(bytes))
        return AdConfigPackageServiceError::invalidArchivePayload(text);
    return AdConfigPackageServiceError::invalidArchivePayload(trimmedText(bytes));
}

} // namespace

AdConfigPackageServiceError AdConfigPackageServiceError::invalidArchivePayload(const std::optional<QString>& text)
{
    const bool hasText = text && !text->isEmpty();
    const QString description = hasText ? QStringLiteral("广告配置接口返回的不是有效 zip 数据：") + *text
                                              + QStringLiteral("，请联系技术对接确认。")
                                        : QStringLiteral("广告配置接口返回的不是有效 zip 数据，请联系技术对接确认。");
    return AdConfigPackageServiceError(Kind::invalidArchivePayload, description, 0, text);
}

AdConfigPackageServiceError AdConfigPackageServiceError::apiRequestFailed(int statusCode,
                                                                         const std::optional<QString>& message)
{
    QString description = QStringLiteral("广告配置接口请求失败，HTTP ") + QString::number(statusCode);
    if (message && !message->isEmpty())
        description += QStringLiteral("：") + *message;
    return AdConfigPackageServiceError(Kind::apiRequestFailed, description, statusCode, message);
}

AdConfigPackageServiceError AdConfigPackageServiceError::invalidAPIRequest()
{
    return AdConfigPackageServiceError(Kind::invalidAPIRequest, QStringLiteral("广告配置接口请求地址无效"), 0,
                                       std::nullopt);
}

AdConfigPackageServiceError AdConfigPackageServiceError::emptyArchiveData()
{
    return AdConfigPackageServiceError(Kind::emptyArchiveData, QStringLiteral("广告配置接口未返回有效 zip 数据"), 0,
                                       std::nullopt);
}

AdConfigPackageService::AdConfigPackageService(Settings settings, HttpClient* http) : m_client(std::move(settings), http)
{
}

bool AdConfigPackageService::isZipArchive(const QByteArray& bytes)
{
    return bytes.size() >= 4
           && (bytes.startsWith(QByteArrayLiteral("PK\x03\x04")) || bytes.startsWith(QByteArrayLiteral("PK\x05\x06"))
               || bytes.startsWith(QByteArrayLiteral("PK\x07\x08")));
}

bool AdConfigPackageService::endsWithZipDirectory(const QByteArray& bytes)
{
    constexpr qsizetype kRecordSize = 22;
    constexpr qsizetype kMaxComment = 0xFFFF;
    const auto u16 = [&](qsizetype at) { return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8; };
    const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
    const qsizetype last = bytes.size() - kRecordSize;
    for (qsizetype at = last; at >= 0 && at >= last - kMaxComment; --at) {
        if (QByteArrayView(bytes.constData() + at, 4) != QByteArrayView("PK\x05\x06", 4))
            continue;
        if (at + kRecordSize + qsizetype(u16(at + 20)) != bytes.size())
            continue;
        // Zip64 archives keep 0xFFFFFFFF here and the real figures elsewhere.
        const quint32 size = u32(at + 12);
        const quint32 offset = u32(at + 16);
        if (size == 0xFFFFFFFF || offset == 0xFFFFFFFF || qint64(size) + offset <= at)
            return true;
    }
    return false;
}

QByteArray AdConfigPackageService::downloadPackage(const QString& zeqId, const QString& dlBuildId,
                                                   const CancelToken& cancel) const
{
    const std::optional<QUrl> url = m_client.endpointUrl(kAdPath);
    if (!url)
        throw AdConfigPackageServiceError::invalidAPIRequest();

    QJsonObject request;
    request.insert(QStringLiteral("zeqId"), zeqId);
    request.insert(QStringLiteral("dlBuildId"), dlBuildId);
    const HttpClient::Response answer =
        m_client.post(*url, QJsonDocument(request).toJson(QJsonDocument::Compact), cancel);

    if (answer.statusCode < 200 || answer.statusCode > 299) {
        std::optional<QString> message = errorMember(answer.body);
        if (!message)
            message = trimmedText(answer.body);
        throw AdConfigPackageServiceError::apiRequestFailed(answer.statusCode, message);
    }
    if (answer.body.isEmpty())
        throw AdConfigPackageServiceError::emptyArchiveData();
    // The backend may send the package unencrypted; then the key is not needed at all. Nothing
    // vouches for such a body's end: sent in chunks or without a length, a connection cut between
    // two reads looks like a complete answer, so the archive itself must show that it is whole.
    if (isZipArchive(answer.body)) {
        if (!endsWithZipDirectory(answer.body))
            throw AdConfigPackageServiceError::invalidArchivePayload(std::nullopt);
        return answer.body;
    }

    QByteArray plaintext;
    try {
        plaintext = m_client.openResponse(answer.body);
    } catch (const Error&) {
        throw invalidPayload(answer.body);
    }
    if (plaintext.isEmpty())
        throw AdConfigPackageServiceError::emptyArchiveData();
    if (isZipArchive(plaintext))
        return plaintext;
    throw invalidPayload(plaintext);
}

} // namespace corvane
