// The latest-template query against the development backend.
#include "template/ProjectTemplateService.h"
#include "support/DevBackend.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::DevBackend;

namespace {

// Success and failure folded into one comparable value; a failure leaves url empty and
// engineVersion absent.
struct Outcome {
    QString error;  // empty on success
    QString url;
    std::optional<QString> engineVersion;
};

// The default identity "zeq1"/"b1" is the one the tests register with the backend. Any Error
// thrown by fetchLatestTemplate becomes its description; other exceptions pass through to the
// test.
Outcome fetch(const ProjectTemplateService& service, const QString& zeqId = "zeq1", const QString& build = "b1")
{
    try {
        const TemplateDownloadInfo info = service.fetchLatestTemplate(zeqId, build);
        return {QString(), info.downloadURL.toString(), info.engineVersion};
    } catch (const Error& e) {
        return {e.description(), QString(), std::nullopt};
    }
}

// Expected when the answer names no template address at all: no address key, both keys empty, or
// an identity the backend does not know.
const QString kLatest = QStringLiteral("当前使用的工程模板已经是最新版本，不需要更新");
// Expected when an address key holds text that is not an absolute address, including a real
// address with a leading space.
const QString kMissingUrl = QStringLiteral("模板接口未返回有效的 project_url / project_ur1");

} // namespace

// Each test gets its own DevBackend. SetUp stops the test with the backend's start error if it
// failed to run.
class ProjectTemplateServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString(); }
    DevBackend backend;
};

TEST_F(ProjectTemplateServiceTest, ReturnsTheTemplateAddressAndSendsTheIdentity)
{
    const QUrl archive = backend.putTemplate("zeq1", "b1", "PK\x03\x04zip", "tpl.zip", "3.8.6");
    const Outcome outcome = fetch(ProjectTemplateService());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.url, archive.toString());
    EXPECT_EQ(outcome.engineVersion, std::optional<QString>("3.8.6"));

    // The backend records each request, and the "request" field holds the decoded body, which must
    // carry exactly the two identity fields.
    ASSERT_EQ(backend.requests().size(), 1);
    const QJsonObject request = backend.requests().first().value("request").toObject();
    EXPECT_EQ(request, (QJsonObject{{"zeqId", "zeq1"}, {"dlBuildId", "b1"}}));
}

TEST_F(ProjectTemplateServiceTest, DecodesTheAnswerByItsRules)
{
    struct Case {
        const char* name;
        QByteArray answer;
        Outcome expected;
    };
    const QString base = backend.baseUrl();
    const QString invalidType = JsonDecodingError::describe(JsonDecodingError::Kind::typeMismatch);
    // The expected addresses show that the backend puts its base address in place of ${BASE}.
    // project_url is used when it is a non-empty string; empty or null falls back to project_ur1.
    // engine_version is trimmed, and whitespace-only text counts as absent. A wrong JSON type
    // fails with typeMismatch whichever key holds it.
    const Case cases[] = {
        {"empty project_url falls back to project_ur1",
         R"({"project_url":"","project_ur1":"${BASE}/legacy.zip"})", {"", base + "/legacy.zip", std::nullopt}},
        {"project_url wins over project_ur1",
         R"({"project_url":"${BASE}/new.zip","project_ur1":"${BASE}/legacy.zip"})", {"", base + "/new.zip", std::nullopt}},
        {"null project_url falls back too", R"({"project_url":null,"project_ur1":"${BASE}/l.zip"})",
         {"", base + "/l.zip", std::nullopt}},
        {"neither key", R"({"other":1})", {kLatest, "", std::nullopt}},
        {"both empty", R"({"project_url":"","project_ur1":""})", {kLatest, "", std::nullopt}},
        {"engine version of spaces is absent", R"({"project_url":"${BASE}/t.zip","engine_version":"   "})",
         {"", base + "/t.zip", std::nullopt}},
        {"engine version is trimmed", R"({"project_url":"${BASE}/t.zip","engine_version":" 3.8.6\n"})",
         {"", base + "/t.zip", QString("3.8.6")}},
        {"blank project_url is not trimmed to nothing", R"({"project_url":" "})", {kMissingUrl, "", std::nullopt}},
        {"address with a leading space", R"({"project_url":" ${BASE}/t.zip"})", {kMissingUrl, "", std::nullopt}},
        {"not an address", R"({"project_url":"not a url"})", {kMissingUrl, "", std::nullopt}},
        {"relative address", R"({"project_url":"templates/t.zip"})", {kMissingUrl, "", std::nullopt}},
        {"project_url of another type", R"({"project_url":5})", {invalidType, "", std::nullopt}},
        {"engine_version of another type", R"({"project_url":"${BASE}/t.zip","engine_version":386})",
         {invalidType, "", std::nullopt}},
        {"answer is no object", R"(["x"])",
         {JsonDecodingError::describe(JsonDecodingError::Kind::malformed), "", std::nullopt}},
    };
    // One service serves every case, and putProjectAnswer replaces the answer before each fetch.
    const ProjectTemplateService service;
    for (const Case& c : cases) {
        backend.putProjectAnswer("zeq1", "b1", c.answer);
        const Outcome outcome = fetch(service);
        EXPECT_EQ(outcome.error, c.expected.error) << c.name;
        EXPECT_EQ(outcome.url, c.expected.url) << c.name;
        EXPECT_EQ(outcome.engineVersion, c.expected.engineVersion) << c.name;
    }
}

TEST_F(ProjectTemplateServiceTest, UnknownGameIsAlreadyLatest)
{
    // No answer was registered for this identity, and the service reports it as already up to
    // date, not as a request failure.
    EXPECT_EQ(fetch(ProjectTemplateService(), "unknown", "x").error, kLatest);
}

TEST_F(ProjectTemplateServiceTest, BadAnswersAndStatuses)
{
    // A valid template is registered first, so each error comes from the fault set for that case
    // and not from a missing answer.
    backend.putTemplate("zeq1", "b1", "PK\x03\x04", "tpl.zip");
    struct Case {
        const char* name;
        DevBackend::Fault fault;
        QString error;
    };
    // The envelope cases show the answer normally arrives encrypted. Bad Base64, a failed
    // authentication check and a box too short each have their own message. A plain JSON answer
    // lacks the envelope's key, and an encrypted empty plaintext is malformed JSON.
    const Case cases[] = {
        // The body of a failed status is not looked at, whatever it holds.
        {"status 500", {.status = 500, .body = QByteArray("{\"error\":\"boom\"}")}, "模板接口请求失败，HTTP 500"},
        {"status 404 with an envelope", {.status = 404}, "模板接口请求失败，HTTP 404"},
        {"status 302 without location", {.status = 302, .body = QByteArray()}, "模板接口请求失败，HTTP 302"},
        {"data not Base64", {.mode = "brokenEnvelope"}, "接口返回的加密数据无效"},
        {"tampered envelope", {.mode = "tamperedEnvelope"},
         CipherError::describe(CipherError::Kind::authenticationFailure)},
        {"short box", {.mode = "shortEnvelope"}, CipherError::describe(CipherError::Kind::incorrectParameterSize)},
        {"plain answer without envelope", {.mode = "plain"},
         JsonDecodingError::describe(JsonDecodingError::Kind::missingKey)},
        {"HTML page", {.mode = "notJson"}, JsonDecodingError::describe(JsonDecodingError::Kind::malformed)},
        {"encrypted empty plaintext", {.encryptedBody = QByteArray()},
         JsonDecodingError::describe(JsonDecodingError::Kind::malformed)},
    };
    const ProjectTemplateService service;
    for (const Case& c : cases) {
        backend.setFault("/Varnholt/api/project", c.fault);
        EXPECT_EQ(fetch(service).error, c.error) << c.name;
    }
}

TEST_F(ProjectTemplateServiceTest, SettingsErrorsComeBeforeAnyRequest)
{
    Settings noAddress = backend.settings();
    noAddress.backendUrl.clear();
    // Both settings faults are caught before any network call, which the empty request log below
    // confirms.
    EXPECT_EQ(fetch(ProjectTemplateService(noAddress)).error, "模板接口请求地址无效");

    Settings badKey = backend.settings();
    badKey.channelKey = "%%%";
    EXPECT_EQ(fetch(ProjectTemplateService(badKey)).error, "接口加密密钥无效");
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(ProjectTemplateServiceTest, TimeoutReachesTheCaller)
{
    Settings quick = backend.settings();
    // 300 ms against a 5000 ms delay forces the timeout, and its message reaches the caller as the
    // Error description.
    quick.requestTimeoutMs = 300;
    backend.setFault("/Varnholt/api/project", {.delayMs = 5000});
    EXPECT_EQ(fetch(ProjectTemplateService(quick)).error, "请求超时。");
}
