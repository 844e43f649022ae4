#pragma once

#include "backend/Analytics.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <optional>

namespace corvane::test {

// Records analytics reports instead of sending them.
class RecordingAnalytics : public Analytics {
public:
    struct Event {
        QString kind;  // "ui_open" or "element_use"
        QString page;
        QString element;
        std::optional<ProjectSummary> summary;
    };

    void trackPageOpen(const QString& page) override
    {
        QMutexLocker lock(&m_mutex);
        m_events.append({QStringLiteral("ui_open"), page, QString(), std::nullopt});
    }
    void trackElementUse(const QString& element, const QString& page, const std::optional<ProjectSummary>& summary) override
    {
        QMutexLocker lock(&m_mutex);
        m_events.append({QStringLiteral("element_use"), page, element, summary});
    }
    QList<Event> events() const
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }
    QStringList elements() const
    {
        QStringList list;
        for (const Event& e : events())
            if (e.kind == QLatin1String("element_use"))
                list << e.element;
        return list;
    }

private:
    mutable QMutex m_mutex;
    QList<Event> m_events;
};

} // namespace corvane::test
