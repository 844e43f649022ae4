/*
 * Builds page-open and element-use event bodies as JSON and posts them in the background.
 * pageOpenEvent and elementUseEvent fill the properties, and eventBody wraps them with the common
 * fields. send resolves the endpoint URL through the client and queues the post, with its own copy
 * of the client, on a dedicated thread pool. waitForPending waits on that shared pool.
 */
#include "AnalyticsService.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>

namespace corvane {

namespace {

// endpointUrl resolves this path. If it cannot, send drops the report.
const QString kEventPath = QStringLiteral("/Varnholt/api/report/event");

// Reports run on a pool of their own so that a hanging backend can never take the threads that
// other background work relies on.
QThreadPool& reportPool()
{
    // A function-local static, initialised once and thread-safely on first use. The pool is
    // heap-allocated and not deleted anywhere in this code.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // At most four posts run at once, idle threads exit after five seconds, and workers run at
        // low priority.
        p->setMaxThreadCount(4);
        p->setExpiryTimeout(5000);
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return *pool;
}

} // namespace

AnalyticsService::AnalyticsService(Settings settings, HttpClient* http) : m_client(std::move(settings), http) {}

QJsonObject AnalyticsService::eventBody(const QString& name, const QJsonObject& properties) const
{
    // The local host name fills both the username and the name fields.
    const QString host = QHostInfo::localHostName();
    QJsonObject body;
    body.insert(QStringLiteral("eventName"), name);
    body.insert(QStringLiteral("properties"), properties);
    body.insert(QStringLiteral("username"), host);
    body.insert(QStringLiteral("zeqId"), m_client.settings().analyticsKey);
    body.insert(QStringLiteral("chnl"), QStringLiteral("Corvane"));
    body.insert(QStringLiteral("name"), host);
    body.insert(QStringLiteral("systemRole"), QStringLiteral("CP研发"));
    return body;
}

QJsonObject AnalyticsService::pageOpenEvent(const QString& page) const
{
    QJsonObject properties;
    // The page name gets a fixed suffix appended, so page "X" is reported as "X-页面访问".
    properties.insert(QStringLiteral("ui_name"), QString(page + QStringLiteral("-页面访问")));
    return eventBody(QStringLiteral("ui_open"), properties);
}

QJsonObject AnalyticsService::elementUseEvent(const QString& element, const QString& page,
                                              const std::optional<ProjectSummary>& summary) const
{
    QJsonObject properties;
    properties.insert(QStringLiteral("ui_name"), page);
    properties.insert(QStringLiteral("element_name"), element);
    // Only non-empty summary fields are added, so a missing value means an absent key rather than
    // an empty string.
    if (summary) {
        auto addIfPresent = [&](const char* key, const QString& value) {
            if (!value.isEmpty())
                properties.insert(QLatin1String(key), value);
        };
        addIfPresent("game_id", summary->zeqId);
        addIfPresent("game_name", summary->appName);
        addIfPresent("_pkg", summary->bundleId);
    }
    return eventBody(QStringLiteral("element_use"), properties);
}

void AnalyticsService::trackPageOpen(const QString& page)
{
    send(pageOpenEvent(page));
}

void AnalyticsService::trackElementUse(const QString& element, const QString& page,
                                       const std::optional<ProjectSummary>& summary)
{
    send(elementUseEvent(element, page, summary));
}

void AnalyticsService::send(const QJsonObject& body) const
{
    const std::optional<QUrl> url = m_client.endpointUrl(kEventPath);
    // Without a URL, nothing is queued and the report is silently dropped.
    if (!url)
        return;
    // The task owns a copy of the client, so the service may go away while reports are in flight.
    reportPool().start([client = m_client, url = *url, body] {
        try {
            client.post(url, QJsonDocument(body).toJson(QJsonDocument::Compact));
        } catch (...) {
            // Analytics must never disturb the user: every failure is dropped.
        }
    });
}

bool AnalyticsService::waitForPending(int timeoutMs)
{
    // The pool is shared, so this waits for reports started by every instance. It returns true
    // when all of them finished within timeoutMs.
    return reportPool().waitForDone(timeoutMs);
}

} // namespace corvane
