#pragma once

#include "Cancellation.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace corvane {

// Downloads a file. Core code (archives, tools) depends on this seam only; the HTTP client of the
// backend subsystem implements it, tests may use the development backend through it.
class Downloader {
public:
    // (bytes written so far, bytes expected); only called when the server announced a length.
    // Called on the downloader's own thread: receivers that touch the interface hop there.
    using ProgressFn = std::function<void(qint64 written, qint64 expected)>;

    virtual ~Downloader() = default;

    // Blocks the calling (worker) thread until the body is saved at `destination`: whatever was
    // there is removed, missing parent folders are created and the finished file is moved into
    // place, so a half-written file never sits at `destination`. The HTTP status is not examined.
    // Throws SystemError with the platform's description on a transport or file failure, and
    // CancelledError when `cancel` is raised.
    virtual void download(const QUrl& url, const QString& destination, const ProgressFn& onProgress = {},
                          const CancelToken& cancel = CancelToken()) = 0;
};

} // namespace corvane
