#include "cli/CliJobSupport.h"

#include "backend/AnalyticsService.h"

#include <QMutex>
#include <cstdio>
#include <iostream>
#include <string>

namespace corvane::cli {

LogPrinter::LogPrinter(Logger& logger, QTextStream& out, bool isTerminal, QObject* parent)
    : QObject(parent), m_logger(logger), m_out(out), m_terminal(isTerminal)
{
    connect(&logger, &Logger::entriesAppended, this, &LogPrinter::onAppended);
    connect(&logger, &Logger::lastEntryReplaced, this, &LogPrinter::onReplaced);
    connect(&logger, &Logger::cleared, this, [this] {
        m_held = -1;
        m_printedLast = -1;
    });
}

void LogPrinter::onAppended(qsizetype first, qsizetype last)
{
    if (m_terminal) {
        for (qsizetype row = first; row <= last; ++row)
            m_out << Logger::displayLine(m_logger.logs().at(row)) << '\n';
        m_printedLast = last;
        m_out.flush();
        return;
    }
    printHeld();
    for (qsizetype row = first; row < last; ++row)
        m_out << Logger::displayLine(m_logger.logs().at(row)) << '\n';
    m_held = last;
    m_out.flush();
}

void LogPrinter::onReplaced(qsizetype row)
{
    if (!m_terminal)
        return;  // the held row is printed with its final text later
    if (row == m_printedLast) {
        // Up one line, clear it, print the new text.
        m_out << "\x1b[1A\x1b[2K\r" << Logger::displayLine(m_logger.logs().at(row)) << '\n';
        m_out.flush();
    }
}

void LogPrinter::printHeld()
{
    if (m_held >= 0 && m_held < m_logger.count())
        m_out << Logger::displayLine(m_logger.logs().at(m_held)) << '\n';
    m_held = -1;
}

void LogPrinter::finish()
{
    m_logger.sync();
    if (!m_terminal)
        printHeld();
    m_out.flush();
}

TerminalPrompt::TerminalPrompt(QTextStream& out, bool canAsk, int fixedAnswer)
    : m_out(out), m_canAsk(canAsk), m_fixedAnswer(fixedAnswer)
{
}

int TerminalPrompt::ask(const Question& question)
{
    static QMutex mutex;  // one question at a time on the terminal
    QMutexLocker lock(&mutex);
    m_out << "\n【" << question.title << "】\n" << question.text << '\n';
    if (m_fixedAnswer >= 0 || !m_canAsk) {
        const int answer = m_fixedAnswer >= 0 ? m_fixedAnswer : 0;
        if (answer < question.buttons.size())
            m_out << "→ " << question.buttons.at(answer) << '\n';
        m_out.flush();
        return answer;
    }
    for (;;) {
        for (int i = 0; i < question.buttons.size(); ++i)
            m_out << "  " << (i + 1) << ") " << question.buttons.at(i) << '\n';
        m_out << "请选择 [1-" << question.buttons.size() << "]: ";
        m_out.flush();
        std::string line;
        if (!std::getline(std::cin, line))
            return 0;  // input closed: the default (first) button
        bool ok = false;
        const int choice = QString::fromStdString(line).trimmed().toInt(&ok);
        if (ok && choice >= 1 && choice <= question.buttons.size())
            return choice - 1;
    }
}

void TerminalPrompt::notify(const QString& title, const QString& text)
{
    m_out << "\n【" << title << "】\n" << text << '\n';
    m_out.flush();
}

int reportNotStartable(const QStringList& checkLines, QTextStream& err)
{
    for (const QString& line : checkLines)
        err << line << '\n';
    err.flush();
    return 1;
}

int finishJobCommand(LogPrinter& printer, bool succeeded)
{
    printer.finish();
    AnalyticsService::waitForPending(3000);
    return succeeded ? 0 : 1;
}

} // namespace corvane::cli
