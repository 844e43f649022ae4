/*
 * Builds a page's log console: a header with clear, export and copy buttons over a list view that
 * shows a LogConsoleModel. A delegate paints each row in its level's colour and sizes it from the
 * model's cached character-cell extent. The model's scrollToBottomRequested signal drives
 * scrollToRow, which animates the vertical bar to its end. Copy and export work on the Logger and
 * record their outcome in the same log.
 */
#include "LogConsoleView.h"

#include "app/shell/LogConsoleModel.h"
#include "app/shell/LogExport.h"
#include "backend/Analytics.h"
#include "core/FileReveal.h"
#include "core/Logger.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace corvane {

namespace {

QFont consoleFont()
{
    // The platform's fixed-pitch font, with a monospace hint; the delegate's cell arithmetic
    // assumes every narrow glyph has the same advance.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(11);
    return font;
}

QColor levelColor(LogLevel level, const QPalette& palette)
{
    switch (level) {
    case LogLevel::info: return palette.color(QPalette::Text);
    case LogLevel::warn: return QColor(0xE6, 0x7E, 0x22);   // orange
    case LogLevel::error: return QColor(0xD9, 0x30, 0x25);  // red
    // The null level, like any value outside the enum, falls through to the palette's placeholder
    // colour.
    case LogLevel::null: break;
    }
    return palette.color(QPalette::PlaceholderText);       // secondary text
}

// Paints one entry in its level's colour and sizes rows from the model's cached text extent, so
// that laying out a list of a hundred thousand lines measures no text at all.
class LogRowDelegate : public QStyledItemDelegate {
public:
    LogRowDelegate(const QFont& font, QObject* parent) : QStyledItemDelegate(parent), m_font(font), m_metrics(font)
    {
        // One cell is the advance of 'M', which in a monospaced font is the advance of every
        // narrow glyph; the model counts wide glyphs as two cells.
        m_cell = m_metrics.horizontalAdvance(QLatin1Char('M'));
        m_line = m_metrics.lineSpacing();
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        const QSize extent = index.data(LogConsoleModel::ExtentRole).toSize();
        // Example: an extent of 40 by 2 with an 8-pixel cell and 14-pixel line spacing gives
        // 40*8+12 = 332 by 2*14+4 = 32 pixels.
        return QSize(extent.width() * m_cell + 2 * kPad, extent.height() * m_line + kRowGap);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        if (option.state & QStyle::State_Selected) {
            QColor selection = option.palette.color(QPalette::Highlight);
            // A quarter-opaque highlight under the text, so the level colour stays readable on
            // selected rows.
            selection.setAlphaF(0.25);
            painter->fillRect(option.rect, selection);
        }
        painter->setFont(m_font);
        painter->setPen(levelColor(LogLevel(index.data(LogConsoleModel::LevelRole).toInt()), option.palette));
        // The text starts kPad in from each side and half the row gap from the top, inside the
        // padding that sizeHint added.
        const QRect text = option.rect.adjusted(kPad, kRowGap / 2, -kPad, 0);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, index.data().toString());
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Read-only: the field exists only to select and copy part of a line.
        auto* editor = new QPlainTextEdit(parent);
        editor->setReadOnly(true);
        editor->setFont(m_font);
        editor->setFrameShape(QFrame::NoFrame);
        editor->setLineWrapMode(QPlainTextEdit::NoWrap);
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor->document()->setDocumentMargin(0);
        editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* field = static_cast<QPlainTextEdit*>(editor);
        field->setPlainText(index.data().toString());
        // The whole line starts selected, so a copy right after double-clicking takes the full
        // line.
        field->selectAll();
    }

    // Does nothing, so closing the field leaves the entry unchanged.
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The field starts kPad - 4 = 2 pixels from the row's left edge and fills the rest of the
        // row.
        editor->setGeometry(option.rect.adjusted(kPad - 4, 0, 0, 0));
    }

private:
    static constexpr int kPad = 6;
    static constexpr int kRowGap = 4;
    QFont m_font;
    QFontMetrics m_metrics;
    int m_cell = 8;
    int m_line = 14;
};

} // namespace

void copyLogToClipboard(Logger& logger)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The text is read before the notice is logged, so the copied log does not contain its own
    // copy notice.
    clipboard->setText(logger.plainText());
    logger.log(logexport::copiedMessage(), LogLevel::info, QStringLiteral("UI"));
}

QFileDialog* exportLogToFile(Logger& logger, QWidget* parent, std::function<void(const QString&)> reveal)
{
    auto* dialog = new QFileDialog(parent, QStringLiteral("导出日志"));
    // The dialog deletes itself on close, so a caller should hold it only through a guarded
    // pointer, as LogConsoleView does.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(logexport::fileFilter());
    dialog->setDefaultSuffix(QStringLiteral("txt"));
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(Logger::suggestedExportFileName());
    // Guarded: if the logger is destroyed while the dialog is open, the confirmation does nothing.
    QPointer<Logger> target(&logger);
    // The dialog is the connection's context, so the handler goes away with the dialog.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [target, reveal](const QString& path) {
        if (!target || path.isEmpty())
            return;
        // The text is taken now, when the user confirms, not when the dialog opened.
        if (logexport::writeAndLog(*target, path) && reveal)
            reveal(path);
    });
    dialog->open();
    return dialog;
}

void revealInFileManager(const QString& path) { FileReveal::reveal(path); }

QString LogListView::selectedText() const
{
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    // selectedRows is not guaranteed to be in row order, so rows are sorted to copy lines top to
    // bottom; no selection gives an empty string.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex& row : rows)
        lines.append(row.data().toString());
    return lines.join(QLatin1Char('\n'));
}

void LogListView::keyPressEvent(QKeyEvent* event)
{
    // While the read-only field is open, Copy is left to the field, so only the part selected in
    // it is copied.
    if (event == QKeySequence::Copy && state() != EditingState) {
        QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

LogConsoleView::LogConsoleView(Logger& logger, const QString& title, const QString& trackingName, Analytics* analytics,
                               QWidget* parent)
    : QWidget(parent)
    , m_logger(&logger)
    , m_trackingName(trackingName)
    , m_analytics(analytics)
    , m_model(new LogConsoleModel(logger, std::chrono::milliseconds(100), this))
    , m_list(new LogListView(this))
    , m_title(new QLabel(title, this))
    , m_clear(new QPushButton(QStringLiteral("清空日志"), this))
    , m_export(new QPushButton(QStringLiteral("导出日志"), this))
    , m_copy(new QPushButton(QStringLiteral("复制日志"), this))
    , m_reveal(&revealInFileManager)
{
    QFont headline = m_title->font();
    headline.setPointSize(13);
    headline.setWeight(QFont::DemiBold);
    m_title->setFont(headline);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(m_title);
    header->addStretch(1);
    for (QPushButton* button : {m_clear, m_export, m_copy}) {
        QFont font = button->font();
        font.setPointSize(12);
        button->setFont(font);
        // Not auto-default, so Enter in the console does not press one of these buttons.
        button->setAutoDefault(false);
        header->addWidget(button);
    }

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    const QFont font = consoleFont();
    m_list->setFont(font);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new LogRowDelegate(font, m_list));
    // Row heights vary with each entry's line count, so uniform sizes would misplace rows.
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Double-click opens the delegate's read-only field; the model marks rows editable only for
    // this.
    m_list->setEditTriggers(QAbstractItemView::DoubleClicked);
    // The vertical bar is always shown, so the viewport's width does not change once the log grows
    // past one screen.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setMargins(6);
    m_list->setTextElideMode(Qt::ElideNone);
    auto* copyRows = new QAction(QStringLiteral("复制所选行"), m_list);
    connect(copyRows, &QAction::triggered, m_list, [this] { QGuiApplication::clipboard()->setText(m_list->selectedText()); });
    m_list->addAction(copyRows);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addLayout(header);
    layout->addWidget(divider);
    layout->addWidget(m_list, 1);

    m_scrollAnimation = new QPropertyAnimation(m_list->verticalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(200);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    connect(m_model, &LogConsoleModel::scrollToBottomRequested, this, &LogConsoleView::scrollToRow);
    // Clearing goes through the logger; the model resets itself from the logger's cleared signal.
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_logger)
            m_logger->clear();
    });
    connect(m_copy, &QPushButton::clicked, this, [this] {
        if (m_logger)
            copyLogToClipboard(*m_logger);
    });
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (!m_logger)
            return;
        // m_dialog is a guarded pointer and becomes null once the dialog closes and deletes
        // itself.
        m_dialog = exportLogToFile(*m_logger, this, m_reveal);
        // Counted when the dialog opens, whether or not the user saves.
        if (m_analytics && !m_trackingName.isEmpty())
            m_analytics->trackElementUse(m_trackingName + QStringLiteral("-导出日志"), m_trackingName);
    });
}

void LogConsoleView::scrollToRow(int row)
{
    ++m_scrollCount;
    // Pending rows are laid out first, or the bar's maximum would not yet cover the new rows.
    m_list->layoutNow();
    QScrollBar* bar = m_list->verticalScrollBar();
    // Stopping first lets a new request restart from the bar's current position rather than from a
    // running animation's old start.
    m_scrollAnimation->stop();
    m_scrollAnimation->setStartValue(bar->value());
    // The target is the bar's maximum, not the row's position; row is only passed on in
    // scrolledTo.
    m_scrollAnimation->setEndValue(bar->maximum());
    m_scrollAnimation->start();
    Q_EMIT scrolledTo(row);
}

} // namespace corvane
