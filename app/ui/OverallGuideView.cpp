/*
 * Implements the usage-guide dialog: a list of every tool mode beside a read-only text area
 * showing guideText for the selected mode. Rows are added in allToolModes order, each storing its
 * mode as an int under Qt::UserRole, so a row index equals the mode's position in that list and
 * the delegate can draw the mode's symbol. Selection is kept in sync both ways: currentRowChanged
 * calls setSelectedMode, and setSelectedMode moves the list's current row only when it differs,
 * which ends the loop on the second pass.
 */
#include "OverallGuideView.h"

#include "app/shell/GuideTexts.h"
#include "app/ui/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace corvane {

namespace {

// Rows with a rounded accent background when selected, clear otherwise.
class GuideRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The height is the larger of the 16-pixel icon and the font height, plus 12 for the 6-pixel
    // top and bottom insets used in paint. For a font 20 pixels high, a row is 32 pixels.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics metrics(option.font);
        return QSize(option.rect.width(), std::max(16, metrics.height()) + 12);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // save and restore keep the painter the view hands in unchanged for the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor accent = option.palette.color(QPalette::Highlight);
        // Selected rows get the highlight colour at 15% alpha, inset by 2 pixels horizontally and
        // 1 pixel vertically.
        if (option.state & QStyle::State_Selected) {
            QColor fill = accent;
            fill.setAlphaF(0.15);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(QRectF(option.rect).adjusted(2, 1, -2, -1), 6, 6);
        }
        // Content is inset 10 pixels horizontally and 6 vertically. The icon is 16×16 and
        // vertically centred, and the text starts 24 pixels in: the 16-pixel icon plus an 8-pixel
        // gap.
        const QRect content = option.rect.adjusted(10, 6, -10, -6);
        // The mode is recovered from the int that the constructor stored under Qt::UserRole.
        const auto mode = ToolMode(index.data(Qt::UserRole).toInt());
        const QColor text = option.palette.color(QPalette::Text);
        const QRect iconRect(content.left(), content.center().y() - 8, 16, 16);
        symbolIcon(toolModeSymbol(mode), text, 16).paint(painter, iconRect);
        painter->setPen(text);
        painter->setFont(option.font);
        painter->drawText(content.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        painter->restore();
    }
};

} // namespace

OverallGuideView::OverallGuideView(QWidget* parent)
    : QDialog(parent)
    , m_list(new QListWidget(this))
    , m_text(new QPlainTextEdit(this))
    , m_close(new QPushButton(QStringLiteral("关闭"), this))
{
    setWindowTitle(QStringLiteral("使用说明"));
    // WindowModal blocks only the parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    resize(860, 560);

    auto* title = new QLabel(QStringLiteral("使用说明"), this);
    QFont headline = title->font();
    headline.setPointSize(13);
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    // With auto-default off, pressing Return in the dialog does not activate Close.
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);

    auto* header = new QHBoxLayout;
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_close);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    QFont rowFont = m_list->font();
    rowFont.setPointSize(13);
    m_list->setFont(rowFont);
    // 180 wide, or wider where the fonts of this desktop need it: a title must never be cut.
    const QFontMetrics rowMetrics(rowFont);
    int widest = 0;
    for (ToolMode mode : allToolModes())
        widest = std::max(widest, rowMetrics.horizontalAdvance(toolModeTitle(mode)));
    // The width adds the delegate's 10-pixel insets on both sides, 24 for the icon and gap, and 8
    // to spare. A 150-pixel title gives 202; a 100-pixel one gives 152, so the 180 floor applies.
    m_list->setFixedWidth(std::max(180, widest + 10 + 24 + 10 + 8));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new GuideRowDelegate(m_list));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows follow allToolModes order, which both the row-changed lambda and setSelectedMode rely
    // on to map row indices to modes.
    for (ToolMode mode : allToolModes()) {
        auto* item = new QListWidgetItem(toolModeTitle(mode), m_list);
        item->setData(Qt::UserRole, int(mode));
    }

    QFont textFont = m_text->font();
    textFont.setPointSize(13);
    m_text->setFont(textFont);
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* body = new QHBoxLayout;
    body->setSpacing(12);
    body->addWidget(m_list);
    body->addWidget(m_text, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->addLayout(header);
    layout->addWidget(divider);
    layout->addLayout(body, 1);

    // The range check drops -1, which is sent when the list has no current row.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < allToolModes().size())
            setSelectedMode(allToolModes().at(row));
    });
    // setCurrentRow on the empty-selection list fires currentRowChanged, which calls
    // setSelectedMode with the same mode and sets the text again.
    m_text->setPlainText(guideText(m_selected));
    m_list->setCurrentRow(int(allToolModes().indexOf(m_selected)));
}

void OverallGuideView::setSelectedMode(ToolMode mode)
{
    m_selected = mode;
    const int row = int(allToolModes().indexOf(mode));
    // Skipping an unchanged row stops the re-entrant call coming back from currentRowChanged.
    if (m_list->currentRow() != row)
        m_list->setCurrentRow(row);
    m_text->setPlainText(guideText(mode));
}

QString OverallGuideView::shownText() const
{
    return m_text->toPlainText();
}

} // namespace corvane
