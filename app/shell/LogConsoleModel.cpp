#include "LogConsoleModel.h"

#include <QTimer>

namespace corvane {

LogConsoleModel::LogConsoleModel(Logger& logger, std::chrono::milliseconds scrollDelay, QObject* parent)
    : QAbstractListModel(parent), m_logger(&logger), m_scrollDelay(scrollDelay)
{
    m_rows = int(logger.count());
    m_extents.reserve(size_t(m_rows));
    for (const LogEntry& entry : logger.logs())
        m_extents.push_back(entryExtent(entry));
    connect(&logger, &Logger::entriesAppended, this, &LogConsoleModel::onAppended);
    connect(&logger, &Logger::lastEntryReplaced, this, &LogConsoleModel::onReplaced);
    connect(&logger, &Logger::cleared, this, &LogConsoleModel::onCleared);
    connect(&logger, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rows = 0;
        m_extents.clear();
        endResetModel();
    });
}

int LogConsoleModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant LogConsoleModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows || !m_logger || index.row() >= m_logger->count())
        return QVariant();
    const LogEntry& entry = m_logger->logs().at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Logger::displayLine(entry);
    case LevelRole:
        return int(entry.level);
    case IdRole:
        return entry.id;
    case ExtentRole:
        return m_extents[size_t(index.row())];
    default:
        return QVariant();
    }
}

Qt::ItemFlags LogConsoleModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // "Editable" only so that the view can open a read-only text field in which part of a line
    // can be selected; setData is not implemented, so nothing is ever written back.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QHash<int, QByteArray> LogConsoleModel::roleNames() const
{
    auto names = QAbstractListModel::roleNames();
    names.insert(LevelRole, "level");
    names.insert(IdRole, "entryId");
    names.insert(ExtentRole, "extent");
    return names;
}

namespace {

// Counts character cells line by line: CJK, full-width forms and emoji take two cells in a
// monospaced font, everything else one.
struct ExtentCounter {
    int lines = 1;
    int widest = 0;
    int columns = 0;
    void add(QStringView text)
    {
        for (const QChar ch : text) {
            const char16_t c = ch.unicode();
            if (c == u'\n') {
                widest = std::max(widest, columns);
                columns = 0;
                ++lines;
            } else if (ch.isLowSurrogate()) {
                // counted with its high surrogate
            } else if (ch.isHighSurrogate() || c >= 0x1100) {
                columns += 2;
            } else {
                columns += 1;
            }
        }
    }
    QSize size() const { return QSize(std::max(widest, columns), lines); }
};

} // namespace

QSize LogConsoleModel::textExtent(const QString& text)
{
    ExtentCounter counter;
    counter.add(text);
    return counter.size();
}

QSize LogConsoleModel::entryExtent(const LogEntry& entry)
{
    // "[time] [LEVEL] [stage] " ahead of the message's first line.
    ExtentCounter counter;
    if (!entry.time.isEmpty())
        counter.columns += int(entry.time.size()) + 3;
    const QString level = logLevelText(entry.level);
    if (!level.isEmpty())
        counter.columns += int(level.size()) + 3;
    if (!entry.stage.isEmpty()) {
        counter.add(entry.stage);
        counter.columns += 3;
    }
    if (entry.message.isEmpty()) {
        counter.columns = std::max(0, counter.columns - 1);  // no space after the last tag
        return counter.size();
    }
    counter.add(entry.message);
    return counter.size();
}

void LogConsoleModel::onAppended()
{
    if (m_announceScheduled)
        return;
    // The list lays out every row again after each announcement, so the pause between them grows
    // with the log: about 1 ms per thousand rows, which keeps that work to a fraction of the
    // interface thread's time however long the log gets.
    const qint64 interval = std::max<qint64>(kAnnounceInterval.count(), m_rows / 1000);
    const qint64 since = m_sinceAnnounce.isValid() ? m_sinceAnnounce.elapsed() : interval;
    if (since >= interval) {
        announce();
        return;
    }
    m_announceScheduled = true;
    QTimer::singleShot(std::chrono::milliseconds(interval - since), this, [this] {
        if (m_announceScheduled)
            announce();
    });
}

void LogConsoleModel::announce()
{
    m_announceScheduled = false;
    m_sinceAnnounce.start();
    if (!m_logger || m_logger->count() <= m_rows)
        return;
    const int first = m_rows;
    const int last = int(m_logger->count() - 1);
    beginInsertRows(QModelIndex(), first, last);
    const auto& logs = m_logger->logs();
    m_extents.reserve(size_t(last + 1));
    for (int row = first; row <= last; ++row)
        m_extents.push_back(entryExtent(logs.at(row)));
    m_rows = last + 1;
    endInsertRows();
    countChanged();
}

void LogConsoleModel::onReplaced(qsizetype row)
{
    if (!m_logger || row < 0 || row >= m_rows)
        return;
    m_extents[size_t(row)] = entryExtent(m_logger->logs().at(row));
    const QModelIndex changed = index(int(row));
    Q_EMIT dataChanged(changed, changed);
}

void LogConsoleModel::onCleared()
{
    m_announceScheduled = false;  // what was waiting went with the clear
    beginResetModel();
    m_rows = 0;
    m_extents.clear();
    endResetModel();
    countChanged();
}

void LogConsoleModel::countChanged()
{
    if (m_pendingScroll)
        return;
    m_pendingScroll = true;
    QTimer::singleShot(m_scrollDelay, this, [this] {
        m_pendingScroll = false;
        if (m_rows > 0)
            Q_EMIT scrollToBottomRequested(m_rows - 1);
    });
}

} // namespace corvane
