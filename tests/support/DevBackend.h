#pragma once

#include "core/Settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <optional>

namespace corvane::test {

// The development backend (devbackend/serve) as a real process on a free loopback port, with a
// temporary data folder, for the life of the object. While it lives, Settings::current() points
// the backend and CDN addresses at it and carries the test keys; the previous settings come back
// when it goes away.
//
//     DevBackend backend;                       // started, Settings::current() set
//     ASSERT_TRUE(backend.isRunning()) << backend.startError();
//     backend.putTemplate("zeq1", "build1", zipBytes, "tpl.zip", "3.8.6");
//     backend.setFault("/Varnholt/ad/downloadAppCfg", {.status = 500, .body = "oops"});
//     ... run the code under test ...
//     EXPECT_EQ(backend.events().size(), 1);
class DevBackend {
public:
    struct Options {
        bool tls = false;             // serve HTTPS with a self-signed certificate that this process trusts
        bool installSettings = true;  // set Settings::current() for the life of the object
    };

    // Misbehaviour of one path (an endpoint such as "/Varnholt/api/project", a CDN path such as
    // "/sdk/jdk-17.zip", or "*" for every path). Unset members keep the normal behaviour.
    struct Fault {
        std::optional<int> status{};              // answer with this HTTP status
        std::optional<QByteArray> body{};         // send these bytes instead of the normal body
        std::optional<QByteArray> encryptedBody{};  // send an encrypted envelope of these plaintext bytes
        // "plain": the unencrypted answer (e.g. the bare ad zip); "empty": no body;
        // "brokenEnvelope": {"data": <not Base64>}; "shortEnvelope": data of 27 bytes;
        // "tamperedEnvelope": the right answer with a flipped tag bit; "notJson": an HTML page.
        QString mode{};
        bool noContentLength = false;           // no Content-Length; the connection closes after the body
        int delayMs = 0;                        // wait before the status line (a hanging backend)
        int chunkDelayMs = 0;                   // send the body slowly: chunkSize bytes, then pause
        int chunkSize = 0;
        std::optional<qint64> dropAfterBytes{};   // cut the connection after this many body bytes
        bool chunked = false;                   // Transfer-Encoding: chunked (a cut leaves out the last chunk)
        std::optional<qint64> stallAfterBytes{};  // send this many body bytes, then nothing on an open connection
    };

    DevBackend();
    explicit DevBackend(const Options& options);
    ~DevBackend();
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    bool isRunning() const;
    QString startError() const { return m_startError; }

    QString baseUrl() const { return m_baseUrl; }   // "http://127.0.0.1:<port>", no trailing slash
    QUrl url(const QString& path) const { return QUrl(m_baseUrl + path); }
    quint16 port() const { return m_port; }
    QString dataDir() const { return m_data.path(); }

    // Settings pointing at this server (backend and CDN address, test keys), starting from the
    // settings that were current when the server started.
    Settings settings() const;

    // Points a program's environment at this server, as settings() does for this process: backend
    // and CDN addresses, the test keys.
    void addTo(QProcessEnvironment& environment) const;

    // The published test keys of devbackend/test-keys.env.
    static QString channelKey();
    static QString signingKey();

    // ---- data

    // Serves `archive` at /templates/<zeqId>/<dlBuildId>/<fileName> and makes the template
    // endpoint answer with that address (and the engine version when given). Returns the address.
    QUrl putTemplate(const QString& zeqId, const QString& dlBuildId, const QByteArray& archive,
                     const QString& fileName = QStringLiteral("template.zip"),
                     const std::optional<QString>& engineVersion = std::nullopt);
    // The template endpoint's plaintext answer for a game, verbatim ("${BASE}" becomes baseUrl()).
    void putProjectAnswer(const QString& zeqId, const QString& dlBuildId, const QByteArray& plaintextJson);
    // The ad configuration package of a game build (sent sealed unless a fault says otherwise).
    void putAdPackage(const QString& zeqId, const QString& dlBuildId, const QByteArray& zip);
    // The signing material endpoint's plaintext answer for (zeqid, bundleId) ("${BASE}" replaced).
    void putCertAnswer(const QString& zeqid, const QString& bundleId, const QByteArray& plaintextJson);
    // A CDN file at `relativePath` (e.g. "sdk/jdk-17.zip"); returns its address.
    QUrl putCdnFile(const QString& relativePath, const QByteArray& bytes);
    // Where a CDN file lives on disk, for large files written by the caller; parents are created.
    QString cdnFilePath(const QString& relativePath) const;

    // ---- misbehaviour (takes effect with the next request)

    void setFault(const QString& path, const Fault& fault);
    void clearFault(const QString& path);
    void clearFaults();

    // ---- what the server received

    // Every analytics event body, in arrival order.
    QList<QJsonObject> events() const;
    // Every accepted API request: {"path", "contentType", "accept", "request" (the opened JSON),
    // "requestText"}.
    QList<QJsonObject> requests() const;
    // Waits (processing events) until at least `count` events have arrived.
    bool waitForEvents(int count, int timeoutMs = 5000) const;
    void clearRecords();

private:
    void start(const Options& options);
    void writeFaults();
    QList<QJsonObject> readRecords(const QString& name) const;

    QTemporaryDir m_data;
    std::unique_ptr<QProcess> m_process;
    QString m_baseUrl;
    quint16 m_port = 0;
    QString m_startError;
    std::optional<Settings> m_previous;
    Settings m_base;
    QJsonObject m_faults;
};

} // namespace corvane::test
