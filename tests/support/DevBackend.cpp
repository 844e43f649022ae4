/*
 * Runs the development backend as a child Python process and drives it only through files in its
 * temporary data folder: answers, CDN files and faults.json are written there, and the events and
 * requests the server appends are read back from there. Start-up learns the port from the server's
 * first line of output, builds the base address, optionally trusts its TLS certificate and
 * installs the settings. Destruction restores the earlier settings and stops the server. The test
 * keys are read again from test-keys.env on each call.
 */
#include "DevBackend.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

namespace corvane::test {

namespace {

// Parses KEY=VALUE lines, skipping blank lines, '#' comments and lines with no '=' or with '='
// first; a repeated key keeps its last value. A missing file gives an empty hash, so both key
// getters then return empty strings.
QHash<QString, QString> readTestKeys()
{
    QHash<QString, QString> keys;
    QFile file(sourceDir() + QStringLiteral("/devbackend/test-keys.env"));
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    return keys;
}

// QSaveFile writes to a temporary file and renames it on commit, so the server never reads a
// half-written answer or fault list. Any failure ends the whole test program through qFatal.
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        qFatal("DevBackend: cannot write %s", qPrintable(path));
}

} // namespace

void DevBackend::addTo(QProcessEnvironment& environment) const
{
    // One server serves both the API and the CDN, so both addresses are the same base.
    environment.insert(QStringLiteral("CORVANE_BACKEND_URL"), m_baseUrl);
    environment.insert(QStringLiteral("CORVANE_CDN_URL"), m_baseUrl);
    environment.insert(QStringLiteral("CORVANE_CHANNEL_KEY"), channelKey());
    environment.insert(QStringLiteral("CORVANE_SIGNING_KEY"), signingKey());
}

QString DevBackend::channelKey()
{
    return readTestKeys().value(QStringLiteral("CORVANE_CHANNEL_KEY"));
}

QString DevBackend::signingKey()
{
    return readTestKeys().value(QStringLiteral("CORVANE_SIGNING_KEY"));
}

DevBackend::DevBackend() : DevBackend(Options{}) {}

DevBackend::DevBackend(const Options& options)
{
    start(options);
}

void DevBackend::start(const Options& options)
{
    // The base settings are taken from whatever is current at start-up, before this object
    // replaces them.
    m_base = Settings::current();
    m_base.channelKey = channelKey();
    m_base.signingKey = signingKey();

    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_CHANNEL_KEY"), m_base.channelKey);
    env.insert(QStringLiteral("CORVANE_SIGNING_KEY"), m_base.signingKey);
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setReadChannel(QProcess::StandardOutput);
    // The server's own diagnostics go to the test's stderr.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose a free port. The server then prints the chosen port as its
    // first line of standard output.
    QStringList args = {sourceDir() + QStringLiteral("/devbackend/serve"), QStringLiteral("--port"),
                        QStringLiteral("0"), QStringLiteral("--data"), m_data.path()};
    if (options.tls)
        args << QStringLiteral("--tls");
    m_process->start(m_base.tools.path(Tool::python3), args);
    if (!m_process->waitForStarted(10000)) {
        m_startError = QStringLiteral("cannot start the development backend: ") + m_process->errorString();
        return;
    }
    // Polls in 100 ms steps for up to 15 s and stops early if the server exits. If the deadline
    // passes with no line, readLine gives nothing and the port check below reports it.
    QDeadlineTimer deadline(15000);
    while (!m_process->canReadLine() && !deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running) {
            m_startError = QStringLiteral("the development backend ended at start-up");
            return;
        }
        m_process->waitForReadyRead(100);
    }
    bool ok = false;
    // Text that is not a number, or "0", leaves ok false or the port 0. The object then stays not
    // running, with m_startError set.
    m_port = quint16(QString::fromLatin1(m_process->readLine()).trimmed().toUInt(&ok));
    if (!ok || m_port == 0) {
        m_startError = QStringLiteral("the development backend printed no port");
        return;
    }
    m_baseUrl = QStringLiteral("%1://127.0.0.1:%2").arg(options.tls ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);

    if (options.tls) {
        // The server writes its self-signed certificate into the data folder. Adding it to Qt's
        // default SSL configuration makes every later connection from this process trust it.
        const auto certificates = QSslCertificate::fromPath(m_data.path() + QStringLiteral("/tls/cert.pem"));
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    m_base.backendUrl = m_baseUrl;
    m_base.cdnUrl = m_baseUrl;
    if (options.installSettings) {
        // m_previous is filled only here, so the destructor restores settings only when this
        // object installed them.
        m_previous = Settings::current();
        Settings::setCurrent(m_base);
    }
}

DevBackend::~DevBackend()
{
    // Settings are restored before the server stops, so no later code in this process is still
    // pointed at a dead port.
    if (m_previous)
        Settings::setCurrent(*m_previous);
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // Closing its standard input is the server's signal to exit.
        m_process->closeWriteChannel();
        // The server gets 3 s to exit on its own, then it is killed and given another 3 s.
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

bool DevBackend::isRunning() const
{
    // A process that runs but never reported a port does not count as running.
    return m_process && m_process->state() == QProcess::Running && m_port != 0;
}

Settings DevBackend::settings() const
{
    return m_base;
}

QUrl DevBackend::putTemplate(const QString& zeqId, const QString& dlBuildId, const QByteArray& archive,
                             const QString& fileName, const std::optional<QString>& engineVersion)
{
    // For example, ("zeq1", "build1", "template.zip") stores
    // cdn/templates/zeq1/build1/template.zip and answers project_url
    // "${BASE}/templates/zeq1/build1/template.zip". The server puts its own address in place of
    // ${BASE}.
    const QString relative = QStringLiteral("templates/%1/%2/%3").arg(zeqId, dlBuildId, fileName);
    const QUrl address = putCdnFile(relative, archive);
    QJsonObject answer;
    answer.insert(QStringLiteral("project_url"), QString(QStringLiteral("${BASE}/") + relative));
    if (engineVersion)
        answer.insert(QStringLiteral("engine_version"), *engineVersion);
    putProjectAnswer(zeqId, dlBuildId, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    return address;
}

void DevBackend::putProjectAnswer(const QString& zeqId, const QString& dlBuildId, const QByteArray& plaintextJson)
{
    // Answers are keyed by path: project/<zeqId>/<dlBuildId>.json. Writing again replaces the
    // earlier answer for the same pair.
    writeAtomically(m_data.filePath(QStringLiteral("project/%1/%2.json").arg(zeqId, dlBuildId)), plaintextJson);
}

void DevBackend::putAdPackage(const QString& zeqId, const QString& dlBuildId, const QByteArray& zip)
{
    writeAtomically(m_data.filePath(QStringLiteral("ad/%1/%2.zip").arg(zeqId, dlBuildId)), zip);
}

void DevBackend::putCertAnswer(const QString& zeqid, const QString& bundleId, const QByteArray& plaintextJson)
{
    writeAtomically(m_data.filePath(QStringLiteral("certfile/%1/%2.json").arg(zeqid, bundleId)), plaintextJson);
}

QUrl DevBackend::putCdnFile(const QString& relativePath, const QByteArray& bytes)
{
    writeAtomically(cdnFilePath(relativePath), bytes);
    return url(QLatin1Char('/') + relativePath);
}

QString DevBackend::cdnFilePath(const QString& relativePath) const
{
    const QString path = m_data.filePath(QStringLiteral("cdn/") + relativePath);
    // Parent folders are created here, so a caller can write a large file straight to the returned
    // path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

void DevBackend::setFault(const QString& path, const Fault& fault)
{
    // Only the members that were set go into the JSON. Byte bodies travel as Base64, and zero
    // delays or sizes are left out.
    QJsonObject faultJson;
    if (fault.status)
        faultJson.insert(QStringLiteral("status"), *fault.status);
    if (fault.body)
        faultJson.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(fault.body->toBase64()));
    if (fault.encryptedBody)
        faultJson.insert(QStringLiteral("encryptedBodyBase64"), QString::fromLatin1(fault.encryptedBody->toBase64()));
    if (!fault.mode.isEmpty())
        faultJson.insert(QStringLiteral("mode"), fault.mode);
    if (fault.noContentLength)
        faultJson.insert(QStringLiteral("noContentLength"), true);
    if (fault.delayMs > 0)
        faultJson.insert(QStringLiteral("delayMs"), fault.delayMs);
    if (fault.chunkDelayMs > 0)
        faultJson.insert(QStringLiteral("chunkDelayMs"), fault.chunkDelayMs);
    if (fault.chunkSize > 0)
        faultJson.insert(QStringLiteral("chunkSize"), fault.chunkSize);
    if (fault.dropAfterBytes)
        faultJson.insert(QStringLiteral("dropAfterBytes"), *fault.dropAfterBytes);
    if (fault.chunked)
        faultJson.insert(QStringLiteral("chunked"), true);
    if (fault.stallAfterBytes)
        faultJson.insert(QStringLiteral("stallAfterBytes"), *fault.stallAfterBytes);
    // A second fault for the same path replaces the first. The whole map is rewritten each time,
    // so faults.json always holds every active fault.
    m_faults.insert(path, faultJson);
    writeFaults();
}

void DevBackend::clearFault(const QString& path)
{
    m_faults.remove(path);
    writeFaults();
}

void DevBackend::clearFaults()
{
    m_faults = QJsonObject();
    writeFaults();
}

void DevBackend::writeFaults()
{
    writeAtomically(m_data.filePath(QStringLiteral("faults.json")), QJsonDocument(m_faults).toJson());
}

QList<QJsonObject> DevBackend::readRecords(const QString& name) const
{
    QList<QJsonObject> records;
    QFile file(m_data.filePath(name));
    // A file the server has not created yet gives an empty list. The records are newline-separated
    // JSON objects.
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        // A line still being written is left for the next read.
        if (doc.isObject())
            records << doc.object();
    }
    return records;
}

QList<QJsonObject> DevBackend::events() const
{
    return readRecords(QStringLiteral("events.jsonl"));
}

QList<QJsonObject> DevBackend::requests() const
{
    return readRecords(QStringLiteral("requests.jsonl"));
}

bool DevBackend::waitForEvents(int count, int timeoutMs) const
{
    // Each check re-reads and re-parses events.jsonl, so the cost grows with the number of
    // recorded events.
    return spinUntil([&] { return events().size() >= count; }, timeoutMs);
}

void DevBackend::clearRecords()
{
    // Removing the files makes events() and requests() empty until the server records again.
    QFile::remove(m_data.filePath(QStringLiteral("events.jsonl")));
    QFile::remove(m_data.filePath(QStringLiteral("requests.jsonl")));
}

} // namespace corvane::test
