/*
 * Mirrors a page's Logger onto a stream, answers job questions from standard input or a fixed
 * index, diffs file stamps of a folder taken at two moments, and carries a job command from lock
 * to JSON result. The commands call JobReport::begin to take the project lock, watchProject once
 * their check passes, and finish last. finish syncs the logger, flushes the LogPrinter, exports
 * the log, prints the JSON and only then drops the lock.
 */
#include "cli/CliJobSupport.h"

#include "backend/AnalyticsService.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cstdio>
#include <iostream>
#include <string>

namespace corvane::cli {

LogPrinter::LogPrinter(Logger& logger, QTextStream& out, bool isTerminal, QObject* parent)
    : QObject(parent), m_logger(logger), m_out(out), m_terminal(isTerminal)
{
    // These three connections are the printer's only input; clearing forgets both row indices so
    // no stale row is printed or rewritten.
    connect(&logger, &Logger::entriesAppended, this, &LogPrinter::onAppended);
    connect(&logger, &Logger::lastEntryReplaced, this, &LogPrinter::onReplaced);
    connect(&logger, &Logger::cleared, this, [this] {
        m_held = -1;
        m_printedLast = -1;
    });
}

// Rows first..last are inclusive. Into a pipe the earlier held row goes out first, then every new
// row but the last, which is held in case it is replaced: with row 2 held and rows 3..5 added, 2,
// 3 and 4 print and 5 waits.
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
    // Only the row printed last is rewritten, since the escape sequence climbs exactly one line.
    if (row == m_printedLast) {
        // Up one line, clear it, print the new text.
        m_out << "\x1b[1A\x1b[2K\r" << Logger::displayLine(m_logger.logs().at(row)) << '\n';
        m_out.flush();
    }
}

void LogPrinter::printHeld()
{
    // The count check keeps a stale index away from logs().at(); resetting to -1 makes a second
    // call print nothing.
    if (m_held >= 0 && m_held < m_logger.count())
        m_out << Logger::displayLine(m_logger.logs().at(m_held)) << '\n';
    m_held = -1;
}

void LogPrinter::finish()
{
    // Sync runs before the held row is printed; a terminal holds nothing, so there it only syncs
    // and flushes.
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
    // Being a function-local static, the mutex serializes questions from every TerminalPrompt
    // instance and thread.
    static QMutex mutex;  // one question at a time on the terminal
    QMutexLocker lock(&mutex);
    m_out << "\n【" << question.title << "】\n" << question.text << '\n';
    // The answer is the fixed index, else 0; it is echoed only if such a button exists but
    // returned either way.
    if (m_fixedAnswer >= 0 || !m_canAsk) {
        const int answer = m_fixedAnswer >= 0 ? m_fixedAnswer : 0;
        if (answer < question.buttons.size())
            m_out << "→ " << question.buttons.at(answer) << '\n';
        m_out.flush();
        return answer;
    }
    // Input is one-based, so 2 with three buttons returns 1; 0, 4 or text lists the buttons again.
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

// Printer first so held lines appear, then the analytics wait, then 0 or 1.
int finishJobCommand(LogPrinter& printer, bool succeeded)
{
    printer.finish();
    AnalyticsService::waitForPending(3000);
    return succeeded ? 0 : 1;
}

} // namespace corvane::cli

#include "core/OutputFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cstring>
#include <sys/stat.h>

namespace corvane::cli {

TreeSnapshot TreeSnapshot::take(const QString& root)
{
    TreeSnapshot snapshot;
    snapshot.m_root = root;
    // Recursive, with hidden and system files included; each stamp is keyed by its path relative
    // to root.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        // lstat stamps a symbolic link itself, not its target; a file it fails on is left out, so
        // it later reads as added or removed.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            continue;
        Stamp stamp;
        stamp.size = qint64(info.st_size);
        // Example: 2 s and 5 ns give 2000000005.
        stamp.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
        stamp.inode = quint64(info.st_ino);
        snapshot.m_files.insert(QDir(root).relativeFilePath(path), stamp);
    }
    return snapshot;
}

// Added means only this snapshot has the path, removed means only before has it, and changed means
// both have it with any of size, time or inode different, so a file replaced by rename counts even
// at equal size and time.
TreeSnapshot::Changes TreeSnapshot::changesSince(const TreeSnapshot& before) const
{
    Changes changes;
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        const auto old = before.m_files.constFind(it.key());
        if (old == before.m_files.cend())
            changes.added << it.key();
        else if (!(old.value() == it.value()))
            changes.changed << it.key();
    }
    for (auto it = before.m_files.cbegin(); it != before.m_files.cend(); ++it)
        if (!m_files.contains(it.key()))
            changes.removed << it.key();
    changes.added.sort();
    changes.changed.sort();
    changes.removed.sort();
    return changes;
}

void JobReport::addOptions(QCommandLineParser& parser)
{
    parser.addOption(QCommandLineOption(QStringLiteral("json"), QStringLiteral("print one JSON document with the result at the end")));
    parser.addOption(QCommandLineOption(QStringLiteral("log"), QStringLiteral("write the job's log to FILE"), QStringLiteral("FILE")));
}

JobReport::JobReport(QString command, const QCommandLineParser& parser, CliIo& io)
    : m_command(std::move(command)), m_io(io), m_json(parser.isSet(QStringLiteral("json"))),
      m_started(QDateTime::currentDateTime())
{
    // An empty --log value counts as no --log.
    if (parser.isSet(QStringLiteral("log")) && !parser.value(QStringLiteral("log")).isEmpty())
        m_logFile = CliCommand::absolutePathOf(parser.value(QStringLiteral("log")));
    m_clock.start();
}

bool JobReport::begin(const QString& project, const QString& job)
{
    // Recorded before locking so the JSON names the project even when the lock is refused, in
    // which case m_lock stays empty and the error waits for finish.
    m_project = project;
    try {
        m_lock = ProjectLock::acquire(project, job);
    } catch (const ProjectLockError& error) {
        m_error = error.description();
        return false;
    }
    return true;
}

void JobReport::watchProject()
{
    // An empty or missing folder leaves m_before empty, which turns off changedFiles and backup
    // detection in finish.
    if (m_project.isEmpty() || !QFileInfo(m_project).isDir())
        return;
    m_before = TreeSnapshot::take(m_project);
    m_parentBefore = QDir(QFileInfo(m_project).absolutePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

int JobReport::finish(LogPrinter* printer, const Logger* logger, bool succeeded)
{
    // The logger is synced and the printer finished first, so the log's last line precedes any
    // error text and the JSON.
    if (logger)
        const_cast<Logger*>(logger)->sync();
    if (printer)
        printer->finish();
    if (!m_lock && !m_error.isEmpty()) {
        // A refused start has no log line that says why.
        m_io.err << m_error << '\n';
        m_io.err.flush();
    }
    std::optional<QString> logWritten;
    // A failed export is only reported: the exit status stays, and the JSON log field is null.
    if (!m_logFile.isEmpty() && logger) {
        try {
            // CI scripts name a file in an artefacts folder that may not exist yet.
            QDir().mkpath(QFileInfo(m_logFile).absolutePath());
            logger->writeExportFile(m_logFile);
            logWritten = m_logFile;
        } catch (...) {
            m_io.err << QStringLiteral("日志导出失败：") << describeException(std::current_exception()) << '\n';
            m_io.err.flush();
        }
    }
    const int status = succeeded ? 0 : 1;
    if (m_json) {
        // A job's own failure line carries its message.
        QString error = m_error;
        // Fallback: the newest entry with stage ERROR at error level, searched from the end.
        if (!succeeded && error.isEmpty() && logger) {
            for (qsizetype i = logger->count() - 1; i >= 0; --i) {
                const LogEntry& entry = logger->logs().at(i);
                if (entry.stage == QLatin1String("ERROR") && entry.level == LogLevel::error) {
                    error = entry.message;
                    break;
                }
            }
        }
        QJsonArray packages;
        for (const QString& package : std::as_const(m_packages))
            packages << fileFacts(package);
        QJsonArray changed;
        // Groups follow in order added, changed, removed, each sorted; a removed file gets only
        // its path because it no longer exists.
        if (m_before && QFileInfo(m_project).isDir()) {
            const TreeSnapshot::Changes changes = TreeSnapshot::take(m_project).changesSince(*m_before);
            const auto add = [&](const QStringList& paths, const char* kind) {
                for (const QString& relative : paths) {
                    QJsonObject facts = std::strcmp(kind, "removed") == 0
                        ? QJsonObject{{QStringLiteral("path"), m_project + QLatin1Char('/') + relative}}
                        : fileFacts(m_project + QLatin1Char('/') + relative);
                    facts.insert(QStringLiteral("change"), QString::fromLatin1(kind));
                    changed << facts;
                }
            };
            add(changes.added, "added");
            add(changes.changed, "changed");
            add(changes.removed, "removed");
        }
        QJsonValue backup = m_backup ? QJsonValue(*m_backup) : QJsonValue(QJsonValue::Null);
        // Sibling folders absent from watchProject's list and starting with the project name plus
        // _backup_ are candidates, and the last in name order wins: for Game, new Game_backup_a
        // and Game_backup_b give Game_backup_b.
        if (!m_backup && m_before) {
            // The update's backup is a new sibling named after the project.
            const QString prefix = QFileInfo(m_project).fileName() + QStringLiteral("_backup_");
            const QDir parent(QFileInfo(m_project).absolutePath());
            for (const QString& entry : parent.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
                if (entry.startsWith(prefix) && !m_parentBefore.contains(entry))
                    backup = parent.filePath(entry);
            }
        }
        QJsonObject document{{QStringLiteral("command"), m_command},
                             {QStringLiteral("project"), m_project.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m_project)},
                             {QStringLiteral("result"), succeeded ? QStringLiteral("success") : QStringLiteral("failure")},
                             {QStringLiteral("exitStatus"), status},
                             {QStringLiteral("error"), error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error)},
                             {QStringLiteral("startedAt"), m_started.toString(Qt::ISODate)},
                             {QStringLiteral("durationMs"), m_clock.elapsed()},
                             {QStringLiteral("packages"), packages},
                             {QStringLiteral("changedFiles"), changed},
                             {QStringLiteral("backup"), backup},
                             {QStringLiteral("log"), logWritten ? QJsonValue(*logWritten) : QJsonValue(QJsonValue::Null)}};
        // Inserted last, so an extra key equal to a standard field replaces it.
        for (auto it = m_extra.constBegin(); it != m_extra.constEnd(); ++it)
            document.insert(it.key(), it.value());
        m_io.out << QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented));
        m_io.out.flush();
    }
    m_lock.reset();
    AnalyticsService::waitForPending(3000);
    return status;
}

} // namespace corvane::cli
