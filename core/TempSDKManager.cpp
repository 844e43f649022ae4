#include "TempSDKManager.h"

#include "ArchiveExtractor.h"
#include "FileOps.h"

#include <QDir>
#include <QFileInfo>

namespace corvane {

TempSDKError::TempSDKError(Kind kind, QString payload, QString description)
    : Error(std::move(description)), m_kind(kind), m_payload(std::move(payload))
{
}

TempSDKError TempSDKError::archiveNotFound(const QString& path)
{
    return TempSDKError(Kind::archiveNotFound, path, QStringLiteral("未找到 SDK 压缩包：") + path);
}

TempSDKError TempSDKError::unsupportedArchiveFormat(const QString& text)
{
    return TempSDKError(Kind::unsupportedArchiveFormat, text, QStringLiteral("不支持的 SDK 压缩格式：") + text);
}

TempSDKError TempSDKError::unzipFailed()
{
    return TempSDKError(Kind::unzipFailed, QString(), QStringLiteral("SDK 解压失败（zip）"));
}

TempSDKError TempSDKError::untarFailed()
{
    return TempSDKError(Kind::untarFailed, QString(), QStringLiteral("SDK 解压失败（tgz）"));
}

TempSDKError TempSDKError::invalidSDKStructure()
{
    return TempSDKError(Kind::invalidSDKStructure, QString(),
                        QStringLiteral("SDK 结构不合法（缺少【模板工程核心组件】，请检查！）"));
}

TempSDKManager::TempSDKManager(Downloader& downloader, ToolPaths tools)
    : m_downloader(downloader), m_tools(std::move(tools))
{
}

QString TempSDKManager::temporaryFolder(const QString& projectDir)
{
    const QFileInfo project(QDir::cleanPath(projectDir));
    return project.absolutePath() + QStringLiteral("/.template_updater_tmp");
}

QString TempSDKManager::archiveFileName(const QUrl& url, const QString& stem)
{
    const QString path = url.path();
    if (path.toLower().endsWith(QStringLiteral(".tar.gz")))
        return stem + QStringLiteral(".tar.gz");
    const QString last = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot + 1 < last.size())
        return stem + QLatin1Char('.') + last.mid(dot + 1);
    return stem + QStringLiteral(".zip");
}

QString TempSDKManager::downloadProgressMessage(qint64 written, qint64 expected)
{
    const double mb = 1048576.0;
    const qint64 percent = expected > 0 ? qint64(double(written) / double(expected) * 100.0) : 0;
    return QStringLiteral("⬇️ 模板工程下载中 ") + QString::asprintf("%.1f", double(written) / mb) + QStringLiteral(" / ")
        + QString::asprintf("%.1f", double(expected) / mb) + QStringLiteral(" MB (") + QString::number(percent)
        + QStringLiteral("%)");
}

QString TempSDKManager::prepareSDK(const QString& projectDir, const QUrl& url, const Downloader::ProgressFn& onProgress,
                                   const CancelToken& cancel)
{
    return prepareSDKIn(temporaryFolder(projectDir), url, onProgress, cancel);
}

QString TempSDKManager::prepareSDKIn(const QString& work, const QUrl& url, const Downloader::ProgressFn& onProgress,
                                     const CancelToken& cancel)
{
    FileOps::removeAll(work);
    FileOps::makePath(work);

    const QString archive = work + QLatin1Char('/') + archiveFileName(url);
    download(url, archive, onProgress, cancel);
    if (!FileOps::exists(archive))
        throw TempSDKError::archiveNotFound(archive);
    extract(archive, work);
    return findTemplateRoot(work);
}

void TempSDKManager::download(const QUrl& url, const QString& destination, const Downloader::ProgressFn& onProgress,
                              const CancelToken& cancel)
{
    Downloader::ProgressFn progress;
    if (onProgress) {
        // A server that sends no length gives no reports at all, rather than reports against zero.
        progress = [onProgress](qint64 written, qint64 expected) {
            if (expected >= 1)
                onProgress(written, expected);
        };
    }
    m_downloader.download(url, destination, progress, cancel);
}

void TempSDKManager::extract(const QString& archive, const QString& destination)
{
    const QString lower = archive.toLower();
    ArchiveExtractor extractor(m_tools);
    if (lower.endsWith(QStringLiteral(".zip"))) {
        if (!extractor.extract(ArchiveExtractor::Format::zip, archive, destination))
            throw TempSDKError::unzipFailed();
        return;
    }
    if (lower.endsWith(QStringLiteral(".tgz")) || lower.endsWith(QStringLiteral(".tar.gz"))) {
        if (!extractor.extract(ArchiveExtractor::Format::tarGz, archive, destination))
            throw TempSDKError::untarFailed();
        return;
    }
    throw TempSDKError::unsupportedArchiveFormat(QFileInfo(archive).absoluteFilePath().toLower());
}

bool TempSDKManager::isCompleteTemplate(const QString& folder)
{
    for (const char* name : {"ZEQAllLib", "Images.xcassets", "ios"})
        if (!FileOps::exists(folder + QLatin1Char('/') + QLatin1String(name)))
            return false;
    return true;
}

QString TempSDKManager::findTemplateRoot(const QString& folder)
{
    const QString root = QDir::cleanPath(folder);
    if (isCompleteTemplate(root))
        return root;
    const QDir dir(root);
    if (!QFileInfo(root).isDir())
        throw SystemError(QStringLiteral("无法读取文件夹：") + root);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString candidate = root + QLatin1Char('/') + name;
        if (isCompleteTemplate(candidate))
            return candidate;
    }
    throw TempSDKError::invalidSDKStructure();
}

void TempSDKManager::removeTemporaryFolder(const QString& projectDir)
{
    FileOps::removeAll(temporaryFolder(projectDir));
}

} // namespace corvane
