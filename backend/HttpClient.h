#pragma once

#include "core/Cancellation.h"
#include "core/Downloader.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

namespace corvane {

// The application's HTTP client: one network thread with one QNetworkAccessManager (shared
// cookies and connection pool, the system's trust store for HTTPS). Every call blocks the calling
// thread until the exchange ends, so jobs call it from their worker thread; the network work itself
// runs on the client's own thread, so the caller needs no event loop. Calls may come from any
// number of threads at once, but never from the client's network thread.
class HttpClient : public Downloader {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response {
        // False when the transport answered without HTTP (e.g. a non-HTTP address); then
        // statusCode is 0.
        bool isHttp = false;
        int statusCode = 0;
        QByteArray body;
    };

    HttpClient();
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The process-wide client. Stopped when the QCoreApplication ends.
    static HttpClient& shared();

    // Ends the network thread (running exchanges fail); later calls throw SystemError.
    void stop();

    // One POST. `timeoutMs` is an inactivity time-out (no byte moved for that long); <= 0 uses
    // Settings::current().requestTimeoutMs. Any HTTP status is returned with its body.
    // Throws SystemError with the platform's description when the transport fails (no connection,
    // time-out, connection dropped) and CancelledError when `cancel` is raised.
    Response post(const QUrl& url, const QByteArray& body, const Headers& headers, int timeoutMs = 0,
                  const CancelToken& cancel = CancelToken());

    // One GET whose body is kept in memory (small files such as profiles); errors as for post.
    // `totalTimeoutMs` > 0 also bounds the whole exchange (a body that trickles in forever).
    Response get(const QUrl& url, const Headers& headers = {}, int timeoutMs = 0,
                 const CancelToken& cancel = CancelToken(), int totalTimeoutMs = 0);

    // Downloader: streams the body into a temporary file beside `destination` and moves it into
    // place when it is complete. Progress reports come on the network thread, only when the
    // server announced a length. A body shorter than announced is a failure, never a file.
    void download(const QUrl& url, const QString& destination, const ProgressFn& onProgress = {},
                  const CancelToken& cancel = CancelToken()) override;

    // Same, with an explicit inactivity time-out (<= 0: the settings' request time-out) and an
    // optional bound on the whole transfer (<= 0: none). Returns the answer's status (the body
    // is in the file), for callers that accept only some statuses.
    Response download(const QUrl& url, const QString& destination, const ProgressFn& onProgress,
                  const CancelToken& cancel, int timeoutMs, int totalTimeoutMs = 0);

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace corvane
