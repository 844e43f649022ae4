#include "LocalDownloader.h"

#include "core/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvane::test {

void LocalDownloader::download(const QUrl& url, const QString& destination, const ProgressFn& onProgress,
                               const CancelToken& cancel)
{
    {
        QMutexLocker lock(&m_mutex);
        m_requested << url;
    }
    if (writeNothing)
        return;
    QByteArray bytes;
    if (body) {
        bytes = *body;
    } else {
        if (!url.isLocalFile())
            throw SystemError(QStringLiteral("unsupported URL: ") + url.toString());
        QFile source(url.toLocalFile());
        if (!source.open(QIODevice::ReadOnly))
            throw SystemError(source.errorString());
        bytes = source.readAll();
    }

    QFile::remove(destination);
    if (!QDir().mkpath(QFileInfo(destination).absolutePath()))
        throw SystemError(QStringLiteral("cannot create ") + QFileInfo(destination).absolutePath());
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        throw SystemError(out.errorString());
    const qint64 total = bytes.size();
    qint64 written = 0;
    do {
        if (cancel.isCancelled())
            throw CancelledError(QStringLiteral("cancelled"));
        const qint64 n = qMin(chunkSize, total - written);
        out.write(bytes.constData() + written, n);
        written += n;
        const qint64 expected = announceLength ? total : -1;
        {
            QMutexLocker lock(&m_mutex);
            m_progress.append({written, expected});
        }
        if (onProgress)
            onProgress(written, expected);
    } while (written < total);
    if (!out.commit())
        throw SystemError(out.errorString());
}

QList<QUrl> LocalDownloader::requested() const
{
    QMutexLocker lock(&m_mutex);
    return m_requested;
}

QList<QPair<qint64, qint64>> LocalDownloader::progress() const
{
    QMutexLocker lock(&m_mutex);
    return m_progress;
}

} // namespace corvane::test
