#pragma once

#include "backend/Analytics.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace corvane::test {

// Records analytics reports instead of sending them. Pages report on the interface thread only.
class RecordingAnalytics : public Analytics {
public:
    struct Event {
        QString name;     // "ui_open" or "element_use"
        QString page;
        QString element;  // empty for ui_open
        std::optional<ProjectSummary> summary = std::nullopt;
        bool operator==(const Event&) const = default;
    };

    void trackPageOpen(const QString& page) override { events.append({QStringLiteral("ui_open"), page, QString()}); }
    void trackElementUse(const QString& element, const QString& page, const std::optional<ProjectSummary>& summary) override
    {
        events.append({QStringLiteral("element_use"), page, element, summary});
    }
    // The page names of the ui_open reports, in order.
    QStringList pageOpens() const { return namesOf(QStringLiteral("ui_open"), &Event::page); }
    // The element names of the element_use reports, in order.
    QStringList elements() const { return namesOf(QStringLiteral("element_use"), &Event::element); }

    QList<Event> events;

private:
    QStringList namesOf(const QString& kind, QString Event::*field) const
    {
        QStringList list;
        for (const Event& e : events)
            if (e.name == kind)
                list << e.*field;
        return list;
    }
};

} // namespace corvane::test
