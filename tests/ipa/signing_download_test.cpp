#include "ipa/SigningMaterialDownloadService.h"

#include "ipa_support.h"
#include "support/DevBackend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kGame = QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d");
const QString kBundle = QStringLiteral("com.corvane.demo");
const QString kPassword = QStringLiteral("secret-p12");

int permissions(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// The development backend over HTTPS, a private temporary folder (TMPDIR) to count leftovers in,
// and in-process profile decoding.
class SigningDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        ASSERT_TRUE(backend.baseUrl().startsWith(QStringLiteral("https://")));
    }

    // Serves a standard material at /certs/<name> and returns "${BASE}/certs/<name>".
    QString serve(const QString& key, const QString& name)
    {
        backend.putCdnFile(QStringLiteral("certs/") + name, readFile(StandardMaterials::get().file(key)));
        return QStringLiteral("${BASE}/certs/") + name;
    }

    static QJsonObject material(const QString& profileUrl, const QString& certUrl, const QString& password = kPassword)
    {
        return {{QStringLiteral("downloadUrl"), profileUrl},
                {QStringLiteral("certDownloadUrl"), certUrl},
                {QStringLiteral("certPassword"), password}};
    }

    void answer(const QJsonObject& result, const QJsonValue& code = QStringLiteral("200"))
    {
        QJsonObject root{{QStringLiteral("code"), code}};
        if (!result.isEmpty())
            root.insert(QStringLiteral("result"), result);
        backend.putCertAnswer(kGame, kBundle, QJsonDocument(root).toJson(QJsonDocument::Compact));
    }

    // The usual answer: one certificate, an ad-hoc and an App Store profile for the project.
    void answerStandard()
    {
        const QString cert = serve(QStringLiteral("p12"), QStringLiteral("certificate.p12"));
        answer({{QStringLiteral("adHoc"), material(serve(QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")), cert)},
                {QStringLiteral("appStore"), material(serve(QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")), cert)}});
    }

    DownloadResult download(const QList<ExportMethod>& methods, bool prepareOthers = true,
                            const CancelToken& cancel = CancelToken())
    {
        DownloadResult result = SigningMaterialDownloadService().download(kBundle, kGame, methods, prepareOthers, cancel);
        made << result.folder;
        return result;
    }

    QString failure(const QList<ExportMethod>& methods, bool prepareOthers = true)
    {
        try {
            download(methods, prepareOthers);
        } catch (const Error& error) {
            return error.description();
        }
        return QString();
    }

    // Signing folders that no successful download handed over.
    QStringList leftovers() const
    {
        QStringList names = QDir(temp.path()).entryList({QStringLiteral("Corvane-Signing-*")}, QDir::AllEntries | QDir::Hidden);
        for (const QString& folder : made)
            names.removeAll(QFileInfo(folder).fileName());
        return names;
    }

    void TearDown() override
    {
        for (const QString& folder : made)
            QDir(folder).removeRecursively();
    }

    DevBackend backend{DevBackend::Options{.tls = true}};
    TempDir temp;
    ScopedEnv tmpdir{"TMPDIR", temp.path().toUtf8()};
    ScopedSettings noSecurity{[](Settings& s) { s.tools.setPath(Tool::security, QStringLiteral("/nonexistent/security")); }};
    QStringList made;
};

TEST_F(SigningDownloadTest, BothMethodsMakeAPrivateSigningFolder)
{
    answerStandard();
    const DownloadResult result = download({ExportMethod::adHoc, ExportMethod::appStore});
    EXPECT_TRUE(QFileInfo(result.folder).fileName().startsWith(QStringLiteral("Corvane-Signing-")));
    EXPECT_EQ(QFileInfo(result.folder).absolutePath(), QFileInfo(temp.path()).absoluteFilePath());
    const QString suffix = QFileInfo(result.folder).fileName().mid(16);
    EXPECT_EQ(suffix, suffix.toUpper());
    EXPECT_EQ(permissions(result.folder), 0700);
    EXPECT_EQ(QDir(result.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("ad-hoc.mobileprovision"), QStringLiteral("app-store-connect.mobileprovision"),
                           QStringLiteral("certificate.p12"), QStringLiteral("password.txt")}));
    for (const QString& name : QDir(result.folder).entryList(QDir::Files))
        EXPECT_EQ(permissions(result.folder + QLatin1Char('/') + name), 0600) << name.toStdString();
    EXPECT_EQ(readFile(result.folder + QStringLiteral("/password.txt")), kPassword.toUtf8());
    EXPECT_EQ(readFile(result.folder + QStringLiteral("/certificate.p12")), readFile(StandardMaterials::get().file(QStringLiteral("p12"))));
    ASSERT_EQ(result.profiles.size(), 2);
    EXPECT_EQ(result.profiles[0].profileType, ProvisionProfileType::adHoc);
    EXPECT_EQ(result.profiles[1].profileType, ProvisionProfileType::appStore);
    EXPECT_TRUE(result.unavailableMethods.isEmpty());

    const QList<QJsonObject> requests = backend.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].value(QStringLiteral("path")).toString(), QStringLiteral("/Varnholt/api/ios/profiles/downloadCertfile"));
    EXPECT_EQ(requests[0].value(QStringLiteral("contentType")).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(requests[0].value(QStringLiteral("accept")).toString(), QStringLiteral("application/json"));
    EXPECT_EQ(requests[0].value(QStringLiteral("request")).toObject(),
              (QJsonObject{{QStringLiteral("bundleId"), kBundle}, {QStringLiteral("zeqid"), kGame}}));
}

TEST_F(SigningDownloadTest, SelectedMethodsComeFirstThenOptionalOnes)
{
    answerStandard();
    const DownloadResult result = download({ExportMethod::appStore});
    ASSERT_EQ(result.profiles.size(), 2);
    EXPECT_EQ(result.profiles[0].profileType, ProvisionProfileType::appStore);
    EXPECT_EQ(result.profiles[1].profileType, ProvisionProfileType::adHoc);

    const DownloadResult only = download({ExportMethod::appStore}, false);
    EXPECT_EQ(only.profiles.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(only.folder + QStringLiteral("/ad-hoc.mobileprovision")));
}

TEST_F(SigningDownloadTest, OptionalMethodsThatCannotBePreparedAreRecorded)
{
    const QString cert = serve(QStringLiteral("p12"), QStringLiteral("certificate.p12"));
    const QString adHoc = serve(QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision"));
    struct Case {
        const char* name;
        QJsonObject appStore;   // empty: no appStore material
        QString reason;
    };
    const QList<Case> cases = {
        {"another app", material(serve(QStringLiteral("othbundle"), QStringLiteral("o.mobileprovision")), cert),
         QStringLiteral("描述文件包名或类型不匹配")},
        {"wrong type", material(serve(QStringLiteral("development"), QStringLiteral("d.mobileprovision")), cert),
         QStringLiteral("描述文件包名或类型不匹配")},
        {"missing", QJsonObject(), QStringLiteral("接口未提供对应描述文件")},
        {"other certificate", material(serve(QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")),
                                       serve(QStringLiteral("legacyP12"), QStringLiteral("other.p12"))),
         QStringLiteral("该类型的 P12 与当前签名材料不一致")},
        {"other password", material(serve(QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")), cert,
                                    QStringLiteral("another")),
         QStringLiteral("该类型的 P12 与当前签名材料不一致")},
    };
    for (const Case& c : cases) {
        QJsonObject result{{QStringLiteral("adHoc"), material(adHoc, cert)}};
        if (!c.appStore.isEmpty())
            result.insert(QStringLiteral("appStore"), c.appStore);
        answer(result);
        const DownloadResult outcome = download({ExportMethod::adHoc});
        ASSERT_EQ(outcome.profiles.size(), 1) << c.name;
        EXPECT_EQ(outcome.unavailableMethods, (QMap<ExportMethod, QString>{{ExportMethod::appStore, c.reason}})) << c.name;
        EXPECT_FALSE(QFileInfo::exists(outcome.folder + QStringLiteral("/app-store-connect.mobileprovision"))) << c.name;
    }

    // An expired optional profile is recorded with the reader's message.
    answer({{QStringLiteral("adHoc"), material(adHoc, cert)},
            {QStringLiteral("appStore"), material(serve(QStringLiteral("expired"), QStringLiteral("e.mobileprovision")), cert)}});
    const DownloadResult expired = download({ExportMethod::adHoc});
    EXPECT_TRUE(expired.unavailableMethods.value(ExportMethod::appStore).startsWith(QStringLiteral("AppStore 描述文件已过期")));
}

TEST_F(SigningDownloadTest, SelectedMethodsMustShareOneCertificateBeforeAnythingIsWritten)
{
    const QString cert = serve(QStringLiteral("p12"), QStringLiteral("certificate.p12"));
    const QString adHoc = serve(QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision"));
    const QString store = serve(QStringLiteral("appstore"), QStringLiteral("s.mobileprovision"));
    const QString unified = QStringLiteral("所选导出类型未返回统一的 P12 和密码，请手动选择证书目录");

    answer({{QStringLiteral("adHoc"), material(adHoc, cert)},
            {QStringLiteral("appStore"), material(store, QStringLiteral("${BASE}/certs/other.p12"))}});
    EXPECT_EQ(failure({ExportMethod::adHoc, ExportMethod::appStore}), unified);
    answer({{QStringLiteral("adHoc"), material(adHoc, cert)}, {QStringLiteral("appStore"), material(store, cert, QStringLiteral("x"))}});
    EXPECT_EQ(failure({ExportMethod::adHoc, ExportMethod::appStore}), unified);
    answer({{QStringLiteral("adHoc"), material(adHoc, cert, QString())}});
    EXPECT_EQ(failure({ExportMethod::adHoc}), unified);
    answer({{QStringLiteral("adHoc"), material(adHoc, cert)}});
    EXPECT_EQ(failure({ExportMethod::adHoc, ExportMethod::appStore}), QStringLiteral("接口缺少 app-store-connect 签名材料"));
    EXPECT_EQ(failure({}), QStringLiteral("请至少选择一种导出类型"));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(backend.requests().size(), 4);
}

TEST_F(SigningDownloadTest, CodeIsAcceptedAsNumberOrTextOnly200)
{
    answerStandard();
    const QJsonObject result = QJsonDocument::fromJson(readFile(backend.dataDir() + QStringLiteral("/certfile/") + kGame
                                                                + QLatin1Char('/') + kBundle + QStringLiteral(".json")))
                                   .object()
                                   .value(QStringLiteral("result"))
                                   .toObject();
    answer(result, 200);
    EXPECT_EQ(download({ExportMethod::adHoc}).profiles.size(), 2);
    answer(result, QStringLiteral("200"));
    EXPECT_EQ(download({ExportMethod::adHoc}).profiles.size(), 2);
    for (const QJsonValue& code : {QJsonValue(201), QJsonValue(QStringLiteral("200 ")), QJsonValue(true), QJsonValue()}) {
        answer(result, code);
        EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("证书接口未返回可用签名材料"));
    }
    answer({}, 200);
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("证书接口未返回可用签名材料"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SigningDownloadTest, BackendMessagesWinOverFallbacks)
{
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        bool sealed;
        QString expected;
        bool apiError;
    };
    const QList<Case> cases = {
        {"blank message then msg", 500, R"({"message":"  \n","msg":"服务维护中"})", false, QStringLiteral("服务维护中"), true},
        {"message first", 500, R"({"message":"A","msg":"B","error":"C"})", false, QStringLiteral("A"), true},
        {"error last", 500, R"({"msg":5,"error":" 坏了 "})", false, QStringLiteral(" 坏了 "), true},
        {"no message", 502, R"({"message":""})", false, QStringLiteral("证书接口请求失败，HTTP 502"), false},
        {"not json", 500, "<html>oops</html>", false, QStringLiteral("证书接口请求失败，HTTP 500"), false},
        {"sealed code error", 200, R"({"code":"404","msg":"未找到签名材料"})", true, QStringLiteral("未找到签名材料"), true},
        {"sealed no result", 200, R"({"code":200,"result":null,"msg":"暂无"})", true, QStringLiteral("暂无"), true},
    };
    for (const Case& c : cases) {
        DevBackend::Fault fault;
        fault.status = c.status;
        if (c.sealed)
            fault.encryptedBody = c.body;
        else
            fault.body = c.body;
        backend.setFault(QStringLiteral("/Varnholt/api/ios/profiles/downloadCertfile"), fault);
        try {
            download({ExportMethod::adHoc});
            ADD_FAILURE() << c.name;
        } catch (const APIError& error) {
            EXPECT_TRUE(c.apiError) << c.name;
            EXPECT_EQ(error.message(), c.expected) << c.name;
        } catch (const SigningMaterialDownloadError& error) {
            EXPECT_FALSE(c.apiError) << c.name;
            EXPECT_EQ(error.description(), c.expected) << c.name;
            EXPECT_EQ(error.domain(), QStringLiteral("SigningMaterialDownload"));
        }
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SigningDownloadTest, OnlyHttpsAddressesWithAHostAreDownloaded)
{
    const QString cert = serve(QStringLiteral("p12"), QStringLiteral("certificate.p12"));
    const QString adHoc = serve(QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision"));
    const QString base = backend.baseUrl();
    const QString upper = QStringLiteral("HTTPS") + base.mid(5);

    answer({{QStringLiteral("adHoc"), material(upper + QStringLiteral("/certs/a.mobileprovision"), upper + QStringLiteral("/certs/certificate.p12"))}});
    EXPECT_EQ(download({ExportMethod::adHoc}, false).profiles.size(), 1);

    const QStringList refused = {QStringLiteral("http") + base.mid(5) + QStringLiteral("/certs/certificate.p12"),
                                 QStringLiteral("ftp://127.0.0.1/certificate.p12"), QStringLiteral("https:///certificate.p12"),
                                 QStringLiteral("certs/certificate.p12")};
    for (const QString& url : refused) {
        answer({{QStringLiteral("adHoc"), material(adHoc, url)}});
        EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("证书文件下载地址无效")) << url.toStdString();
    }
    answer({{QStringLiteral("adHoc"), material(QStringLiteral("http://127.0.0.1:1/a.mobileprovision"), cert)}});
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("证书文件下载地址无效"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SigningDownloadTest, FailedFileDownloadsLeaveNoFolder)
{
    answerStandard();
    backend.setFault(QStringLiteral("/certs/certificate.p12"), {.status = 404, .body = QByteArray(R"({"error":"证书已失效"})")});
    try {
        download({ExportMethod::adHoc});
        ADD_FAILURE() << "a missing certificate downloaded";
    } catch (const APIError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("证书已失效"));
    }
    backend.setFault(QStringLiteral("/certs/certificate.p12"), {.mode = QStringLiteral("empty")});
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("证书文件下载失败或内容为空"));
    backend.clearFaults();
    backend.setFault(QStringLiteral("/certs/a.mobileprovision"), {.dropAfterBytes = 10});
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("证书文件下载失败，请检查网络后重试"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SigningDownloadTest, CertificateMustOpenWithThePassword)
{
    const QString adHoc = serve(QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision"));
    answer({{QStringLiteral("adHoc"), material(adHoc, serve(QStringLiteral("p12"), QStringLiteral("c.p12")), QStringLiteral("wrong"))}});
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("下载的 P12 无效或密码不匹配"));
    answer({{QStringLiteral("adHoc"), material(adHoc, serve(QStringLiteral("adhoc"), QStringLiteral("not.p12")))}});
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("下载的 P12 无效或密码不匹配"));
    EXPECT_TRUE(leftovers().isEmpty());

    // Older exports encrypted with RC2 open on the second try.
    answer({{QStringLiteral("adHoc"), material(adHoc, serve(QStringLiteral("legacyP12"), QStringLiteral("legacy.p12")))}});
    EXPECT_EQ(download({ExportMethod::adHoc}, false).profiles.size(), 1);
}

TEST_F(SigningDownloadTest, SelectedProfileMustFitTheProjectAndMethod)
{
    const QString cert = serve(QStringLiteral("p12"), QStringLiteral("certificate.p12"));
    answer({{QStringLiteral("adHoc"), material(serve(QStringLiteral("appstore"), QStringLiteral("s.mobileprovision")), cert)}});
    EXPECT_EQ(failure({ExportMethod::adHoc}), QStringLiteral("AdHoc 描述文件与工程 Bundle ID 或导出类型不匹配"));
    answer({{QStringLiteral("appStore"), material(serve(QStringLiteral("othbundle"), QStringLiteral("o.mobileprovision")), cert)}});
    EXPECT_EQ(failure({ExportMethod::appStore}), QStringLiteral("AppStore 描述文件与工程 Bundle ID 或导出类型不匹配"));
    answer({{QStringLiteral("appStore"), material(serve(QStringLiteral("expired"), QStringLiteral("e.mobileprovision")), cert)}});
    EXPECT_TRUE(failure({ExportMethod::appStore}).startsWith(QStringLiteral("AppStore 描述文件已过期（到期时间：")));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(SigningDownloadTest, MessagesNameTheFolderNeverItsPath)
{
    ScopedSettings security([](Settings& s) { s.tools.setPath(Tool::security, fakeSecurityPath()); });
    const QString cert = serve(QStringLiteral("p12"), QStringLiteral("certificate.p12"));
    const QString broken = serve(QStringLiteral("broken"), QStringLiteral("b.mobileprovision"));
    answer({{QStringLiteral("adHoc"), material(broken, cert)}});
    const QString message = failure({ExportMethod::adHoc});
    EXPECT_TRUE(message.contains(QStringLiteral("自动签名材料/ad-hoc.mobileprovision"))) << message.toStdString();
    EXPECT_FALSE(message.contains(temp.path()));
    EXPECT_FALSE(message.contains(QStringLiteral("Corvane-Signing-")));

    answer({{QStringLiteral("adHoc"), material(serve(QStringLiteral("adhoc"), QStringLiteral("a.mobileprovision")), cert)},
            {QStringLiteral("appStore"), material(broken, cert)}});
    const DownloadResult result = download({ExportMethod::adHoc});
    const QString reason = result.unavailableMethods.value(ExportMethod::appStore);
    EXPECT_TRUE(reason.contains(QStringLiteral("自动签名材料/app-store-connect.mobileprovision"))) << reason.toStdString();
    EXPECT_FALSE(reason.contains(result.folder));
}

TEST_F(SigningDownloadTest, CancellingWhileAProfileDownloadsLeavesNoFolder)
{
    answerStandard();
    backend.setFault(QStringLiteral("/certs/a.mobileprovision"), {.delayMs = 5000});
    CancelToken cancel;
    std::unique_ptr<QThread> canceller(QThread::create([cancel] {
        QThread::msleep(800);
        cancel.cancel();
    }));
    canceller->start();
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(download({ExportMethod::adHoc}, true, cancel), CancelledError);
    EXPECT_LT(clock.elapsed(), 4500);
    canceller->wait();
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
