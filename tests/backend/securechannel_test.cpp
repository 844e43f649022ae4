// The sealed request envelope: fixed vectors computed with an independent AES-GCM/HMAC
// implementation, and interoperation with the development backend in both directions.
#include "backend/SecureAPIClient.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::DevBackend;

namespace {

// Vectors computed once with Python's `cryptography` (AESGCM) and `hmac`.
const QByteArray kKeyB64 = "AAECAwQFBgcICQoLDA0ODw==";  // bytes 00..0f
const QByteArray kGcmNonce = QByteArray::fromHex("000102030405060708090a0b");
const QByteArray kPlaintext = R"({"zeqId":"abc","dlBuildId":"42"})";
const QByteArray kBoxB64 = "AAECAwQFBgcICQoL6E7dqxdSk3Zx8ADoVYFcKtdKWJM6gZm/ggPLDyB2gBH2KI+8AgT6nPeMjFlALNKU";
const QByteArray kEmptyBoxB64 = "AAECAwQFBgcICQoLQ1uboS11pL6Kl36jzQEYkA==";
const QString kSignKey = QString(96, QLatin1Char('k'));
const qint64 kTimestamp = 1700000000123;
const QString kNonce = QStringLiteral("3w5e11264sgsf1a");
const QString kSign = QStringLiteral("3x79dms97n4P4sgTTXj58YjrXvxiJpk1sXsua738Sn4=");

Settings keySettings(const QString& channelKey = QString::fromLatin1(kKeyB64))
{
    Settings s = Settings::current();
    s.channelKey = channelKey;
    s.signingKey = kSignKey;
    return s;
}

QByteArray envelope(const QByteArray& dataB64)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("data"), QString::fromLatin1(dataB64)}}).toJson();
}

} // namespace

TEST(SecureChannelVectors, SealBoxMatchesIndependentImplementation)
{
    const QByteArray key = QByteArray::fromBase64(kKeyB64);
    EXPECT_EQ(SecureAPIClient::sealBox(key, kGcmNonce, kPlaintext).toBase64(), kBoxB64);
    EXPECT_EQ(SecureAPIClient::sealBox(key, kGcmNonce, QByteArray()).toBase64(), kEmptyBoxB64);
    EXPECT_EQ(SecureAPIClient::openBox(key, QByteArray::fromBase64(kBoxB64)), kPlaintext);
}

TEST(SecureChannelVectors, SignatureMatchesIndependentHmac)
{
    EXPECT_EQ(SecureAPIClient::signature(kSignKey.toUtf8(), kTimestamp, kNonce, QString::fromLatin1(kBoxB64)), kSign);
}

TEST(SecureChannelVectors, OpenResponseOfKnownEnvelope)
{
    const SecureAPIClient client(keySettings());
    EXPECT_EQ(client.openResponse(envelope(kBoxB64)), kPlaintext);
    EXPECT_EQ(client.openResponse(envelope(kEmptyBoxB64)), QByteArray());
    // Any JSON spelling of the same envelope opens alike.
    const QByteArray spellings[] = {
        "{\"data\":\"" + kBoxB64 + "\"}",
        " {\n  \"data\" : \"" + kBoxB64 + "\"\r\n}\n",
        "{\"code\":200,\"data\":\"" + kBoxB64 + "\"}",
        "{\"data\":\"" + kBoxB64 + "\",\"msg\":\"ok\"}",
        "{\"data\":\"" + QByteArray(kBoxB64).replace("/", "\\/") + "\"}",
        "{\"data\":\"\\u0041" + kBoxB64.mid(1) + "\"}",
    };
    for (const QByteArray& answer : spellings)
        EXPECT_EQ(client.openResponse(answer), kPlaintext) << answer.toStdString();
}

TEST(SecureChannelVectors, BadEnvelopesFailToOpen)
{
    QByteArray tampered = QByteArray::fromBase64(kBoxB64);
    tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 0x01);
    QByteArray flippedCipher = QByteArray::fromBase64(kBoxB64);
    flippedCipher[12] = char(flippedCipher.at(12) ^ 0x80);
    const QByteArray shortBox = QByteArray::fromBase64(kEmptyBoxB64).left(27);

    struct Case {
        const char* name;
        QByteArray answer;
        QString description;
    };
    const QString cipherAuth = CipherError::describe(CipherError::Kind::authenticationFailure);
    const QString cipherSize = CipherError::describe(CipherError::Kind::incorrectParameterSize);
    const QString invalidData =
        SecureAPIClientError::describe(SecureAPIClientError::Kind::invalidEncryptedResponse);
    const QString malformed = JsonDecodingError::describe(JsonDecodingError::Kind::malformed);
    const Case cases[] = {
        {"tampered tag", envelope(tampered.toBase64()), cipherAuth},
        {"tampered ciphertext", envelope(flippedCipher.toBase64()), cipherAuth},
        {"27-byte box", envelope(shortBox.toBase64()), cipherSize},
        {"empty data", envelope(""), cipherSize},
        {"data not Base64", envelope("!!!!"), invalidData},
        {"Base64 with a line break", envelope(kBoxB64.left(20) + "\n" + kBoxB64.mid(20)), invalidData},
        {"Base64 without fill", envelope(kEmptyBoxB64.chopped(2)), invalidData},
        {"no JSON", "<html></html>", malformed},
        {"data of another type", R"({"data": 5})",
         JsonDecodingError::describe(JsonDecodingError::Kind::typeMismatch)},
        {"no data member", R"({"error": "x"})", JsonDecodingError::describe(JsonDecodingError::Kind::missingKey)},
    };
    const SecureAPIClient client(keySettings());
    for (const Case& c : cases)
        EXPECT_EQ(test::errorOf([&] { client.openResponse(c.answer); }), c.description) << c.name;
}

TEST(SecureChannelSeal, EnvelopeShape)
{
    const SecureAPIClient client(keySettings());
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const SecureAPIEncryptedRequest sealed = client.sealRequest(QByteArray());
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // A zero-byte request is nonce + tag only.
    EXPECT_EQ(sealed.data.size(), 40);
    EXPECT_EQ(QByteArray::fromBase64(sealed.data.toLatin1()).size(), 28);
    EXPECT_GE(sealed.timestamp, before);
    EXPECT_LE(sealed.timestamp, after);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{2,26}$")).match(sealed.nonce).hasMatch()) << sealed.nonce.toStdString();
    // The signature covers the data exactly as sent, "=" fill included.
    EXPECT_TRUE(sealed.data.endsWith(QLatin1String("==")));
    EXPECT_EQ(sealed.sign, SecureAPIClient::signature(kSignKey.toUtf8(), sealed.timestamp, sealed.nonce, sealed.data));

    const QJsonObject json = QJsonDocument::fromJson(sealed.toJson()).object();
    EXPECT_EQ(json.keys(), (QStringList{"data", "nonce", "sign", "timestamp"}));
    EXPECT_TRUE(json.value("timestamp").isDouble());
    EXPECT_EQ(qint64(json.value("timestamp").toDouble()), sealed.timestamp);

    EXPECT_EQ(client.openResponse(envelope(sealed.data.toLatin1())), QByteArray());
}

TEST(SecureChannelSeal, RequestsInTheSameMillisecondStillDiffer)
{
    const SecureAPIClient client(keySettings());
    QSet<QString> nonces, datas, signs, gcmNonces;
    for (int i = 0; i < 200; ++i) {
        const SecureAPIEncryptedRequest r = client.sealRequest("{}");
        nonces.insert(r.nonce);
        datas.insert(r.data);
        signs.insert(r.sign);
        gcmNonces.insert(QString::fromLatin1(QByteArray::fromBase64(r.data.toLatin1()).left(12).toHex()));
    }
    EXPECT_EQ(nonces.size(), 200);
    EXPECT_EQ(datas.size(), 200);
    EXPECT_EQ(signs.size(), 200);
    EXPECT_EQ(gcmNonces.size(), 200);
}

TEST(SecureChannelSeal, Base36)
{
    EXPECT_EQ(SecureAPIClient::toBase36(0), "0");
    EXPECT_EQ(SecureAPIClient::toBase36(35), "z");
    EXPECT_EQ(SecureAPIClient::toBase36(36), "10");
    EXPECT_EQ(SecureAPIClient::toBase36(std::numeric_limits<quint64>::max()), "3w5e11264sgsf");
}

TEST(SecureChannelSeal, InvalidKeySettingFailsBothWaysWithoutRevealingIt)
{
    const QString expected = SecureAPIClientError::describe(SecureAPIClientError::Kind::invalidEncryptionKey);
    const QString keys[] = {QStringLiteral("not base64 at all!!"), QString(), QStringLiteral("AAECAwQFBgc="),
                            QStringLiteral("AAECAwQFBgcICQoLDA0ODw")};
    for (const QString& key : keys) {
        const SecureAPIClient client(keySettings(key));
        const QString seal = test::errorOf([&] { client.sealRequest("{}"); });
        EXPECT_EQ(seal, expected) << key.toStdString();
        EXPECT_EQ(test::errorOf([&] { client.openResponse(envelope(kBoxB64)); }), expected) << key.toStdString();
        if (!key.isEmpty()) {
            EXPECT_FALSE(seal.contains(key));
        }
    }
}

// ---- against the development backend

class SecureChannelInterop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString(); }
    DevBackend backend;
};

TEST_F(SecureChannelInterop, ServerOpensOurRequestAndWeOpenItsAnswer)
{
    backend.putProjectAnswer("zeq", "b1", R"({"project_url":"${BASE}/x.zip","engine_version":"3.8.6"})");
    const SecureAPIClient client;
    const HttpClient::Response answer =
        client.post(*client.endpointUrl("/Varnholt/api/project"), R"({"zeqId":"zeq","dlBuildId":"b1"})");
    ASSERT_EQ(answer.statusCode, 200);
    const QJsonObject opened = QJsonDocument::fromJson(client.openResponse(answer.body)).object();
    EXPECT_EQ(opened.value("project_url").toString(), backend.baseUrl() + "/x.zip");
    EXPECT_EQ(opened.value("engine_version").toString(), "3.8.6");

    const QList<QJsonObject> requests = backend.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value("contentType").toString(), "application/json");
    EXPECT_EQ(requests[0].value("accept").toString(), "application/json");
    EXPECT_EQ(requests[0].value("requestText").toString(), R"({"zeqId":"zeq","dlBuildId":"b1"})");
}

TEST_F(SecureChannelInterop, ServerOpensEmptyAndLargeRequests)
{
    const SecureAPIClient client;
    const QUrl url = *client.endpointUrl("/Varnholt/api/report/event");
    EXPECT_EQ(client.post(url, QByteArray()).statusCode, 200);
    const QByteArray large = "{\"pad\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}";
    EXPECT_EQ(client.post(url, large).statusCode, 200);
    const QList<QJsonObject> requests = backend.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].value("requestText").toString(), "");
    EXPECT_EQ(requests[1].value("requestText").toString().size(), large.size());
}

TEST_F(SecureChannelInterop, ServerRefusesBadSignatureStaleTimestampAndReplay)
{
    const SecureAPIClient client;
    const QUrl url = *client.endpointUrl("/Varnholt/api/project");
    const HttpClient::Headers headers = {{"Content-Type", "application/json"}};
    const QByteArray signingKey = backend.settings().signingKey.toUtf8();

    SecureAPIEncryptedRequest stale = client.sealRequest("{}");
    stale.timestamp -= 6 * 60 * 1000;
    stale.sign = SecureAPIClient::signature(signingKey, stale.timestamp, stale.nonce, stale.data);

    SecureAPIEncryptedRequest forged = client.sealRequest("{}");
    forged.sign = SecureAPIClient::signature("another key", forged.timestamp, forged.nonce, forged.data);

    SecureAPIEncryptedRequest alteredData = client.sealRequest("{}");
    alteredData.data = QString::fromLatin1(SecureAPIClient::sealBox(QByteArray::fromBase64(backend.settings().channelKey.toLatin1()),
                                                                    QByteArray(12, '\0'), "{}")
                                               .toBase64());

    const SecureAPIEncryptedRequest once = client.sealRequest("{}");

    struct Case {
        const char* name;
        QByteArray body;
        int status;
        QString error;
    };
    const Case cases[] = {
        {"fresh request", once.toJson(), 200, QString()},
        {"replayed nonce", once.toJson(), 401, "replayed nonce"},
        {"timestamp 6 minutes old", stale.toJson(), 401, "timestamp out of range"},
        {"signed with another key", forged.toJson(), 401, "invalid signature"},
        {"data changed after signing", alteredData.toJson(), 401, "invalid signature"},
    };
    for (const Case& c : cases) {
        const HttpClient::Response r = client.http().post(url, c.body, headers);
        EXPECT_EQ(r.statusCode, c.status) << c.name;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(QJsonDocument::fromJson(r.body).object().value("error").toString(), c.error) << c.name;
        }
    }
}

TEST_F(SecureChannelInterop, TransportFailuresKeepThePlatformDescription)
{
    Settings slow = backend.settings();
    slow.requestTimeoutMs = 300;
    backend.setFault("/Varnholt/api/project", {.delayMs = 5000});
    const SecureAPIClient client(slow);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(test::errorOf([&] { client.post(*client.endpointUrl("/Varnholt/api/project"), "{}"); }),
              QStringLiteral("请求超时。"));
    EXPECT_LT(timer.elapsed(), 3000);

    // Nobody listens on a port that was just freed: a refused connection, in Qt's words.
    Settings closed = backend.settings();
    closed.backendUrl = "http://127.0.0.1:1";
    const SecureAPIClient refused(closed);
    const QString description = test::errorOf([&] { refused.post(*refused.endpointUrl("/Varnholt/api/project"), "{}"); });
    EXPECT_TRUE(description.contains("refused", Qt::CaseInsensitive)) << description.toStdString();
}

TEST(SecureChannelAddress, CannotBeFormedWithoutAnAbsoluteBase)
{
    struct Case {
        QString base;
        bool formed;
    };
    const Case cases[] = {
        {"", false},
        {"not a url", false},
        {"ftp://example.com", false},
        {"example.com", false},
        {"https://tools.example.com", true},
        {"http://127.0.0.1:8080/prefix", true},
    };
    for (const Case& c : cases) {
        Settings s = Settings::current();
        s.backendUrl = c.base;
        const auto url = SecureAPIClient(s).endpointUrl("/Varnholt/api/project");
        EXPECT_EQ(url.has_value(), c.formed) << c.base.toStdString();
        if (url) {
            EXPECT_EQ(url->toString(), c.base + "/Varnholt/api/project");
        }
    }
}
