#include "SecureAPIClient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace corvane {

QString SecureAPIClientError::describe(Kind kind)
{
    switch (kind) {
    case Kind::invalidAPIResponse:
        return QStringLiteral("接口响应格式无效");
    case Kind::invalidEncryptionKey:
        return QStringLiteral("接口加密密钥无效");
    case Kind::encryptionFailed:
        return QStringLiteral("接口请求加密失败");
    case Kind::invalidEncryptedResponse:
        return QStringLiteral("接口返回的加密数据无效");
    }
    return QString();
}

QString JsonDecodingError::describe(Kind kind)
{
    switch (kind) {
    case Kind::malformed:
        return QStringLiteral("未能读取数据，因为它的格式不正确。");
    case Kind::missingKey:
        return QStringLiteral("未能读取数据，因为它缺失。");
    case Kind::typeMismatch:
        return QStringLiteral("未能读取数据，因为它的格式不正确。");
    }
    return QString();
}

QString CipherError::describe(Kind kind)
{
    switch (kind) {
    case Kind::incorrectParameterSize:
        return QStringLiteral("加密数据长度不正确，无法解密。");
    case Kind::authenticationFailure:
        return QStringLiteral("加密数据校验失败，无法解密。");
    }
    return QString();
}

namespace {

// Strict Base64: the standard alphabet with "=" fill to a multiple of four, nothing else.
std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

const EVP_CIPHER* gcmCipher(qsizetype keySize)
{
    switch (keySize) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        return nullptr;
    }
}

const auto* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
auto* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

} // namespace

QByteArray SecureAPIEncryptedRequest::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("data"), data);
    object.insert(QStringLiteral("timestamp"), timestamp);
    object.insert(QStringLiteral("nonce"), nonce);
    object.insert(QStringLiteral("sign"), sign);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

SecureAPIEncryptedResponse SecureAPIEncryptedResponse::fromJson(const QByteArray& json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw JsonDecodingError(JsonDecodingError::Kind::malformed);
    const QJsonObject object = doc.object();
    if (!object.contains(QStringLiteral("data")))
        throw JsonDecodingError(JsonDecodingError::Kind::missingKey);
    const QJsonValue data = object.value(QStringLiteral("data"));
    if (!data.isString())
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch);
    return SecureAPIEncryptedResponse{data.toString()};
}

SecureAPIClient::SecureAPIClient(Settings settings, HttpClient* http)
    : m_settings(std::move(settings)), m_http(http ? http : &HttpClient::shared())
{
}

std::optional<QUrl> SecureAPIClient::endpointUrl(const QString& path) const
{
    if (m_settings.backendUrl.isEmpty())
        return std::nullopt;
    const QUrl url(m_settings.backendUrl + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

QByteArray SecureAPIClient::channelKey() const
{
    const auto key = strictBase64(m_settings.channelKey.toLatin1());
    if (!key || !gcmCipher(key->size()) || m_settings.channelKey.size() != m_settings.channelKey.toLatin1().size())
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptionKey);
    return *key;
}

QByteArray SecureAPIClient::randomBytes(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    if (size > 0 && RAND_bytes(bytes(out), size) != 1)
        throw SecureAPIClientError(SecureAPIClientError::Kind::encryptionFailed);
    return out;
}

QString SecureAPIClient::toBase36(quint64 value)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    if (value == 0)
        return QStringLiteral("0");
    char buffer[16];
    int pos = sizeof buffer;
    while (value != 0) {
        buffer[--pos] = digits[value % 36];
        value /= 36;
    }
    return QString::fromLatin1(buffer + pos, int(sizeof buffer) - pos);
}

QString SecureAPIClient::makeNonce()
{
    const QByteArray random = randomBytes(16);
    quint64 a = 0;
    quint64 b = 0;
    memcpy(&a, random.constData(), 8);
    memcpy(&b, random.constData() + 8, 8);
    return toBase36(a) + toBase36(b);
}

QByteArray SecureAPIClient::sealBox(const QByteArray& key, const QByteArray& gcmNonce, const QByteArray& plaintext)
{
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    if (!cipher)
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptionKey);
    if (gcmNonce.size() != kGcmNonceSize)
        throw SecureAPIClientError(SecureAPIClientError::Kind::encryptionFailed);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    QByteArray box(kGcmNonceSize + plaintext.size() + kGcmTagSize, Qt::Uninitialized);
    memcpy(box.data(), gcmNonce.constData(), kGcmNonceSize);
    unsigned char* out = bytes(box) + kGcmNonceSize;
    int length = 0;
    int finalLength = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) == 1
                    && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(gcmNonce)) == 1
                    && EVP_EncryptUpdate(ctx.get(), out, &length, bytes(plaintext), int(plaintext.size())) == 1
                    && EVP_EncryptFinal_ex(ctx.get(), out + length, &finalLength) == 1
                    && length + finalLength == plaintext.size()
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                                           out + plaintext.size()) == 1;
    if (!ok)
        throw SecureAPIClientError(SecureAPIClientError::Kind::encryptionFailed);
    return box;
}

QByteArray SecureAPIClient::openBox(const QByteArray& key, const QByteArray& box)
{
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    if (!cipher)
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptionKey);
    if (box.size() < kGcmNonceSize + kGcmTagSize)
        throw CipherError(CipherError::Kind::incorrectParameterSize);
    const qsizetype cipherSize = box.size() - kGcmNonceSize - kGcmTagSize;
    const auto* nonce = bytes(box);
    const auto* ciphertext = nonce + kGcmNonceSize;
    QByteArray tag = box.right(kGcmTagSize);
    QByteArray plaintext(cipherSize, Qt::Uninitialized);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    const bool ready = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1
                       && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kGcmNonceSize, nullptr) == 1
                       && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) == 1
                       && EVP_DecryptUpdate(ctx.get(), bytes(plaintext), &length, ciphertext, int(cipherSize)) == 1
                       && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1;
    if (!ready || EVP_DecryptFinal_ex(ctx.get(), bytes(plaintext) + length, &finalLength) != 1) {
        // Never hand out a partial plaintext: wipe what was decrypted before the tag failed.
        plaintext.fill('\0');
        throw CipherError(CipherError::Kind::authenticationFailure);
    }
    return plaintext;
}

QString SecureAPIClient::signature(const QByteArray& signingKey, qint64 timestamp, const QString& nonce,
                                   const QString& data)
{
    const QByteArray text = QByteArray::number(timestamp) + nonce.toUtf8() + data.toUtf8();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (!HMAC(EVP_sha256(), signingKey.constData(), int(signingKey.size()), bytes(text), size_t(text.size()), mac,
              &macLength))
        throw SecureAPIClientError(SecureAPIClientError::Kind::encryptionFailed);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac), int(macLength)).toBase64());
}

SecureAPIEncryptedRequest SecureAPIClient::sealRequest(const QByteArray& requestJson) const
{
    SecureAPIEncryptedRequest request;
    request.timestamp = QDateTime::currentMSecsSinceEpoch();
    request.nonce = makeNonce();
    const QByteArray key = channelKey();
    const QByteArray box = sealBox(key, randomBytes(kGcmNonceSize), requestJson);
    request.data = QString::fromLatin1(box.toBase64());
    request.sign = signature(m_settings.signingKey.toUtf8(), request.timestamp, request.nonce, request.data);
    return request;
}

QByteArray SecureAPIClient::openResponse(const QByteArray& answer) const
{
    const SecureAPIEncryptedResponse response = SecureAPIEncryptedResponse::fromJson(answer);
    const auto box = strictBase64(response.data.toLatin1());
    if (!box || response.data.size() != response.data.toLatin1().size())
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptedResponse);
    if (box->size() < kGcmNonceSize + kGcmTagSize)
        throw CipherError(CipherError::Kind::incorrectParameterSize);
    return openBox(channelKey(), *box);
}

HttpClient::Response SecureAPIClient::post(const QUrl& url, const QByteArray& requestJson,
                                           const CancelToken& cancel) const
{
    const QByteArray envelope = sealRequest(requestJson).toJson();
    const HttpClient::Headers headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
    };
    HttpClient::Response response = m_http->post(url, envelope, headers, m_settings.requestTimeoutMs, cancel);
    if (!response.isHttp)
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidAPIResponse);
    return response;
}

} // namespace corvane
