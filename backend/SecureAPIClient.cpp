/*
 * Seals API requests and opens API answers. A request's JSON is encrypted with AES-GCM under the
 * channel key, which is Base64-decoded from the settings. The result is a box laid out as nonce,
 * ciphertext, then tag. The box's Base64 text is signed with HMAC-SHA256 over the timestamp, the
 * nonce and that text, then written as a JSON envelope and posted through HttpClient. Answers go
 * the other way: the Base64 data text is taken from a {"data": ...} envelope, strictly decoded and
 * opened with the same key. Each failure is thrown as one of the error kinds below, whose describe
 * methods give the user-facing texts.
 */
#include "SecureAPIClient.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace corvane {

// Maps each kind to its user-facing text; a value outside the enumeration gets an empty string.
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
    // malformed and typeMismatch deliberately share one text, so callers cannot tell them apart by
    // description.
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

// Strict Base64: the standard alphabet with at most two "=" fill characters closing a text whose
// length is a multiple of four; no white space or line breaks anywhere. OpenSSL's table decoder is
// used for speed (answers can be megabytes of random-looking text), after the checks it lacks.
std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    // "=" is left out of this alphabet so that strspn counts only data characters; the fill is
    // counted separately from the end.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    qsizetype fill = 0;
    // The fill is counted from the end only, so a "=" elsewhere stops strspn early and fails the
    // comparison: "Q=Q=" has fill 1 but only 1 alphabet character before the first "=", not 3.
    while (fill < size && text.at(size - 1 - fill) == '=')
        ++fill;
    // QByteArray keeps a terminating NUL, so strspn stops at the end (or at an embedded NUL,
    // which then fails the length comparison).
    if (fill > 2 || qsizetype(strspn(text.constData(), alphabet)) != size - fill)
        return std::nullopt;
    // EVP_DecodeBlock yields 3 bytes per 4 characters, with the fill positions decoded as zero
    // bytes, so the full size is expected and chop removes the fill's bytes: "QQ==" decodes to 3
    // bytes, chopped by 2 to 1.
    QByteArray out(size / 4 * 3, Qt::Uninitialized);
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.constData()), int(size));
    // EVP_DecodeBlock returns -1 on bad input, which also fails this comparison.
    if (decoded != out.size())
        return std::nullopt;
    out.chop(fill);
    return out;
}

// Frees the context on every exit from sealBox and openBox, including when they throw.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// The key length alone selects the AES-GCM variant; any other length gives nullptr, which every
// caller turns into invalidEncryptionKey.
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

// OpenSSL takes unsigned char pointers; these overloads reinterpret a QByteArray's storage without
// copying it.
const auto* bytes(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
auto* bytes(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

} // namespace

QByteArray SecureAPIEncryptedRequest::toJson() const
{
    // Sealed members are Base64 or base 36 and need no escaping; writing the text directly
    // avoids a slow round through a JSON object for megabyte-sized requests. Anything else takes
    // the general path.
    static const char plain[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    // toLatin1 turns characters outside Latin-1 into "?", which the plain set lacks, so such text
    // always takes the general path.
    const QByteArray dataText = data.toLatin1();
    const QByteArray nonceText = nonce.toLatin1();
    const QByteArray signText = sign.toLatin1();
    auto isPlain = [](const QString& text, const QByteArray& latin1) {
        // The byte count must reach the array's size, so an embedded NUL, where strspn stops, also
        // sends the text to the general path.
        return qsizetype(strspn(latin1.constData(), plain)) == latin1.size() && text.size() == latin1.size();
    };
    if (isPlain(data, dataText) && isPlain(nonce, nonceText) && isPlain(sign, signText)) {
        // timestamp is written as a bare JSON number, as QJsonObject does on the other path.
        return QByteArrayLiteral("{\"data\":\"") + dataText + QByteArrayLiteral("\",\"timestamp\":")
               + QByteArray::number(timestamp) + QByteArrayLiteral(",\"nonce\":\"") + nonceText
               + QByteArrayLiteral("\",\"sign\":\"") + signText + QByteArrayLiteral("\"}");
    }
    QJsonObject object;
    object.insert(QStringLiteral("data"), data);
    object.insert(QStringLiteral("timestamp"), timestamp);
    object.insert(QStringLiteral("nonce"), nonce);
    object.insert(QStringLiteral("sign"), sign);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Three checks, each with its own error kind: parse and top-level object, then presence of "data",
// then its type. Other keys are ignored.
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
    // path is appended as text, so any separating slash must come from the setting or the path.
    const QUrl url(m_settings.backendUrl + path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Rejects a URL that fails strict parsing, has no host, or has a scheme other than http or
    // https (compared in lower case).
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return std::nullopt;
    return url;
}

QByteArray SecureAPIClient::channelKey() const
{
    // The key is decoded again on every call, so a changed setting takes effect once a new client
    // is built with it.
    const auto key = strictBase64(m_settings.channelKey.toLatin1());
    // Characters outside Latin-1 become "?", which the strict check refuses.
    if (!key || !gcmCipher(key->size()))
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptionKey);
    return *key;
}

// A size of 0 returns an empty array without asking RAND_bytes.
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
    // 16 characters suffice: 36^13 exceeds 2^64, so a quint64 needs at most 13 digits. Digits are
    // written from the end backwards; for example, 71 gives 'z' (71 % 36 = 35), then '1', so the
    // result is "1z".
    char buffer[16];
    int pos = sizeof buffer;
    while (value != 0) {
        buffer[--pos] = digits[value % 36];
        value /= 36;
    }
    return QString::fromLatin1(buffer + pos, int(sizeof buffer) - pos);
}

// The two halves are joined without a separator, so the nonce's length varies, up to 26
// characters; memcpy reads them in the host's byte order.
QString SecureAPIClient::makeNonce()
{
    const QByteArray random = randomBytes(16);
    quint64 a = 0;
    quint64 b = 0;
    memcpy(&a, random.constData(), 8);
    memcpy(&b, random.constData() + 8, 8);
    return toBase36(a) + toBase36(b);
}

// The cipher is set up first without a key so the IV length can be set before the key and nonce
// arrive. GCM adds no padding, so the output must be exactly the plaintext's length. An empty
// plaintext gives a box of just nonce and tag.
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

// The nonce is the box's first kGcmNonceSize bytes, the tag its last kGcmTagSize, and the
// ciphertext lies between them. The tag must be set before EVP_DecryptFinal_ex, which performs the
// verification.
QByteArray SecureAPIClient::openBox(const QByteArray& key, const QByteArray& box)
{
    const EVP_CIPHER* cipher = gcmCipher(key.size());
    if (!cipher)
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptionKey);
    // A box too short for nonce and tag is reported as a size error, not as an authentication
    // failure.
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

namespace {

// HMAC-SHA256 over the concatenation of `parts`, fed piece by piece so that a megabyte-sized
// data text is not copied once more just to be signed.
QByteArray hmacSha256(const QByteArray& key, std::initializer_list<QByteArrayView> parts)
{
    // One deleter struct serves both OpenSSL types through overloads.
    struct MacDeleter {
        void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
        void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MAC, MacDeleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    std::unique_ptr<EVP_MAC_CTX, MacDeleter> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
    // A writable array because OSSL_PARAM_construct_utf8_string takes a non-const char pointer.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // An empty key is still a key for HMAC; OpenSSL wants a non-null pointer for it.
    static const unsigned char emptyKey = 0;
    bool ok = ctx
              && EVP_MAC_init(ctx.get(), key.isEmpty() ? &emptyKey : bytes(key), size_t(key.size()), params) == 1;
    // Once a step fails, the short-circuit skips the remaining updates.
    for (const QByteArrayView part : parts)
        ok = ok && EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(part.data()), size_t(part.size())) == 1;
    QByteArray out(32, Qt::Uninitialized);
    size_t length = 0;
    // An HMAC-SHA256 digest is always 32 bytes; any other length counts as failure.
    ok = ok && EVP_MAC_final(ctx.get(), bytes(out), &length, size_t(out.size())) == 1 && length == 32;
    if (!ok)
        throw SecureAPIClientError(SecureAPIClientError::Kind::encryptionFailed);
    return out;
}

} // namespace

QString SecureAPIClient::signature(const QByteArray& signingKey, qint64 timestamp, const QString& nonce,
                                   const QString& data)
{
    // This is the text sealRequest signs. Its nonce is base-36 text and its data is Base64, both
    // ASCII, so UTF-8 and Latin-1 give the same bytes and this reproduces the request's sign. The
    // result is 44 Base64 characters.
    const QByteArray mac = hmacSha256(signingKey, {QByteArray::number(timestamp), nonce.toUtf8(), data.toUtf8()});
    return QString::fromLatin1(mac.toBase64());
}

SecureAPIEncryptedRequest SecureAPIClient::sealRequest(const QByteArray& requestJson) const
{
    SecureAPIEncryptedRequest request;
    // The timestamp is in milliseconds since the epoch, and each request gets a fresh GCM nonce
    // and a fresh text nonce.
    request.timestamp = QDateTime::currentMSecsSinceEpoch();
    request.nonce = makeNonce();
    // channelKey throws on an invalid key before anything is encrypted.
    const QByteArray key = channelKey();
    const QByteArray data = sealBox(key, randomBytes(kGcmNonceSize), requestJson).toBase64();
    // The signed text is the decimal timestamp, the nonce and the data exactly as sent.
    const QByteArray mac = hmacSha256(m_settings.signingKey.toUtf8(),
                                      {QByteArray::number(request.timestamp), request.nonce.toLatin1(), data});
    request.data = QString::fromLatin1(data);
    request.sign = QString::fromLatin1(mac.toBase64());
    return request;
}

namespace {

// The data text of an answer that is exactly {"data":"<Base64>"} (JSON white space allowed
// around the tokens), without building a JSON document: answers can be megabytes long and this is
// the shape the backend sends. Anything else goes through the general JSON reader.
std::optional<QByteArray> plainEnvelopeData(const QByteArray& answer)
{
    // "=" is included so that the fill characters stay inside the scanned span; strictBase64 later
    // checks their placement.
    static const char base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    const char* p = answer.constData();
    const char* end = p + answer.size();
    auto skipSpace = [&] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
            ++p;
    };
    auto expect = [&](const char* token) {
        const size_t length = strlen(token);
        if (size_t(end - p) < length || memcmp(p, token, length) != 0)
            return false;
        p += length;
        return true;
    };
    skipSpace();
    if (!expect("{"))
        return std::nullopt;
    skipSpace();
    // Only this exact key and shape qualify; an answer with more keys, other spacing inside the
    // string, or JSON escapes returns nullopt.
    if (!expect("\"data\""))
        return std::nullopt;
    skipSpace();
    if (!expect(":"))
        return std::nullopt;
    skipSpace();
    if (!expect("\""))
        return std::nullopt;
    const char* start = p;
    // A character outside the set, such as a backslash escape, ends the span before the closing
    // quote, and the next expect fails.
    p += strspn(p, base64Chars);  // stops at the closing quote (or the terminating NUL)
    const char* stop = p;
    if (!expect("\""))
        return std::nullopt;
    skipSpace();
    if (!expect("}"))
        return std::nullopt;
    skipSpace();
    // Anything after the closing brace other than white space sends the answer to the general
    // reader instead.
    if (p != end)
        return std::nullopt;
    return QByteArray(start, stop - start);
}

} // namespace

QByteArray SecureAPIClient::openResponse(const QByteArray& answer) const
{
    std::optional<QByteArray> dataText = plainEnvelopeData(answer);
    if (!dataText) {
        // Characters outside Latin-1 become "?", which the strict check refuses.
        dataText = SecureAPIEncryptedResponse::fromJson(answer).data.toLatin1();
    }
    const auto box = strictBase64(*dataText);
    if (!box)
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidEncryptedResponse);
    // This size check comes before channelKey, so a short box reports a size error even when the
    // key setting is invalid.
    if (box->size() < kGcmNonceSize + kGcmTagSize)
        throw CipherError(CipherError::Kind::incorrectParameterSize);
    return openBox(channelKey(), *box);
}

// Seals requestJson and posts the envelope, using the inactivity time-out from this client's
// settings.
HttpClient::Response SecureAPIClient::post(const QUrl& url, const QByteArray& requestJson,
                                           const CancelToken& cancel) const
{
    const QByteArray envelope = sealRequest(requestJson).toJson();
    const HttpClient::Headers headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
    };
    HttpClient::Response response = m_http->post(url, envelope, headers, m_settings.requestTimeoutMs, cancel);
    // Any HTTP status is returned as is, with the body still sealed; only an answer without HTTP
    // is refused here.
    if (!response.isHttp)
        throw SecureAPIClientError(SecureAPIClientError::Kind::invalidAPIResponse);
    return response;
}

} // namespace corvane
