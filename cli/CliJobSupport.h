#pragma once

#include "core/Logger.h"
#include "core/Prompt.h"

#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTextStream>
#include <functional>

namespace corvane::cli {

// Prints a page log on a terminal or into a pipe while a job writes it. Each entry is printed as
// its display line once written. A line that rewrites itself (download progress) is rewritten in
// place on a terminal; into a pipe it is held back until it can no longer change, so the output
// carries only its final text.
class LogPrinter : public QObject {
    Q_OBJECT
public:
    LogPrinter(Logger& logger, QTextStream& out, bool isTerminal, QObject* parent = nullptr);
    // Prints what is still held back; call when the job has finished.
    void finish();

private:
    void onAppended(qsizetype first, qsizetype last);
    void onReplaced(qsizetype row);
    void printHeld();

    Logger& m_logger;
    QTextStream& m_out;
    bool m_terminal;
    qsizetype m_held = -1;        // pipe: the last row, not yet printed
    qsizetype m_printedLast = -1;  // terminal: the last row printed
};

// Answers a job's questions on the terminal, or with a fixed answer when there is no terminal to
// ask (or --yes was given).
class TerminalPrompt : public Prompt {
public:
    // `fixedAnswer` >= 0: always answer with that button index without asking.
    TerminalPrompt(QTextStream& out, bool canAsk, int fixedAnswer = -1);
    int ask(const Question& question) override;
    void notify(const QString& title, const QString& text) override;

private:
    QTextStream& m_out;
    bool m_canAsk;
    int m_fixedAnswer;
};

// Prints the check lines that keep a page from starting on `err`; returns the exit status 1.
int reportNotStartable(const QStringList& checkLines, QTextStream& err);

// Starts a page's job through `start` and handles events until the page emits `finished(bool)`;
// returns the flag it carried. `start` returning false means nothing was started.
template <typename Page, typename FinishedSignal>
bool runPageJob(Page& page, FinishedSignal finished, const std::function<bool()>& start)
{
    bool succeeded = false;
    QEventLoop loop;
    QObject::connect(&page, finished, &loop, [&](bool ok) {
        succeeded = ok;
        loop.quit();
    });
    if (!start())
        return false;
    loop.exec();
    return succeeded;
}

// After a job command: prints what the log still holds back and gives analytics reports a moment
// to leave; returns the exit status.
int finishJobCommand(LogPrinter& printer, bool succeeded);

} // namespace corvane::cli
