#pragma once

#include "backend/Analytics.h"
#include "core/Prompt.h"

#include <QList>
#include <QString>

namespace corvane::test {

// Records analytics events instead of sending them.
class RecordingAnalytics : public Analytics {
public:
    struct Event {
        QString name;     // "ui_open" or "element_use"
        QString page;
        QString element;  // empty for ui_open
        bool operator==(const Event&) const = default;
    };
    void trackPageOpen(const QString& page) override { events.append({QStringLiteral("ui_open"), page, QString()}); }
    void trackElementUse(const QString& element, const QString& page, const std::optional<ProjectSummary>&) override
    {
        events.append({QStringLiteral("element_use"), page, element});
    }
    QStringList pageOpens() const
    {
        QStringList pages;
        for (const Event& e : events)
            if (e.name == QLatin1String("ui_open"))
                pages.append(e.page);
        return pages;
    }
    QList<Event> events;
};

// Answers questions with a fixed button index and remembers what it was asked.
class ScriptedPrompt : public Prompt {
public:
    explicit ScriptedPrompt(int answer = 0) : answer(answer) {}
    int ask(const Question& question) override
    {
        asked.append(question);
        return answer;
    }
    void notify(const QString& title, const QString& text) override { asked.append({title, text, {}}); }
    int answer;
    QList<Question> asked;
};

} // namespace corvane::test
