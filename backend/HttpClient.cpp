#include "HttpClient.h"

#include "core/Error.h"
#include "core/SystemErrorText.h"
#include "core/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace corvane {

namespace {

const QString kCancelled = QStringLiteral("任务已取消");
// The texts the platform uses for these transport failures; Qt itself reports a time-out as a
// plain cancellation, which would mislead the user.
const QString kTimedOut = QStringLiteral("请求超时。");
const QString kConnectionLost = QStringLiteral("网络连接已中断。");

// Qt reports HTTP error statuses as reply errors too. Those are answers, not transport failures:
// the codes 201-299 (content) and 401-499 (server) come from the status line, and so do
// ProtocolInvalidOperationError (400) and ProxyAuthenticationRequiredError (407).
bool isTransportFailure(QNetworkReply::NetworkError error, bool hasStatus, int status)
{
    if (error == QNetworkReply::NoError)
        return false;
    if (!hasStatus)
        return true;
    const int code = int(error);
    const bool fromStatus = (code >= 201 && code <= 299) || (code >= 401 && code <= 499)
                            || error == QNetworkReply::ProtocolInvalidOperationError
                            || error == QNetworkReply::ProxyAuthenticationRequiredError
                            // a redirect without a usable Location is still the server's answer
                            || (error == QNetworkReply::ProtocolUnknownError && status >= 300 && status <= 399);
    return !fromStatus;
}

// A server that closes the connection before the answer is complete (cut mid-body with a
// Content-Length or inside a chunked body, or before any answer at all) is a dropped connection;
// Qt's own text for it ("Connection closed") is neither the user's language nor the platform's.
QString transportFailureText(QNetworkReply::NetworkError error, const QString& platformText)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TimeoutError:
        return kTimedOut;
    case QNetworkReply::RemoteHostClosedError:
        return kConnectionLost;
    default:
        return platformText;
    }
}

enum class CallKind { post, get, download };

// The authorities to trust with a CORVANE_CA_FILE: the system's and the file's. Qt stops loading
// the system's roots on demand once a configuration lists authorities of its own, so they are
// listed explicitly. A setting that names no usable PEM file fails every request with a clear
// text rather than silently falling back to the system's trust alone.
QList<QSslCertificate> trustedWithCaFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SystemError(QStringLiteral("无法读取 CORVANE_CA_FILE 证书文件：") + path);
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.read(16 * 1024 * 1024), QSsl::Pem);
    if (certificates.isEmpty())
        throw SystemError(QStringLiteral("CORVANE_CA_FILE 中没有 PEM 证书：") + path);
    static const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    return system + certificates;
}

// One exchange. The network thread fills it; the calling thread waits on `cv` for `done`.
struct Call {
    CallKind kind = CallKind::post;
    QUrl url;
    QByteArray body;
    HttpClient::Headers headers;
    int timeoutMs = 0;
    int totalTimeoutMs = 0;
    QList<QSslCertificate> trusted;  // with CORVANE_CA_FILE: every authority to trust (read on the calling thread)

    // Download only (touched on the network thread).
    QString destination;
    Downloader::ProgressFn onProgress;
    std::unique_ptr<QTemporaryFile> file;
    qint64 written = 0;
    QString fileError;

    qint64 expected = -1;  // the announced body length, -1 when none (network thread only)
    QPointer<QNetworkReply> reply;
    bool cancelRequested = false;  // network thread only

    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    // Results (written before `done`).
    HttpClient::Response response;
    QString failure;  // transport or file failure, platform description
    bool cancelled = false;
};

} // namespace

struct HttpClient::Private {
    QThread thread;
    QObject* context = nullptr;  // lives on `thread`
    QNetworkAccessManager* manager = nullptr;
    std::mutex stateMutex;
    bool stopped = false;
    bool shuttingDown = false;  // network thread only

    void start()
    {
        thread.setObjectName(QStringLiteral("corvane-http"));
        thread.start();
        context = new QObject;
        context->moveToThread(&thread);
        QMetaObject::invokeMethod(
            context, [this] { manager = new QNetworkAccessManager(context); }, Qt::BlockingQueuedConnection);
    }

    void stop()
    {
        {
            // Under the same lock as run() posts its work, so every exchange started before the
            // stop is begun, and then aborted, before the thread ends.
            std::lock_guard lock(stateMutex);
            if (stopped)
                return;
            stopped = true;
            if (!thread.isRunning())
                return;
            QMetaObject::invokeMethod(
                context,
                [this] {
                    shuttingDown = true;
                    // Aborting finishes each running exchange, so no caller waits forever.
                    if (manager) {
                        const auto replies = manager->findChildren<QNetworkReply*>();
                        for (QNetworkReply* reply : replies)
                            reply->abort();
                    }
                    delete manager;
                    manager = nullptr;
                    QThread::currentThread()->quit();
                },
                Qt::QueuedConnection);
        }
        thread.wait();
    }

    ~Private()
    {
        // The thread has ended (or never ran an event), so the context can go from here.
        delete context;
    }

    void run(const std::shared_ptr<Call>& call, const CancelToken& cancel);
    void begin(const std::shared_ptr<Call>& call);
    void finish(const std::shared_ptr<Call>& call);
};

static void complete(const std::shared_ptr<Call>& call)
{
    {
        std::lock_guard lock(call->mutex);
        call->done = true;
    }
    call->cv.notify_all();
}

void HttpClient::Private::run(const std::shared_ptr<Call>& call, const CancelToken& cancel)
{
    if (QThread::currentThread() == &thread)
        qFatal("HttpClient called from its own network thread");
    if (cancel.isCancelled())
        throw CancelledError(kCancelled);
    const Settings settings = Settings::current();
    if (call->timeoutMs <= 0)
        call->timeoutMs = settings.requestTimeoutMs;
    if (!settings.caFile.isEmpty())
        call->trusted = trustedWithCaFile(settings.caFile);
    {
        std::lock_guard lock(stateMutex);
        if (stopped)
            throw SystemError(QStringLiteral("网络客户端已停止"));
        QMetaObject::invokeMethod(context, [this, call] { begin(call); }, Qt::QueuedConnection);
    }

    bool abortSent = false;
    std::unique_lock lock(call->mutex);
    while (!call->done) {
        call->cv.wait_for(lock, std::chrono::milliseconds(25));
        if (!call->done && !abortSent && cancel.isCancelled()) {
            abortSent = true;
            QMetaObject::invokeMethod(
                context,
                [call] {
                    call->cancelRequested = true;
                    if (call->reply)
                        call->reply->abort();
                },
                Qt::QueuedConnection);
        }
    }
    if (call->cancelled)
        throw CancelledError(kCancelled);
    if (!call->failure.isNull())
        throw SystemError(call->failure);
}

void HttpClient::Private::begin(const std::shared_ptr<Call>& call)
{
    if (call->cancelRequested || !manager) {
        call->cancelled = true;
        complete(call);
        return;
    }
    QNetworkRequest request(call->url);
    for (const auto& header : call->headers)
        request.setRawHeader(header.first, header.second);
    request.setTransferTimeout(call->timeoutMs);
    if (!call->trusted.isEmpty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setCaCertificates(ssl.caCertificates() + call->trusted);
        request.setSslConfiguration(ssl);
    }

    if (call->kind == CallKind::download) {
        // The body goes into a hidden temporary file beside the destination, so the final move
        // is a rename on one file system and a half-written file never sits at the destination.
        const QFileInfo dest(call->destination);
        std::error_code ec;
        std::filesystem::create_directories(dest.absolutePath().toStdString(), ec);
        if (ec) {
            call->failure = systemErrorText(ec.value());
            complete(call);
            return;
        }
        call->file = std::make_unique<QTemporaryFile>(dest.absolutePath() + QStringLiteral("/.") + dest.fileName()
                                                      + QStringLiteral(".download-XXXXXX"));
        if (!call->file->open()) {
            call->failure = systemErrorText(call->file->errorString());
            complete(call);
            return;
        }
    }

    QNetworkReply* reply = nullptr;
    switch (call->kind) {
    case CallKind::post:
        reply = manager->post(request, call->body);
        break;
    case CallKind::get:
    case CallKind::download:
        reply = manager->get(request);
        // Bounded buffering: the body streams to disk in steady pieces instead of piling up in
        // memory (large archives), and progress reports come at a regular pace.
        if (call->kind == CallKind::download)
            reply->setReadBufferSize(4 * 1024 * 1024);
        break;
    }
    call->reply = reply;

    // Qt can take a connection that the server closed mid-body for the end of the body (when
    // the close is seen before the rest is read) and report success. An announced length that
    // the bytes do not reach is therefore checked here, for every kind of call. (A chunked body
    // cut at a chunk boundary has no such check; what it carries is checked by its reader: the
    // archive's unpacking, the envelope's authentication.)
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [call, reply] {
        // Only a plain (not re-encoded) body has a length that the received bytes can match.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const bool encoded = !reply->rawHeader("Content-Encoding").isEmpty()
                             && reply->rawHeader("Content-Encoding").toLower() != "identity";
        call->expected = (length.isValid() && !encoded) ? length.toLongLong() : -1;
    });
    if (call->kind == CallKind::download) {
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [call, reply] {
            const QByteArray chunk = reply->readAll();
            if (chunk.isEmpty() || !call->fileError.isNull())
                return;
            if (call->file->write(chunk) != chunk.size()) {
                call->fileError = systemErrorText(call->file->errorString());
                reply->abort();
                return;
            }
            call->written += chunk.size();
            if (call->onProgress && call->expected >= 1)
                call->onProgress(call->written, call->expected);
        });
    }
    if (call->totalTimeoutMs > 0) {
        // Aborting without a cancellation request is reported as a time-out.
        QTimer::singleShot(call->totalTimeoutMs, reply, [reply] { reply->abort(); });
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, call] { finish(call); });
}

void HttpClient::Private::finish(const std::shared_ptr<Call>& call)
{
    QNetworkReply* reply = call->reply;
    if (!reply)
        return;
    reply->deleteLater();
    call->reply = nullptr;

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();

    if (call->cancelRequested || shuttingDown) {
        call->cancelled = true;
    } else if (!call->fileError.isNull()) {
        call->failure = call->fileError;
    } else if (isTransportFailure(error, status.isValid(), status.toInt())) {
        call->failure = transportFailureText(error, reply->errorString());
    } else {
        call->response.isHttp = status.isValid();
        call->response.statusCode = status.isValid() ? status.toInt() : 0;
        if (call->kind == CallKind::download) {
            const QByteArray rest = reply->readAll();
            if (!rest.isEmpty()) {
                if (call->file->write(rest) != rest.size())
                    call->failure = systemErrorText(call->file->errorString());
                call->written += rest.size();
            }
            if (call->failure.isNull() && call->expected >= 0 && call->written != call->expected)
                call->failure = kConnectionLost;
            if (call->failure.isNull() && !call->file->flush())
                call->failure = systemErrorText(call->file->errorString());
            if (call->failure.isNull()) {
                call->file->close();
                // Whatever is at the destination goes first (a failure to remove it shows up as a
                // failed move), then the finished file takes its place in one rename.
                const QString destination = call->destination;
                const QFileInfo existing(destination);
                if (existing.isDir() && !existing.isSymLink())
                    QDir(destination).removeRecursively();
                std::error_code ec;
                std::filesystem::rename(call->file->fileName().toStdString(), destination.toStdString(), ec);
                if (ec)
                    call->failure = systemErrorText(ec.value());
                else
                    call->file->setAutoRemove(false);
            }
        } else {
            call->response.body = reply->readAll();
            if (call->expected >= 0 && call->response.body.size() != call->expected) {
                call->response = HttpClient::Response();
                call->failure = kConnectionLost;
            }
        }
    }
    call->file.reset();  // removes the temporary file unless it was moved into place
    complete(call);
}

HttpClient::HttpClient() : d(std::make_unique<Private>())
{
    d->start();
}

HttpClient::~HttpClient()
{
    d->stop();
}

void HttpClient::stop()
{
    d->stop();
}

namespace {
HttpClient* g_shared = nullptr;
void stopShared()
{
    if (g_shared)
        g_shared->stop();
}
} // namespace

HttpClient& HttpClient::shared()
{
    static HttpClient* instance = [] {
        // Never freed: callers on other threads may still hold the reference at exit. The
        // network thread is stopped when the application object goes away.
        auto* client = new HttpClient;
        g_shared = client;
        qAddPostRoutine(stopShared);
        return client;
    }();
    return *instance;
}

HttpClient::Response HttpClient::post(const QUrl& url, const QByteArray& body, const Headers& headers, int timeoutMs,
                                      const CancelToken& cancel)
{
    auto call = std::make_shared<Call>();
    call->kind = CallKind::post;
    call->url = url;
    call->body = body;
    call->headers = headers;
    call->timeoutMs = timeoutMs;
    d->run(call, cancel);
    return call->response;
}

HttpClient::Response HttpClient::get(const QUrl& url, const Headers& headers, int timeoutMs, const CancelToken& cancel,
                                     int totalTimeoutMs)
{
    auto call = std::make_shared<Call>();
    call->kind = CallKind::get;
    call->url = url;
    call->headers = headers;
    call->timeoutMs = timeoutMs;
    call->totalTimeoutMs = totalTimeoutMs;
    d->run(call, cancel);
    return call->response;
}

void HttpClient::download(const QUrl& url, const QString& destination, const ProgressFn& onProgress,
                          const CancelToken& cancel)
{
    download(url, destination, onProgress, cancel, 0);
}

HttpClient::Response HttpClient::download(const QUrl& url, const QString& destination, const ProgressFn& onProgress,
                                          const CancelToken& cancel, int timeoutMs, int totalTimeoutMs)
{
    auto call = std::make_shared<Call>();
    call->kind = CallKind::download;
    call->url = url;
    call->destination = destination;
    call->onProgress = onProgress;
    call->timeoutMs = timeoutMs;
    call->totalTimeoutMs = totalTimeoutMs;
    d->run(call, cancel);
    return call->response;
}

} // namespace corvane
