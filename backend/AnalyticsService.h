#pragma once

#include "backend/Analytics.h"
#include "backend/SecureAPIClient.h"

#include <QByteArray>
#include <QJsonObject>

namespace corvane {

// Sends page visits and button uses to the tools backend's event endpoint. Each report is sealed
// and posted by its own background task; nothing waits for it and every failure is dropped, so a
// slow or unreachable backend never disturbs a page.
class AnalyticsService : public Analytics {
public:
    explicit AnalyticsService(Settings settings = Settings::current(), HttpClient* http = nullptr);

    void trackPageOpen(const QString& page) override;
    void trackElementUse(const QString& element, const QString& page,
                         const std::optional<ProjectSummary>& summary = std::nullopt) override;

    // The event body as sent (before sealing), for one report.
    QJsonObject pageOpenEvent(const QString& page) const;
    QJsonObject elementUseEvent(const QString& element, const QString& page,
                                const std::optional<ProjectSummary>& summary) const;

    // Waits until every report started so far has been sent or dropped (tests, orderly exit).
    // Returns false when `timeoutMs` passed first.
    static bool waitForPending(int timeoutMs);

private:
    QJsonObject eventBody(const QString& name, const QJsonObject& properties) const;
    void send(const QJsonObject& body) const;

    SecureAPIClient m_client;
};

} // namespace corvane
