#pragma once

#include "cli/CliCommand.h"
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

#include "core/ProjectLock.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <memory>
#include <optional>

namespace corvane::cli {

// What files of a folder look like at one moment (size, modification time, inode), to tell
// afterwards which ones a job added, changed or removed without reading every byte.
class TreeSnapshot {
public:
    static TreeSnapshot take(const QString& root);
    // Paths relative to the root, sorted.
    struct Changes {
        QStringList added, changed, removed;
    };
    Changes changesSince(const TreeSnapshot& before) const;
    QString root() const { return m_root; }

private:
    struct Stamp {
        qint64 size = 0;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    QString m_root;
    QHash<QString, Stamp> m_files;
};

// What every job command offers a build machine: `--json` (one JSON document on standard output
// at the end, the log on standard error), `--log FILE` (the log as the page exports it) and the
// project lock that keeps a second process off the same project.
class JobReport {
public:
    static void addOptions(QCommandLineParser& parser);

    JobReport(QString command, const QCommandLineParser& parser, CliIo& io);

    bool json() const { return m_json; }
    // Where the log lines go: standard error with --json, standard output otherwise.
    QTextStream& logStream() { return m_json ? m_io.err : m_io.out; }
    bool logIsTerminal() const { return m_json ? false : m_io.stdoutIsTerminal; }

    // Records the project and takes its lock for `job`. False when another process holds it: the
    // message naming that job is printed (and reported), and the command must stop.
    bool begin(const QString& project, const QString& job);
    // Starts watching the project folder and its parent for what the job changes.
    void watchProject();

    void addPackage(const QString& path) { m_packages << path; }
    void setError(const QString& text) { m_error = text; }
    void setBackup(const QString& path) { m_backup = path; }
    void setExtra(const QString& key, const QJsonValue& value) { m_extra.insert(key, value); }

    // Prints what the log holds back, writes --log, prints the JSON document; returns the exit
    // status (0 when `succeeded`).
    int finish(LogPrinter* printer, const Logger* logger, bool succeeded);

private:
    QString m_command;
    CliIo& m_io;
    bool m_json = false;
    QString m_logFile;
    QString m_project;
    QString m_error;
    std::optional<QString> m_backup;
    QStringList m_packages;
    QJsonObject m_extra;
    std::unique_ptr<ProjectLock> m_lock;
    std::optional<TreeSnapshot> m_before;
    QStringList m_parentBefore;
    QDateTime m_started;
    QElapsedTimer m_clock;
};

} // namespace corvane::cli
