#pragma once

#include "support/RecordingAnalytics.h"
#include "core/Prompt.h"

#include <QList>
#include <QString>

namespace corvane::test {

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
