#include "LogConsoleModel.h"

#include <QTimer>

namespace corvane {

LogConsoleModel::LogConsoleModel(Logger& logger, std::chrono::milliseconds scrollDelay, QObject* parent)
    : QAbstractListModel(parent), m_logger(&logger), m_scrollDelay(scrollDelay)
{
    m_rows = int(logger.count());
    m_extents.reserve(size_t(m_rows));
    for (const LogEntry& entry : logger.logs())
        m_extents.push_back(textExtent(Logger::displayLine(entry)));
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

QSize LogConsoleModel::textExtent(const QString& text)
{
    int lines = 1;
    int widest = 0;
    int columns = 0;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\n') {
            widest = std::max(widest, columns);
            columns = 0;
            ++lines;
        } else if (ch.isLowSurrogate()) {
            // counted with its high surrogate
        } else if (ch.isHighSurrogate() || c >= 0x1100) {
            columns += 2;  // CJK, full-width forms and emoji take two cells in a monospaced font
        } else {
            columns += 1;
        }
    }
    return QSize(std::max(widest, columns), lines);
}

void LogConsoleModel::onAppended(qsizetype first, qsizetype last)
{
    // Rows the model already shows (it was created in the middle of a batch) are not added twice.
    if (!m_logger || last < m_rows)
        return;
    first = m_rows;
    beginInsertRows(QModelIndex(), int(first), int(last));
    const auto& logs = m_logger->logs();
    m_extents.reserve(size_t(last + 1));
    for (qsizetype row = first; row <= last; ++row)
        m_extents.push_back(textExtent(Logger::displayLine(logs.at(row))));
    m_rows = int(last + 1);
    endInsertRows();
    countChanged();
}

void LogConsoleModel::onReplaced(qsizetype row)
{
    if (!m_logger || row < 0 || row >= m_rows)
        return;
    m_extents[size_t(row)] = textExtent(Logger::displayLine(m_logger->logs().at(row)));
    const QModelIndex changed = index(int(row));
    Q_EMIT dataChanged(changed, changed);
}

void LogConsoleModel::onCleared()
{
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
