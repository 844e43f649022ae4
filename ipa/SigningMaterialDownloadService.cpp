#include "ipa/SigningMaterialDownloadService.h"

#include "core/FileOps.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QProcess>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace corvane {

namespace {

const QString kCertPath = QStringLiteral("/Varnholt/api/ios/profiles/downloadCertfile");
const QString kFolderPlaceholder = QStringLiteral("自动签名材料");
const QString kNoMaterials = QStringLiteral("证书接口未返回可用签名材料");

struct Material {
    QUrl downloadUrl;
    QUrl certDownloadUrl;
    QString certPassword;
};

// One member of a material: present, text. Anything else fails the decoding as a whole.
QString requiredText(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw JsonDecodingError(JsonDecodingError::Kind::missingKey);
    if (!value.isString())
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch);
    return value.toString();
}

std::optional<Material> decodeMaterial(const QJsonObject& result, const QString& key)
{
    const QJsonValue value = result.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch);
    const QJsonObject object = value.toObject();
    Material material;
    material.downloadUrl = QUrl(requiredText(object, QStringLiteral("downloadUrl")));
    material.certDownloadUrl = QUrl(requiredText(object, QStringLiteral("certDownloadUrl")));
    material.certPassword = requiredText(object, QStringLiteral("certPassword"));
    return material;
}

QString materialKey(ExportMethod method)
{
    return method == ExportMethod::adHoc ? QStringLiteral("adHoc") : QStringLiteral("appStore");
}

void restrictToOwner(const QString& path)
{
    if (!QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw SystemError(QStringLiteral("无法设置文件权限：") + path);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SystemError(file.errorString() + QStringLiteral("：") + path);
    file.write(bytes);
    if (!file.commit())
        throw SystemError(file.errorString() + QStringLiteral("：") + path);
    restrictToOwner(path);
}

// A private folder in the system's temporary folder, readable by its owner only.
QString makePrivateFolder()
{
    const QString path = QDir::tempPath() + QStringLiteral("/Corvane-Signing-")
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    FileOps::makePath(QDir::tempPath());
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw SystemError(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("：") + path);
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        FileOps::removeAll(path);
        throw SystemError(reason + QStringLiteral("：") + path);
    }
    return path;
}

// The description of a failure with the temporary folder's path (in any spelling) hidden.
QString withoutFolder(QString text, const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != folder)
        text.replace(canonical, kFolderPlaceholder);
    text.replace(folder, kFolderPlaceholder);
    return text;
}

void removeQuietly(const QString& folder)
{
    try {
        FileOps::removeAll(folder);
    } catch (const std::exception&) {
        // Nothing more can be done; the folder is private to this user.
    }
}

void throwIfCancelled(const CancelToken& cancel)
{
    if (cancel.isCancelled())
        throw CancelledError(QStringLiteral("任务已取消"));
}

class Download {
public:
    Download(const SecureAPIClient& client, const CancelToken& cancel) : m_client(client), m_cancel(cancel) {}

    // The body as the backend meant it: the opened envelope when it is one, else the raw bytes.
    QByteArray openedBody(const QByteArray& body) const
    {
        try {
            return m_client.openResponse(body);
        } catch (const Error&) {
            return body;
        }
    }

    void fetch(const QUrl& url, const QString& destination) const
    {
        if (url.scheme().toLower() != QLatin1String("https") || url.host().isEmpty())
            throw SigningMaterialDownloadError(QStringLiteral("证书文件下载地址无效"));
        HttpClient::Response response;
        try {
            response = m_client.http().get(url, {}, SigningMaterialDownloadService::kRequestTimeoutMs, m_cancel,
                                           SigningMaterialDownloadService::kResourceTimeoutMs);
        } catch (const CancelledError&) {
            throw;
        } catch (const std::exception&) {
            throw SigningMaterialDownloadError(QStringLiteral("证书文件下载失败，请检查网络后重试"));
        }
        if (!response.isHttp || response.statusCode < 200 || response.statusCode > 299 || response.body.isEmpty())
            SigningMaterialDownloadService::throwBackendError(openedBody(response.body),
                                                              QStringLiteral("证书文件下载失败或内容为空"));
        writeFileAtomically(destination, response.body);
    }

    // Downloads, reads and checks the profile of `method`; a profile for another app or method
    // fails with `mismatch`.
    ProvisionProfile fetchProfile(const Material& material, ExportMethod method, const QString& folder,
                                  const QString& bundleID, const QString& mismatch) const
    {
        throwIfCancelled(m_cancel);
        const QString path = folder + QLatin1Char('/') + rawValue(method) + QStringLiteral(".mobileprovision");
        fetch(material.downloadUrl, path);
        const ProvisionProfile profile = ProvisionProfileReader::loadProfile(path);
        profile.validateExpiration(QDateTime::currentDateTimeUtc());
        if (profile.bundleID != bundleID || !profile.fits(method))
            throw SigningMaterialDownloadError(mismatch);
        return profile;
    }

private:
    const SecureAPIClient& m_client;
    CancelToken m_cancel;
};

// Whether `openssl pkcs12` opens the certificate with the password file. OpenSSL 3 refuses the
// RC2 encryption of many older exports unless its legacy provider is asked for, so such a refusal
// is tried once more with -legacy before the file counts as invalid.
bool certificateOpens(const QString& p12, const QString& passwordFile)
{
    auto attempt = [&](bool legacy, QByteArray* diagnostics) {
        QStringList arguments = {QStringLiteral("pkcs12"), QStringLiteral("-in"), p12, QStringLiteral("-passin"),
                                 QStringLiteral("file:") + passwordFile, QStringLiteral("-noout")};
        if (legacy)
            arguments << QStringLiteral("-legacy");
        QProcess process;
        process.setProgram(Settings::current().tools.path(Tool::openssl));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        if (!process.waitForStarted(-1))
            throw SystemError(process.errorString());
        process.closeWriteChannel();
        process.waitForFinished(-1);
        if (diagnostics)
            *diagnostics = process.readAll();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    };
    QByteArray diagnostics;
    if (attempt(false, &diagnostics))
        return true;
    const QByteArray lower = diagnostics.toLower();
    if (lower.contains("unsupported") || lower.contains("rc2"))
        return attempt(true, nullptr);
    return false;
}

} // namespace

SigningMaterialDownloadService::SigningMaterialDownloadService(Settings settings, HttpClient* http)
    : m_client(std::move(settings), http)
{
}

void SigningMaterialDownloadService::throwBackendError(const QByteArray& body, const QString& fallback)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        for (const QString& key : {QStringLiteral("message"), QStringLiteral("msg"), QStringLiteral("error")}) {
            const QJsonValue value = object.value(key);
            if (value.isString() && !value.toString().trimmed().isEmpty())
                throw APIError(value.toString());
        }
    }
    throw SigningMaterialDownloadError(fallback);
}

DownloadResult SigningMaterialDownloadService::download(const QString& bundleID, const QString& gameID,
                                                        const QList<ExportMethod>& methods, bool prepareOtherMethods,
                                                        const CancelToken& cancel) const
{
    if (methods.isEmpty())
        throw SigningMaterialDownloadError(QStringLiteral("请至少选择一种导出类型"));
    const std::optional<QUrl> url = m_client.endpointUrl(kCertPath);
    if (!url)
        throw SigningMaterialDownloadError(QStringLiteral("证书接口请求地址无效"));

    QJsonObject request;
    request.insert(QStringLiteral("bundleId"), bundleID);
    request.insert(QStringLiteral("zeqid"), gameID);
    const HttpClient::Response response =
        m_client.post(*url, QJsonDocument(request).toJson(QJsonDocument::Compact), cancel);

    const Download download(m_client, cancel);
    const QByteArray body = download.openedBody(response.body);
    if (response.statusCode < 200 || response.statusCode > 299)
        throwBackendError(body, QStringLiteral("证书接口请求失败，HTTP ") + QString::number(response.statusCode));

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throwBackendError(body, kNoMaterials);
    const QJsonObject root = document.object();
    const QJsonValue code = root.value(QStringLiteral("code"));
    QString codeText;
    if (code.isString())
        codeText = code.toString();
    else if (code.isDouble())
        codeText = QString::number(code.toDouble(), 'g', 17);
    if (codeText != QLatin1String("200"))
        throwBackendError(body, kNoMaterials);

    const QJsonValue resultValue = root.value(QStringLiteral("result"));
    if (resultValue.isUndefined() || resultValue.isNull())
        throwBackendError(body, kNoMaterials);
    if (!resultValue.isObject())
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch);
    const QJsonObject result = resultValue.toObject();
    QMap<ExportMethod, Material> materials;
    for (ExportMethod method : allExportMethods()) {
        if (const std::optional<Material> material = decodeMaterial(result, materialKey(method)))
            materials.insert(method, *material);
    }

    for (ExportMethod method : methods) {
        if (!materials.contains(method))
            throw SigningMaterialDownloadError(QStringLiteral("接口缺少 ") + rawValue(method) + QStringLiteral(" 签名材料"));
    }
    const Material reference = materials.value(methods.first());
    const auto sameCertificate = [&](const Material& material) {
        return material.certDownloadUrl == reference.certDownloadUrl && material.certPassword == reference.certPassword;
    };
    bool unified = !reference.certPassword.isEmpty();
    for (ExportMethod method : methods)
        unified = unified && sameCertificate(materials.value(method));
    if (!unified)
        throw SigningMaterialDownloadError(QStringLiteral("所选导出类型未返回统一的 P12 和密码，请手动选择证书目录"));

    const QString folder = makePrivateFolder();
    try {
        DownloadResult outcome;
        outcome.folder = folder;
        const QString p12 = folder + QStringLiteral("/certificate.p12");
        const QString passwordFile = folder + QStringLiteral("/password.txt");
        throwIfCancelled(cancel);
        download.fetch(reference.certDownloadUrl, p12);
        writeFileAtomically(passwordFile, reference.certPassword.toUtf8());
        if (!certificateOpens(p12, passwordFile))
            throw SigningMaterialDownloadError(QStringLiteral("下载的 P12 无效或密码不匹配"));

        for (ExportMethod method : methods) {
            outcome.profiles << download.fetchProfile(materials.value(method), method, folder, bundleID,
                                                      label(method) + QStringLiteral(" 描述文件与工程 Bundle ID 或导出类型不匹配"));
        }

        if (prepareOtherMethods) {
            for (ExportMethod method : allExportMethods()) {
                if (methods.contains(method))
                    continue;
                throwIfCancelled(cancel);
                const QString path = folder + QLatin1Char('/') + rawValue(method) + QStringLiteral(".mobileprovision");
                try {
                    if (!materials.contains(method))
                        throw SigningMaterialDownloadError(QStringLiteral("接口未提供对应描述文件"));
                    const Material material = materials.value(method);
                    if (!sameCertificate(material))
                        throw SigningMaterialDownloadError(QStringLiteral("该类型的 P12 与当前签名材料不一致"));
                    outcome.profiles << download.fetchProfile(material, method, folder, bundleID,
                                                              QStringLiteral("描述文件包名或类型不匹配"));
                } catch (const CancelledError&) {
                    throw;
                } catch (const std::exception&) {
                    QFile::remove(path);
                    outcome.unavailableMethods.insert(
                        method, withoutFolder(describeException(std::current_exception()), folder));
                }
            }
        }
        return outcome;
    } catch (const APIError&) {
        removeQuietly(folder);
        throw;
    } catch (const CancelledError&) {
        removeQuietly(folder);
        throw;
    } catch (...) {
        const QString description = withoutFolder(describeException(std::current_exception()), folder);
        removeQuietly(folder);
        throw SigningMaterialDownloadError(description);
    }
}

} // namespace corvane
