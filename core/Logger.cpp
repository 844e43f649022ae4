#include "Logger.h"

#include "Error.h"
#include "SystemErrorText.h"

#include <QSaveFile>
#include <QThread>

namespace corvane {

QString logLevelText(LogLevel level)
{
    switch (level) {
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warn: return QStringLiteral("WARN");
    case LogLevel::error: return QStringLiteral("ERROR");
    case LogLevel::null: break;
    }
    return QString();
}

Logger::Logger(QObject* parent) : QObject(parent) {}
Logger::~Logger() = default;

void Logger::log(const QString& message, LogLevel level, const QString& stage)
{
    // Time and id are taken when the call is made, not when the interface thread gets to it.
    submit({Op::Append, LogEntry{QUuid::createUuid(), QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), level, stage, message}});
}

void Logger::appendRaw(const QString& message)
{
    submit({Op::Append, LogEntry{QUuid::createUuid(), QString(), LogLevel::null, QString(), message}});
}

void Logger::replaceLastMessage(const QString& message)
{
    submit({Op::Replace, LogEntry{QUuid(), QString(), LogLevel::null, QString(), message}});
}

void Logger::clear()
{
    {
        QMutexLocker lock(&m_mutex);
        m_noted.clear();
    }
    submit({Op::Clear, LogEntry{}});
}

bool Logger::firstSinceClear(const QString& fact)
{
    QMutexLocker lock(&m_mutex);
    if (m_noted.contains(fact))
        return false;
    m_noted.insert(fact);
    return true;
}

void Logger::submit(Op op)
{
    if (QThread::currentThread() == thread()) {
        // Anything another thread queued earlier goes first, so the order of calls holds.
        applyPending();
        std::vector<Op> one;
        one.push_back(std::move(op));
        applyBatch(one);
        return;
    }
    bool schedule = false;
    {
        QMutexLocker lock(&m_mutex);
        m_pending.push_back(std::move(op));
        if (!m_flushScheduled) {
            m_flushScheduled = true;
            schedule = true;
        }
    }
    if (schedule)
        QMetaObject::invokeMethod(this, &Logger::applyPending, Qt::QueuedConnection);
}

void Logger::sync()
{
    if (QThread::currentThread() == thread()) {
        applyPending();
        return;
    }
    QMetaObject::invokeMethod(this, &Logger::applyPending, Qt::BlockingQueuedConnection);
}

void Logger::applyPending()
{
    std::vector<Op> ops;
    {
        QMutexLocker lock(&m_mutex);
        ops.swap(m_pending);
        m_flushScheduled = false;
    }
    if (!ops.empty())
        applyBatch(ops);
}

void Logger::applyBatch(std::vector<Op>& ops)
{
    qsizetype runStart = -1;  // first row of the current run of appends
    auto closeRun = [&] {
        if (runStart >= 0 && runStart < m_logs.size())
            Q_EMIT entriesAppended(runStart, m_logs.size() - 1);
        runStart = -1;
    };
    bool changed = false;
    for (Op& op : ops) {
        switch (op.kind) {
        case Op::Append:
            if (runStart < 0)
                runStart = m_logs.size();
            m_logs.append(std::move(op.entry));
            changed = true;
            break;
        case Op::Replace:
            if (m_logs.isEmpty())
                break;
            if (runStart >= 0 && runStart < m_logs.size()) {
                // The rewritten row is still part of an unannounced run: just edit it.
                m_logs.last().message = std::move(op.entry.message);
            } else {
                closeRun();
                m_logs.last().message = std::move(op.entry.message);
                Q_EMIT lastEntryReplaced(m_logs.size() - 1);
            }
            changed = true;
            break;
        case Op::Clear:
            closeRun();
            m_logs.clear();
            Q_EMIT cleared();
            changed = true;
            break;
        }
    }
    closeRun();
    if (changed)
        Q_EMIT logsChanged();
}

QString Logger::displayLine(const LogEntry& entry)
{
    QString line;
    auto add = [&line](const QString& part) {
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += part;
    };
    if (!entry.time.isEmpty())
        add(QLatin1Char('[') + entry.time + QLatin1Char(']'));
    const QString level = logLevelText(entry.level);
    if (!level.isEmpty())
        add(QLatin1Char('[') + level + QLatin1Char(']'));
    if (!entry.stage.isEmpty())
        add(QLatin1Char('[') + entry.stage + QLatin1Char(']'));
    if (!entry.message.isEmpty())
        add(entry.message);
    return line;
}

QString Logger::plainText() const
{
    QString text;
    qsizetype estimate = 0;
    for (const LogEntry& e : m_logs)
        estimate += e.message.size() + e.stage.size() + 24;
    text.reserve(estimate);
    bool first = true;
    for (const LogEntry& e : m_logs) {
        if (e.time.isEmpty() && e.level == LogLevel::null && e.stage.isEmpty() && e.message.isEmpty())
            continue;
        if (!first)
            text += QLatin1Char('\n');
        first = false;
        text += displayLine(e);
    }
    return text;
}

QString Logger::exportText() const
{
    return exportText(QDateTime::currentDateTime());
}

QString Logger::exportText(const QDateTime& now) const
{
    return QStringLiteral("Corvane Log\nTime: ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\n') + plainText();
}

QString Logger::suggestedExportFileName(const QDateTime& now)
{
    return QStringLiteral("Corvane_Log_") + now.toString(QStringLiteral("yyMMddHHmm")) + QStringLiteral(".txt");
}

void Logger::writeExportFile(const QString& path) const
{
    // A full disk is named as such; other failures keep the platform's words.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw SystemError(systemErrorText(file.errorString()));
    const QByteArray bytes = exportText().toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString why = systemErrorText(file.errorString());
        file.cancelWriting();
        throw SystemError(why);
    }
    if (!file.commit())
        throw SystemError(systemErrorText(file.errorString()));
}

} // namespace corvane
