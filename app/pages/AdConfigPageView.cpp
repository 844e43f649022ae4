#include "app/pages/AdConfigPageView.h"

#include "adconfig/AdConfigPageModel.h"
#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

AdConfigPageView::AdConfigPageView(const PageContext& context, QWidget* parent)
    : PageView(ToolMode::adConfigUpdate, context, parent),
      m_model(new AdConfigPageModel(context.executionState, context.analytics, defaultAdConfigPackageDownload(), this))
{
    const FolderAndCheckPanels panels = makeFolderAndCheckPanels(this, QStringLiteral("工程结构检查"), QStringLiteral("选择工程目录后校验"));
    m_folderLabel = panels.folderLabel;
    m_chooseButton = panels.chooseButton;
    m_checkLines = panels.checkLines;

    m_startButton = new QPushButton(this);
    m_startButton->setDefault(true);
    auto* startRow = new QHBoxLayout;
    startRow->addStretch(1);
    startRow->addWidget(m_startButton);

    m_console = new LogConsoleView(m_model->logger(), QStringLiteral("运行日志"), AdConfigPageModel::kPageName,
                                   &context.analytics, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(makePageTitle(toolModeTitle(ToolMode::adConfigUpdate), this));
    layout->addWidget(panels.folderBox);
    layout->addWidget(panels.checkBox);
    layout->addLayout(startRow);
    layout->addWidget(m_console, 1);

    connect(m_chooseButton, &QPushButton::clicked, this, [this] {
        m_model->folderChooserRequested();
        openFolderPicker(this, QStringLiteral("选择工程目录"), m_model->projectPath().value_or(QString()),
                         [this](const QString& path) { m_model->chooseFolder(path); });
    });
    connect(m_startButton, &QPushButton::clicked, m_model, &AdConfigPageModel::start);
    connect(m_model, &AdConfigPageModel::stateChanged, this, &AdConfigPageView::refresh);
    refresh();
}

AdConfigPageView::~AdConfigPageView() = default;

void AdConfigPageView::refresh()
{
    m_folderLabel->setFullText(m_model->projectPathText());
    m_checkLines->setLines(m_model->structureResult() ? std::optional(m_model->structureResult()->messages) : std::nullopt);
    m_startButton->setText(m_model->startButtonText());
    m_startButton->setEnabled(m_model->canStart());
    m_chooseButton->setEnabled(!m_model->isRunning());
}

} // namespace corvane
