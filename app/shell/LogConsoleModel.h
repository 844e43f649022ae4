#pragma once

#include "core/Logger.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QSize>
#include <chrono>
#include <vector>

namespace corvane {

// A list model over a page's Logger for the log console: one row per entry, identified by the
// entry's id. It also decides when the console scrolls to the newest line: changes of the entry
// count are coalesced so that the console scrolls at most once per `scrollDelay`, however fast a
// job writes.
//
// The model keeps its own row count. New entries are announced to the view at once when the log
// is quiet, and at most once per `kAnnounceInterval` (longer for very long logs) while a job
// floods it: every announcement makes the list lay out all its rows again, so a chatty child
// process writing thousands of lines a second must not cause one announcement per line.
class LogConsoleModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        LevelRole = Qt::UserRole + 1,  // LogLevel as int
        IdRole,                        // QUuid
        // The text's extent in character cells: width = widest line (wide characters count two),
        // height = number of lines. Lets a monospaced view size rows without measuring text.
        ExtentRole,
    };

    explicit LogConsoleModel(Logger& logger, std::chrono::milliseconds scrollDelay = std::chrono::milliseconds(100),
                             QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    Logger* logger() const { return m_logger; }
    bool scrollPending() const { return m_pendingScroll; }

    static QSize textExtent(const QString& text);
    // textExtent(Logger::displayLine(entry)), without building the line.
    static QSize entryExtent(const LogEntry& entry);

    static constexpr std::chrono::milliseconds kAnnounceInterval{40};

Q_SIGNALS:
    // Scroll so that `row` (the last entry) is visible at the bottom.
    void scrollToBottomRequested(int row);

private:
    void onAppended();
    void announce();
    void onReplaced(qsizetype row);
    void onCleared();
    void countChanged();

    QPointer<Logger> m_logger;
    std::chrono::milliseconds m_scrollDelay;
    int m_rows = 0;
    std::vector<QSize> m_extents;
    bool m_pendingScroll = false;
    bool m_announceScheduled = false;
    QElapsedTimer m_sinceAnnounce;
};

} // namespace corvane
