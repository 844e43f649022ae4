#pragma once

#include "backend/HttpClient.h"
#include "core/Cancellation.h"
#include "core/Error.h"
#include "core/Settings.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

namespace corvane {

// Errors of the backend channel.
class SecureAPIClientError : public Error {
public:
    enum class Kind { invalidAPIResponse, invalidEncryptionKey, encryptionFailed, invalidEncryptedResponse };
    explicit SecureAPIClientError(Kind kind) : Error(describe(kind)), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }
    static QString describe(Kind kind);

private:
    Kind m_kind;
};

// A JSON document that does not have the shape a reader expects (malformed text, a missing
// required member, a member of another type). Keeps the platform's wording.
class JsonDecodingError : public Error {
public:
    enum class Kind { malformed, missingKey, typeMismatch };
    explicit JsonDecodingError(Kind kind) : Error(describe(kind)), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }
    static QString describe(Kind kind);

private:
    Kind m_kind;
};

// The cipher refused a box: it is too short to hold a nonce and a tag, or its tag does not verify.
class CipherError : public Error {
public:
    enum class Kind { incorrectParameterSize, authenticationFailure };
    explicit CipherError(Kind kind) : Error(describe(kind)), m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }
    static QString describe(Kind kind);

private:
    Kind m_kind;
};

// The JSON object sent as the body of every backend call.
struct SecureAPIEncryptedRequest {
    QString data;       // Base64 of the sealed box
    qint64 timestamp = 0;  // milliseconds since the epoch
    QString nonce;
    QString sign;       // Base64 of HMAC-SHA256(timestamp + nonce + data)

    QByteArray toJson() const;
};

// The JSON object of an encrypted answer.
struct SecureAPIEncryptedResponse {
    QString data;
    // Throws JsonDecodingError when `json` is not an object with a string member "data".
    static SecureAPIEncryptedResponse fromJson(const QByteArray& json);
};

// The sealed, signed request envelope of the tools backend. Holds no state between calls: every
// request is sealed afresh (new timestamp, nonce and GCM nonce). The keys come from the settings
// and never appear in an error text or a log.
class SecureAPIClient {
public:
    static constexpr int kGcmNonceSize = 12;
    static constexpr int kGcmTagSize = 16;

    explicit SecureAPIClient(Settings settings = Settings::current(), HttpClient* http = nullptr);

    // The tools backend's base address + `path`, or nothing when the base address is missing or
    // is no absolute http(s) address. Services map "nothing" to their own invalid-address error.
    std::optional<QUrl> endpointUrl(const QString& path) const;

    SecureAPIEncryptedRequest sealRequest(const QByteArray& requestJson) const;

    // Decodes an encrypted answer and returns its plaintext. Throws JsonDecodingError (not an
    // envelope), SecureAPIClientError::invalidEncryptedResponse (data is not strict Base64),
    // SecureAPIClientError::invalidEncryptionKey, or CipherError (short box, tag mismatch).
    QByteArray openResponse(const QByteArray& answer) const;

    // One sealed POST to `url` (from endpointUrl). Returns status and raw body; transport errors
    // (SystemError, CancelledError) pass through; a non-HTTP answer throws invalidAPIResponse.
    HttpClient::Response post(const QUrl& url, const QByteArray& requestJson,
                              const CancelToken& cancel = CancelToken()) const;

    const Settings& settings() const { return m_settings; }
    HttpClient& http() const { return *m_http; }

    // Building blocks, public for tests and benchmarks.
    // AES-GCM box bytes (nonce | ciphertext | tag) of `plaintext` under `key` with `gcmNonce`.
    static QByteArray sealBox(const QByteArray& key, const QByteArray& gcmNonce, const QByteArray& plaintext);
    // Opens box bytes; throws CipherError.
    static QByteArray openBox(const QByteArray& key, const QByteArray& box);
    // Base64 text of HMAC-SHA256 over the signed text.
    static QString signature(const QByteArray& signingKey, qint64 timestamp, const QString& nonce, const QString& data);
    // Two random 64-bit numbers in base 36, concatenated.
    static QString makeNonce();
    static QString toBase36(quint64 value);
    // Fills `size` bytes from the system's secure generator; throws on failure.
    static QByteArray randomBytes(int size);

private:
    QByteArray channelKey() const;  // throws invalidEncryptionKey

    Settings m_settings;
    HttpClient* m_http;
};

} // namespace corvane
