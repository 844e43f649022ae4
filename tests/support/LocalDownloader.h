#pragma once

#include "core/Downloader.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QUrl>
#include <optional>

namespace corvane::test {

// A Downloader for tests that serves file:// addresses (or a fixed body for any address) without
// a network, keeping the Downloader contract: the destination's old content is removed, parent
// folders are created and the finished file is moved into place. Progress is reported in chunks,
// with the length announced or (announceLength = false) not.
class LocalDownloader : public Downloader {
public:
    void download(const QUrl& url, const QString& destination, const ProgressFn& onProgress = {},
                  const CancelToken& cancel = CancelToken()) override;

    // Serve these bytes for every address instead of reading a file.
    std::optional<QByteArray> body;
    bool announceLength = true;
    // Return without writing anything (a transport that "succeeds" with no file).
    bool writeNothing = false;
    qint64 chunkSize = 64 * 1024;

    QList<QUrl> requested() const;
    // (written, expected) pairs reported, in order.
    QList<QPair<qint64, qint64>> progress() const;

private:
    mutable QMutex m_mutex;
    QList<QUrl> m_requested;
    QList<QPair<qint64, qint64>> m_progress;
};

} // namespace corvane::test
