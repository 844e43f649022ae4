#pragma once

#include "core/Logger.h"

#include <QFileDialog>
#include <QListView>
#include <QPointer>
#include <QWidget>
#include <functional>


class QLabel;
class QPropertyAnimation;
class QPushButton;

namespace corvane {

class Analytics;

class LogConsoleModel;

// Puts the log's plain text on the clipboard (replacing what was there) and notes it in the log.
void copyLogToClipboard(Logger& logger);

// Opens the non-blocking save dialog for the log export. When the user confirms, the export is
// written atomically and `reveal` is called with the file's path on success. Returns the dialog
// (it deletes itself when closed).
QFileDialog* exportLogToFile(Logger& logger, QWidget* parent, std::function<void(const QString&)> reveal);

// Shows a written file selected in the system's file manager (FileReveal), else opens its folder.
void revealInFileManager(const QString& path);

// The list inside the console. Rows are painted by a delegate from the model; double-clicking a
// row opens a read-only text field so that part of a line can be selected, and the copy shortcut
// copies the selected rows.
class LogListView : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    // Lays out pending rows now, so that the scroll range covers the newest line.
    void layoutNow() { executeDelayedItemsLayout(); }
    void setMargins(int margin) { setViewportMargins(margin, margin, margin, margin); }
    QString selectedText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The log panel of a page: a title, the buttons "清空日志", "导出日志" and "复制日志", and the
// live list of the page's log that keeps its newest line in view.
class LogConsoleView : public QWidget {
    Q_OBJECT
public:
    // `trackingName` is the page's analytics name; empty sends no events. `analytics` may be null.
    LogConsoleView(Logger& logger, const QString& title, const QString& trackingName, Analytics* analytics,
                   QWidget* parent = nullptr);

    Logger& logger() const { return *m_logger; }
    LogConsoleModel* model() const { return m_model; }
    LogListView* listView() const { return m_list; }
    QPushButton* clearButton() const { return m_clear; }
    QPushButton* exportButton() const { return m_export; }
    QPushButton* copyButton() const { return m_copy; }

    // Replaces how an exported file is shown (tests keep the file manager closed).
    void setRevealHandler(std::function<void(const QString&)> reveal) { m_reveal = std::move(reveal); }
    // The export dialog that is open, if any.
    QFileDialog* exportDialog() const { return m_dialog; }
    // How many times the console scrolled to the newest line.
    int scrollCount() const { return m_scrollCount; }

Q_SIGNALS:
    void scrolledTo(int row);

private:
    void scrollToRow(int row);

    QPointer<Logger> m_logger;
    QString m_trackingName;
    Analytics* m_analytics;
    LogConsoleModel* m_model;
    LogListView* m_list;
    QLabel* m_title;
    QPushButton* m_clear;
    QPushButton* m_export;
    QPushButton* m_copy;
    QPropertyAnimation* m_scrollAnimation;
    QPointer<QFileDialog> m_dialog;
    std::function<void(const QString&)> m_reveal;
    int m_scrollCount = 0;
};

} // namespace corvane
