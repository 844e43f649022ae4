#include "app/pages/PageWidgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace corvane {

void MiddleElidedLabel::setFullText(const QString& text)
{
    m_full = text;
    setToolTip(text);
    refresh();
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refresh();
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    return QSize(40, QLabel::minimumSizeHint().height());
}

void MiddleElidedLabel::refresh()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(40, width())));
}

CheckLinesView::CheckLinesView(const QString& placeholder, QWidget* parent)
    : QWidget(parent), m_placeholder(placeholder), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(2);
    setLines(std::nullopt);
}

bool CheckLinesView::isProblemLine(const QString& line)
{
    return line.contains(QStringLiteral("❌")) || line.contains(QStringLiteral("⛔"));
}

void CheckLinesView::setLines(const std::optional<QStringList>& lines)
{
    qDeleteAll(m_labels);
    m_labels.clear();
    const QString secondary = palette().color(QPalette::PlaceholderText).name();
    const QStringList shown = lines ? *lines : m_placeholder.isEmpty() ? QStringList() : QStringList{m_placeholder};
    for (const QString& line : shown) {
        auto* label = new QLabel(line, this);
        QFont font = label->font();
        font.setPointSize(12);
        label->setFont(font);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const bool problem = lines && (m_problemRule ? m_problemRule(line) : isProblemLine(line));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(problem ? QStringLiteral("#D0342C") : secondary));
        m_layout->addWidget(label);
        m_labels.append(label);
    }
}

FolderAndCheckPanels makeFolderAndCheckPanels(QWidget* parent, const QString& checkTitle, const QString& checkPlaceholder)
{
    FolderAndCheckPanels panels{};
    panels.folderBox = new QGroupBox(QStringLiteral("当前工程目录"), parent);
    auto* folderRow = new QHBoxLayout(panels.folderBox);
    panels.folderLabel = new MiddleElidedLabel(panels.folderBox);
    panels.chooseButton = new QPushButton(QStringLiteral("选择工程目录"), panels.folderBox);
    folderRow->addWidget(panels.folderLabel, 1);
    folderRow->addWidget(panels.chooseButton);

    panels.checkBox = new QGroupBox(checkTitle, parent);
    auto* checkLayout = new QVBoxLayout(panels.checkBox);
    panels.checkLines = new CheckLinesView(checkPlaceholder, panels.checkBox);
    checkLayout->addWidget(panels.checkLines);
    return panels;
}

QLabel* makePageTitle(const QString& text, QWidget* parent)
{
    auto* title = new QLabel(text, parent);
    QFont font = title->font();
    font.setPointSize(16);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    return title;
}

QFileDialog* openFolderPicker(QWidget* page, const QString& title, const QString& startFolder,
                              const std::function<void(const QString&)>& onChosen)
{
    QWidget* front = QApplication::activeWindow() ? QApplication::activeWindow() : page->window();
    auto* dialog = new QFileDialog(front, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowModality(Qt::WindowModal);
    if (!startFolder.isEmpty())
        dialog->setDirectory(startFolder);
    QObject::connect(dialog, &QFileDialog::fileSelected, page, [onChosen](const QString& path) {
        if (!path.isEmpty())
            onChosen(path);
    });
    dialog->open();
    return dialog;
}

} // namespace corvane
