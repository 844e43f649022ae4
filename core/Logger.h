#pragma once

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <vector>

namespace corvane {

enum class LogLevel { info, warn, error, null };

// "INFO", "WARN", "ERROR", or empty for raw lines.
QString logLevelText(LogLevel level);

struct LogEntry {
    QUuid id;
    QString time;  // "HH:mm:ss", empty for raw lines
    LogLevel level = LogLevel::null;
    QString stage;
    QString message;
};

// The per-page log: an ordered list of entries, owned by the interface thread.
//
// The writing calls (log, appendRaw, replaceLastMessage, clear) may come from any thread.
// Calls from other threads are queued and applied on the logger's thread in the order they
// were made; a burst of them is applied as one batch so that a chatty child process cannot
// flood the interface with one event per line. Reads (logs, plainText, …) belong to the
// logger's thread.
class Logger : public QObject {
    Q_OBJECT
public:
    explicit Logger(QObject* parent = nullptr);
    ~Logger() override;

    void log(const QString& message, LogLevel level = LogLevel::info, const QString& stage = QString());
    void info(const QString& message, const QString& stage = QString()) { log(message, LogLevel::info, stage); }
    void warn(const QString& message, const QString& stage = QString()) { log(message, LogLevel::warn, stage); }
    void error(const QString& message, const QString& stage = QString()) { log(message, LogLevel::error, stage); }
    void appendRaw(const QString& message);
    void replaceLastMessage(const QString& message);
    void clear();

    // True the first time `fact` is asked for since the log was last cleared (pages clear it when
    // a job starts), so that a job notes a fact about its surroundings once however many steps
    // touch it. Any thread; a clear made on any thread counts from the moment it was called.
    bool firstSinceClear(const QString& fact);

    // Waits until every call made so far by the calling thread has been applied. On the
    // logger's own thread it applies what is queued at once. Never call it from another
    // thread while the logger's thread is blocked waiting for the caller.
    void sync();

    const QList<LogEntry>& logs() const { return m_logs; }
    qsizetype count() const { return m_logs.size(); }

    static QString displayLine(const LogEntry& entry);
    QString plainText() const;
    QString exportText() const;
    QString exportText(const QDateTime& now) const;
    // "Corvane_Log_yyMMddHHmm.txt"
    static QString suggestedExportFileName(const QDateTime& now = QDateTime::currentDateTime());

    // Writes exportText() to `path` atomically (UTF-8), replacing an existing file.
    // Throws SystemError with the platform's description on failure.
    void writeExportFile(const QString& path) const;

Q_SIGNALS:
    // Rows [first, last] were appended.
    void entriesAppended(qsizetype first, qsizetype last);
    // The last row was rewritten in place (same id).
    void lastEntryReplaced(qsizetype row);
    void cleared();
    // Any change to logs.
    void logsChanged();

private:
    struct Op {
        enum Kind { Append, Replace, Clear } kind;
        LogEntry entry;  // Append: the whole entry; Replace: message only
    };
    void submit(Op op);
    void applyPending();
    void applyBatch(std::vector<Op>& ops);

    QList<LogEntry> m_logs;
    QMutex m_mutex;
    std::vector<Op> m_pending;
    bool m_flushScheduled = false;
    QSet<QString> m_noted;  // firstSinceClear's facts, guarded by m_mutex
};

} // namespace corvane
