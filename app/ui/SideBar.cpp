/*
 * Implements the side bar's custom-painted rows and the bar that lays them out. Each row is
 * clicked through to ContentViewModel::selectMode and never changes its own state. The bar listens
 * to modeChanged and lockChanged, and refresh pushes the model's selected mode and per-mode
 * opacity into every row. Rows repaint only when a value actually changes. The layout constants
 * are shared by sizeHint and paintEvent, so the size hint matches what is drawn.
 */
#include "SideBar.h"

#include "app/shell/ContentViewModel.h"
#include "app/ui/SymbolIcons.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {

namespace {
// These constants feed both sizeHint and paintEvent, so changing one moves the hint and the
// drawing together.
constexpr int kMarginH = 12;
constexpr int kMarginV = 8;
constexpr int kIconFrame = 18;
constexpr int kGap = 8;

QFont titleFont(const QFont& base)
{
    QFont font = base;
    font.setPointSize(13);
    return font;
}
} // namespace

SideBarRow::SideBarRow(ToolMode mode, QWidget* parent) : QWidget(parent), m_mode(mode)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(toolModeTitle(mode));
    setFont(titleFont(font()));
    // The height policy is Fixed, so each row is exactly as tall as its sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SideBarRow::setSelected(bool selected)
{
    // The equality check avoids a repaint when nothing changed. setOpacity below does the same
    // with an exact double comparison.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

void SideBarRow::setOpacity(double opacity)
{
    if (m_opacity == opacity)
        return;
    m_opacity = opacity;
    update();
}

// The height is max(18, font height) + 16; a font 17 pixels high gives 34. The width is 24 for the
// margins, 18 for the icon frame, 8 for the gap, plus the title's advance.
QSize SideBarRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int height = std::max(kIconFrame, metrics.height()) + 2 * kMarginV;
    return QSize(kMarginH * 2 + kIconFrame + kGap + metrics.horizontalAdvance(toolModeTitle(m_mode)), height);
}

void SideBarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity applies to everything painted afterwards, including the selection background.
    painter.setOpacity(m_opacity);
    const QColor accent = palette().color(QPalette::Highlight);
    if (m_selected) {
        QColor fill = accent;
        fill.setAlphaF(0.18);
        QColor outline = accent;
        outline.setAlphaF(0.5);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(fill);
        // The half-pixel inset puts the 1-pixel outline on pixel centres, inside the widget's
        // rect.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
    const QColor text = palette().color(QPalette::WindowText);
    const int iconSize = 16;
    const QRect frame(kMarginH, (height() - kIconFrame) / 2, kIconFrame, kIconFrame);
    // With kMarginH at 12, the frame spans x 12 to 29 and QRect::center().x() gives 20, so the
    // icon's x is 20 - 8 + 1 = 13. This centres the 16-pixel icon inside the 18-pixel frame.
    const QRect iconRect(frame.center().x() - iconSize / 2 + 1, frame.center().y() - iconSize / 2 + 1, iconSize, iconSize);
    symbolIcon(toolModeSymbol(m_mode), m_selected ? accent : text, iconSize).paint(&painter, iconRect);
    painter.setPen(text);
    painter.setFont(font());
    // The title starts at frame.right() + 1 + kGap, which is 38 pixels from the left.
    const QRect titleRect(frame.right() + 1 + kGap, 0, width() - frame.right() - kGap - kMarginH, height());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, toolModeTitle(m_mode));
}

void SideBarRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A click counts only for a left-button release inside the row, so dragging off the row before
    // releasing cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked(m_mode);
}

SideBar::SideBar(ContentViewModel& model, const QString& versionText, QWidget* parent)
    : QWidget(parent), m_model(model), m_version(new QLabel(versionText, this))
{
    // Auto-fill makes the fixed-width bar paint its own background.
    setAutoFillBackground(true);
    setFixedWidth(230);

    auto* heading = new QLabel(QStringLiteral("功能模块"), this);
    QFont font = heading->font();
    font.setPointSize(13);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    QPalette secondary = heading->palette();
    // The heading, and later the version label, use the bar's placeholder-text colour as a
    // secondary text colour.
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    heading->setPalette(secondary);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->setSpacing(4);
    layout->addWidget(heading);
    layout->addSpacing(6);
    for (ToolMode mode : allToolModes()) {
        auto* row = new SideBarRow(mode, this);
        connect(row, &SideBarRow::clicked, &m_model, &ContentViewModel::selectMode);
        layout->addWidget(row);
        m_rows.append(row);
    }
    layout->addStretch(1);
    QFont small = m_version->font();
    small.setPointSize(11);
    m_version->setFont(small);
    m_version->setPalette(secondary);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_version);

    connect(&m_model, &ContentViewModel::modeChanged, this, &SideBar::refresh);
    connect(&m_model, &ContentViewModel::lockChanged, this, &SideBar::refresh);
    // Initial sync, because the model's signals fire only on later changes.
    refresh();
}

// A linear search over the rows; it returns null for a mode that has no row.
SideBarRow* SideBar::row(ToolMode mode) const
{
    for (SideBarRow* row : m_rows)
        if (row->mode() == mode)
            return row;
    return nullptr;
}

void SideBar::refresh()
{
    for (SideBarRow* row : m_rows) {
        row->setSelected(row->mode() == m_model.mode());
        // The model supplies each mode's opacity, so the rule for fading rows lives in the model.
        row->setOpacity(m_model.entryOpacity(row->mode()));
    }
}

} // namespace corvane
