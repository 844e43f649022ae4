#include "app/pages/FolderJobPageView.h"

#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

FolderJobPageView::FolderJobPageView(ToolMode mode, const PageContext& context, Logger& logger,
                                     const QString& trackingName, const QString& checkTitle,
                                     const QString& checkPlaceholder, QWidget* parent)
    : PageView(mode, context, parent)
{
    const FolderAndCheckPanels panels = makeFolderAndCheckPanels(this, checkTitle, checkPlaceholder);
    m_folderLabel = panels.folderLabel;
    m_chooseButton = panels.chooseButton;
    m_checkLines = panels.checkLines;

    m_startButton = new QPushButton(QStringLiteral("开始执行"), this);
    m_startButton->setDefault(true);
    m_startRow = new QHBoxLayout;
    m_startRow->addStretch(1);
    m_startRow->addWidget(m_startButton);

    m_console = new LogConsoleView(logger, QStringLiteral("运行日志"), trackingName, &context.analytics, this);

    auto* layout = new QVBoxLayout(this);
    m_layout = layout;
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    m_title = makePageTitle(toolModeTitle(mode), this);
    layout->addWidget(m_title);
    layout->addWidget(panels.folderBox);
    layout->addWidget(panels.checkBox);
    layout->addLayout(m_startRow);
    layout->addWidget(m_console, 1);
}

void FolderJobPageView::bindFolderChooser(std::function<void()> requested, std::function<std::optional<QString>()> current,
                                          std::function<void(const QString&)> chosen)
{
    connect(m_chooseButton, &QPushButton::clicked, this, [this, requested, current, chosen] {
        requested();
        openFolderPicker(this, QStringLiteral("选择工程目录"), current().value_or(QString()), chosen);
    });
}

void FolderJobPageView::addSection(QWidget* section)
{
    // Title, folder box and check box come first.
    m_layout->insertWidget(3 + m_sections, section);
    ++m_sections;
}

void FolderJobPageView::setPageTitle(const QString& title)
{
    m_title->setText(title);
}

void FolderJobPageView::showState(const State& state)
{
    m_folderLabel->setFullText(state.pathText);
    m_checkLines->setLines(state.checkLines);
    m_startButton->setText(state.startText);
    m_startButton->setEnabled(state.canStart);
    m_chooseButton->setEnabled(!state.running);
}

} // namespace corvane
