// The ad configuration package download against the development backend.
#include "adconfig/AdConfigPackageService.h"
#include "support/DevBackend.h"
#include "support/ZipBuilder.h"

#include <QJsonObject>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::DevBackend;

namespace {

const QByteArray kZip = QByteArray("PK\x03\x04", 4) + QByteArray("ad config archive body");

struct Outcome {
    QString error;  // empty on success
    QByteArray bytes;
};

Outcome download(const AdConfigPackageService& service)
{
    try {
        return {QString(), service.downloadPackage("zeq1", "b1")};
    } catch (const Error& e) {
        return {e.description(), QByteArray()};
    }
}

const QString kNotZip = QStringLiteral("广告配置接口返回的不是有效 zip 数据");
const QString kContact = QStringLiteral("，请联系技术对接确认。");
const QString kEmpty = QStringLiteral("广告配置接口未返回有效 zip 数据");

} // namespace

TEST(AdConfigZipRecognition, Signatures)
{
    struct Case {
        QByteArray bytes;
        bool zip;
    };
    const Case cases[] = {
        {QByteArray("PK\x03\x04", 4), true},
        {QByteArray("PK\x05\x06", 4) + "rest", true},
        {QByteArray("PK\x07\x08", 4), true},
        {QByteArray("PK\x03", 3), false},
        {QByteArray("PK\x01\x02", 4), false},
        {QByteArray("pk\x03\x04", 4), false},
        {QByteArray(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AdConfigPackageService::isZipArchive(c.bytes), c.zip) << c.bytes.toHex().toStdString();
}

TEST(AdConfigZipRecognition, OnlyAWholeArchiveEndsWithItsDirectory)
{
    const QByteArray zip = test::makeZip({{"adzconfig.json", R"({"ad":1})"}, {"app.json", "{}"}});
    EXPECT_TRUE(AdConfigPackageService::endsWithZipDirectory(zip));
    // Cut anywhere, the end record is gone or no longer ends the bytes.
    for (qsizetype size = 0; size < zip.size(); ++size)
        EXPECT_FALSE(AdConfigPackageService::endsWithZipDirectory(zip.left(size))) << size;

    // A comment follows the end record; its length must reach exactly the last byte.
    QByteArray commented = zip;
    commented[commented.size() - 2] = 5;
    EXPECT_FALSE(AdConfigPackageService::endsWithZipDirectory(commented));
    EXPECT_TRUE(AdConfigPackageService::endsWithZipDirectory(commented + "hello"));
    EXPECT_FALSE(AdConfigPackageService::endsWithZipDirectory(commented + "hell"));
    const QByteArray emptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    EXPECT_TRUE(AdConfigPackageService::endsWithZipDirectory(emptyZip));
    // A directory said to lie beyond its own end record is no whole archive.
    QByteArray beyond = emptyZip;
    beyond[16] = 1;
    EXPECT_FALSE(AdConfigPackageService::endsWithZipDirectory(beyond));
    EXPECT_FALSE(AdConfigPackageService::endsWithZipDirectory(kZip));
}

class AdConfigPackageServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        backend.putAdPackage("zeq1", "b1", kZip);
    }
    DevBackend backend;
};

TEST_F(AdConfigPackageServiceTest, EncryptedPackageIsOpenedAndRequestCarriesTheIdentity)
{
    const Outcome outcome = download(AdConfigPackageService());
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.bytes, kZip);
    ASSERT_EQ(backend.requests().size(), 1);
    EXPECT_EQ(backend.requests().first().value("path").toString(), "/Varnholt/ad/downloadAppCfg");
    EXPECT_EQ(backend.requests().first().value("request").toObject(),
              (QJsonObject{{"zeqId", "zeq1"}, {"dlBuildId", "b1"}}));
}

TEST_F(AdConfigPackageServiceTest, PlainZipIsReturnedAsSentWhenWhole)
{
    const QByteArray zip = test::makeZip({{"adzconfig.json", QByteArray(20000, 'a')}});
    backend.putAdPackage("zeq1", "b1", zip);
    backend.setFault("/Varnholt/ad/downloadAppCfg", {.mode = "plain"});
    EXPECT_EQ(download(AdConfigPackageService()).bytes, zip);

    // Without a length, a connection cut mid-body looks like a complete answer to the client.
    backend.setFault("/Varnholt/ad/downloadAppCfg",
                     {.mode = "plain", .noContentLength = true, .dropAfterBytes = zip.size() / 2});
    const Outcome cut = download(AdConfigPackageService());
    EXPECT_EQ(cut.error, kNotZip + kContact);
    EXPECT_TRUE(cut.bytes.isEmpty());
}

TEST_F(AdConfigPackageServiceTest, FailedStatusesCarryTheBackendsMessage)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QString error;
    };
    const QString prefix = QStringLiteral("广告配置接口请求失败，HTTP ");
    const Case cases[] = {
        {"error text kept as received", 500, R"({"error":"  配置不存在  "})", prefix + "500：  配置不存在  "},
        {"empty body", 404, "", prefix + "404"},
        {"plain text is trimmed", 502, " Bad Gateway \n", prefix + "502：Bad Gateway"},
        {"blank error falls back to the body text", 500, R"({"error":"   "})", prefix + R"(500：{"error":"   "})"},
        {"blank body", 503, " \n\t", prefix + "503"},
        {"binary body", 500, QByteArray("\xff\xfe\x00\x81", 4), prefix + "500"},
        {"status below 200", 199, "", prefix + "199"},
        {"status 300", 300, "", prefix + "300"},
    };
    const AdConfigPackageService service;
    for (const Case& c : cases) {
        backend.setFault("/Varnholt/ad/downloadAppCfg", {.status = c.status, .body = c.body});
        EXPECT_EQ(download(service).error, c.error) << c.name;
    }
}

TEST_F(AdConfigPackageServiceTest, SuccessfulStatusesThatCarryNoArchive)
{
    struct Case {
        const char* name;
        DevBackend::Fault fault;
        QString error;
    };
    const Case cases[] = {
        {"empty body", {.body = QByteArray()}, kEmpty},
        {"encrypted empty plaintext", {.encryptedBody = QByteArray()}, kEmpty},
        {"code and msg", {.body = QByteArray(R"({"code":" E1001 ","msg":" 游戏不存在 "})")},
         kNotZip + "：E1001：游戏不存在" + kContact},
        {"msg only", {.body = QByteArray(R"({"msg":"游戏不存在"})")}, kNotZip + "：游戏不存在" + kContact},
        {"blank code and msg", {.body = QByteArray(R"({"code":"","msg":" "})")},
         kNotZip + R"(：{"code":"","msg":" "})" + kContact},
        {"error object", {.body = QByteArray(R"({"error":" denied "})")}, kNotZip + "： denied " + kContact},
        {"plain text", {.body = QByteArray("  service paused\n")}, kNotZip + "：service paused" + kContact},
        {"binary", {.body = QByteArray("\x01\xff\xfe\x00", 4)}, kNotZip + kContact},
        {"data not Base64", {.mode = "brokenEnvelope"}, kNotZip + R"(：{"data":"!!not*base64!!"})" + kContact},
        {"encrypted error object", {.encryptedBody = QByteArray(R"({"error":"配置已下线"})")},
         kNotZip + "：配置已下线" + kContact},
        {"encrypted code and msg", {.encryptedBody = QByteArray(R"({"code":"404","msg":"无配置"})")},
         kNotZip + "：404：无配置" + kContact},
        // An opened answer that is text is the backend's reason, shown as it is; bytes that are
        // no text never are, and a long text is cut.
        {"encrypted plain text", {.encryptedBody = QByteArray(" 该游戏广告配置尚未发布\n")}, kNotZip + "：该游戏广告配置尚未发布" + kContact},
        {"encrypted binary", {.encryptedBody = QByteArray("\x01\xff\xfe\x00", 4)}, kNotZip + kContact},
        {"long plain text", {.body = QByteArray(500, 'x')}, kNotZip + "：" + QString(300, QLatin1Char('x')) + "…" + kContact},
        {"long encrypted text cut between whole characters", {.encryptedBody = QByteArray("a") + QStringLiteral("😀").repeated(200).toUtf8()},
         kNotZip + "：a" + QStringLiteral("😀").repeated(149) + "…" + kContact},
    };
    const AdConfigPackageService service;
    for (const Case& c : cases) {
        backend.setFault("/Varnholt/ad/downloadAppCfg", c.fault);
        EXPECT_EQ(download(service).error, c.error) << c.name;
    }
}

TEST_F(AdConfigPackageServiceTest, EncryptedZipInAnyWrapping)
{
    const QByteArray emptyArchive = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
    backend.setFault("/Varnholt/ad/downloadAppCfg", {.encryptedBody = emptyArchive});
    EXPECT_EQ(download(AdConfigPackageService()).bytes, emptyArchive);
}

TEST_F(AdConfigPackageServiceTest, SettingsErrors)
{
    Settings noAddress = backend.settings();
    noAddress.backendUrl.clear();
    EXPECT_EQ(download(AdConfigPackageService(noAddress)).error, "广告配置接口请求地址无效");
    Settings badKey = backend.settings();
    badKey.channelKey = "***";
    EXPECT_EQ(download(AdConfigPackageService(badKey)).error, "接口加密密钥无效");
    EXPECT_TRUE(backend.requests().isEmpty());
}
