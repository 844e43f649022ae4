#include "app/pages/FolderJobPageView.h"

#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"

#include <QGroupBox>
#include <QHBoxLayout>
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
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(makePageTitle(toolModeTitle(mode), this));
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

void FolderJobPageView::showState(const State& state)
{
    m_folderLabel->setFullText(state.pathText);
    m_checkLines->setLines(state.checkLines);
    m_startButton->setText(state.startText);
    m_startButton->setEnabled(state.canStart);
    m_chooseButton->setEnabled(!state.running);
}

} // namespace corvane
