#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

// How a running job asks the user something. The GUI shows a modal alert, the CLI asks on the
// terminal (or answers from its flags), tests answer from a script. Called from the job's worker
// thread; implementations hop to whatever thread they need and block until answered.
class Prompt {
public:
    virtual ~Prompt() = default;

    struct Question {
        QString title;
        QString text;
        QStringList buttons;  // in display order; the first is the default
    };
    // Returns the index of the chosen button.
    virtual int ask(const Question& question) = 0;
    // A notice with a single confirmation button.
    virtual void notify(const QString& title, const QString& text) = 0;
};

} // namespace corvane
