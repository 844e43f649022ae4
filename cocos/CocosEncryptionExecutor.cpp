#include "cocos/CocosEncryptionExecutor.h"

#include "backend/HttpClient.h"
#include "cocos/CocosEncryptionError.h"
#include "cocos/ZipEntryCheck.h"
#include "core/Error.h"
#include "core/FileOps.h"
#include "core/Logger.h"
#include "core/ScriptRunner.h"
#include "core/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace corvane {

namespace {

const QString kInit = QStringLiteral("INIT");
const QString kStep1 = QStringLiteral("STEP1");
const QString kStep2 = QStringLiteral("STEP2");
const QString kStep3 = QStringLiteral("STEP3");
const QString kRuby = QStringLiteral("RUBY");
const QString kDone = QStringLiteral("DONE");

const QString kInstalledFolderName = QStringLiteral("CocosDecode");
const QString kLibraryFileName = QStringLiteral("libCocosDecode.a");

QString absoluteClean(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isInside(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// Creates one folder that only the user can enter; the system's temporary folder is shared.
void makePrivateDir(const QString& path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        throw SystemError(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral("：") + path);
}

// Removes the temporary folder on every way out of the step; a failure to remove is ignored.
struct RemoveOnExit {
    QString path;
    ~RemoveOnExit()
    {
        try {
            FileOps::removeAll(path);
        } catch (...) {
        }
    }
};

// Entries of a folder without following links; `hidden` decides whether dot entries count.
QFileInfoList entriesOf(const QString& folder, bool hidden)
{
    QDir::Filters filters = QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot;
    if (hidden)
        filters |= QDir::Hidden;
    return QDir(folder).entryInfoList(filters, QDir::Name);
}

// Every link below `folder` must lead to something inside it, both by its text and on disk, so
// the folder can be copied elsewhere without pointing anywhere outside its copy.
bool linksStayInside(const QString& folder)
{
    const QString lexicalRoot = absoluteClean(folder);
    const QString realRoot = QFileInfo(folder).canonicalFilePath();
    if (realRoot.isEmpty())
        return false;
    for (const QFileInfo& entry : entriesOf(folder, true)) {
        if (entry.isSymLink()) {
            std::error_code ec;
            const std::filesystem::path target =
                std::filesystem::read_symlink(QFile::encodeName(entry.absoluteFilePath()).toStdString(), ec);
            if (ec || target.is_absolute())
                return false;
            const QString text = QFile::decodeName(QByteArray::fromStdString(target.string()));
            if (!isInside(QDir::cleanPath(entry.absolutePath() + QLatin1Char('/') + text), lexicalRoot))
                return false;
            const QString real = entry.canonicalFilePath();
            if (real.isEmpty() || !isInside(real, realRoot))
                return false;
        } else if (entry.isDir() && !linksStayInside(entry.absoluteFilePath())) {
            return false;
        }
    }
    return true;
}

} // namespace

CocosEncryptionExecutor::CocosEncryptionExecutor(QString projectRoot, QString gameResourcesURL,
                                                 CocosEngineVersion engineVersion, Logger& logger, HttpClient* http,
                                                 CancelToken cancel)
    : m_projectRoot(absoluteClean(projectRoot)),
      m_gameResourcesURL(absoluteClean(gameResourcesURL)),
      m_engineVersion(engineVersion),
      m_logger(logger),
      m_http(http),
      m_cancel(std::move(cancel))
{
}

void CocosEncryptionExecutor::run() const
{
    m_logger.info(QStringLiteral("开始执行 Cocos 资源解密自动配置"), kInit);

    m_logger.info(QStringLiteral("Step 1：配置 game_resources"), kStep1);
    runScript(QStringLiteral("cocos_add_game_resources"), {m_projectRoot, m_gameResourcesURL}, kStep1);
    m_logger.info(QStringLiteral("Step 1 完成"), kStep1);

    m_logger.info(QStringLiteral("Step 2：注入 Cocos 解密源码"), kStep2);
    runScript(decryptCodeScriptName(m_engineVersion), {m_projectRoot}, kStep2);
    m_logger.info(QStringLiteral("Step 2 完成"), kStep2);

    m_logger.info(QStringLiteral("Step 3：接入 Cocos 解密库"), kStep3);
    const QString installed = obtainLibraryFolder();
    m_logger.info(QStringLiteral("解密库已同步到：") + installed, kStep3);
    runScript(QStringLiteral("cocos_add_decode_library"),
              {m_projectRoot, installed, generationArgument(m_engineVersion)}, kStep3);
    m_logger.info(QStringLiteral("Step 3 完成"), kStep3);

    m_logger.info(QStringLiteral("🎉 Cocos 解密任务执行完成"), kDone);
}

QString CocosEncryptionExecutor::findScript(const QString& name) const
{
    const QString path = Settings::current().scriptPath(name);
    if (!QFileInfo(path).isFile()) {
        const CocosEncryptionError error = CocosEncryptionError::missingScript(name);
        m_logger.error(error.description(), kRuby);
        throw error;
    }
    return path;
}

void CocosEncryptionExecutor::runScript(const QString& name, const QStringList& arguments, const QString& stage) const
{
    const QString script = findScript(name);
    ScriptRunner::run(ScriptExecutable::ruby, script, arguments, &m_logger, stage, true, m_cancel);
}

QString CocosEncryptionExecutor::obtainLibraryFolder() const
{
    const QString temp = QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + tempFolderPrefix()
                         + QUuid::createUuid().toString(QUuid::WithoutBraces);
    makePrivateDir(temp);
    const RemoveOnExit cleanup{temp};
    const QString extracted = temp + QStringLiteral("/extracted");
    makePrivateDir(extracted);

    m_logger.info(QStringLiteral("下载解密库"), kStep3);
    const QString downloaded = temp + QStringLiteral("/download.part");
    downloadArchive(downloaded);
    const QString zipPath = temp + QStringLiteral("/cocos_decode.zip");
    QFile::remove(zipPath);
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(downloaded).toStdString(), QFile::encodeName(zipPath).toStdString(), ec);
    if (ec)
        throw SystemError(QString::fromStdString(ec.message()) + QStringLiteral("：") + zipPath);

    unpackArchive(zipPath, extracted);

    QString root;
    if (isValidLibraryFolder(extracted)) {
        root = extracted;
    } else {
        if (!QDir(extracted).isReadable())
            throw SystemError(QStringLiteral("无法读取目录：") + extracted);
        for (const QFileInfo& entry : entriesOf(extracted, false)) {
            if (isValidLibraryFolder(entry.absoluteFilePath())) {
                root = entry.absoluteFilePath();
                break;
            }
        }
    }
    if (root.isEmpty())
        throw CocosEncryptionError::invalidArchive();

    const QString target = m_projectRoot + QLatin1Char('/') + kInstalledFolderName;
    if (FileOps::exists(target)) {
        FileOps::removeAll(target);
        m_logger.info(QStringLiteral("清理旧版 CocosDecode 目录"), kStep3);
    }
    if (QFileInfo(root).fileName() == kInstalledFolderName) {
        FileOps::copyTree(root, target);
    } else {
        FileOps::makePath(target);
        for (const QFileInfo& entry : entriesOf(root, false))
            FileOps::copyEntry(entry.absoluteFilePath(), target + QLatin1Char('/') + entry.fileName());
    }

    removeStaleLibraries(target);
    return target;
}

void CocosEncryptionExecutor::downloadArchive(const QString& destination) const
{
    const QString base = Settings::current().cdnUrl;
    const QUrl url(base + archivePath());
    if (base.isEmpty() || !url.isValid())
        throw CocosEncryptionError::downloadFailed();
    HttpClient& http = m_http ? *m_http : HttpClient::shared();
    const HttpClient::Response response = http.get(url, {}, 0, m_cancel);
    if (!response.isHttp || response.statusCode < 200 || response.statusCode > 299)
        throw CocosEncryptionError::downloadFailed();
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(response.body) != response.body.size()
        || !file.flush())
        throw SystemError(file.errorString() + QStringLiteral("：") + destination);
}

void CocosEncryptionExecutor::unpackArchive(const QString& zipPath, const QString& extractedPath) const
{
    // The archive comes from outside: refuse entries that would land outside `extracted` or make
    // the unpacker stop to ask, before anything is written.
    if (const std::optional<QString> reason = findUnsafeZipEntry(zipPath)) {
        m_logger.error(QStringLiteral("解密库压缩包包含不安全的条目，已拒绝解压：") + *reason, kStep3);
        throw CocosEncryptionError::unzipFailed();
    }
    try {
        ScriptRunner::runShell({Settings::current().tools.path(Tool::unzip), QStringLiteral("-q"), zipPath,
                                QStringLiteral("-d"), extractedPath});
    } catch (const ShellError&) {
        throw CocosEncryptionError::unzipFailed();
    }
}

void CocosEncryptionExecutor::removeStaleLibraries(const QString& keptFolder) const
{
    const QString kept = QDir::cleanPath(keptFolder) + QLatin1Char('/');
    // Links are neither followed nor descended into: a link may lead out of the project, and a
    // library behind a link that stays inside is reached through its real folder anyway.
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        for (const QFileInfo& entry : entriesOf(folder, false)) {
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            if (entry.isSymLink() || !entry.isDir()) {
                if (entry.fileName() == kLibraryFileName && !path.startsWith(kept)) {
                    QFile::remove(path);  // removes a link itself, never its target
                    m_logger.info(QStringLiteral("清理旧版解密库：") + path, kStep3);
                }
            } else {
                walk(path);
            }
        }
    };
    walk(m_projectRoot);
}

bool CocosEncryptionExecutor::isValidLibraryFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return false;
    const QDir dir(folder);
    for (const char* name : {"EngineAdapter.h", "ExFileUtilsv5.h", "ExFileUtilsv5.mm"})
        if (!QFileInfo::exists(dir.filePath(QLatin1String(name))))
            return false;
    if (!QFileInfo::exists(dir.filePath(kLibraryFileName))
        && !QFileInfo::exists(dir.filePath(QStringLiteral("iOS/libs/") + kLibraryFileName)))
        return false;
    return linksStayInside(folder);
}

} // namespace corvane
