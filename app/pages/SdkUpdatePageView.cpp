#include "app/pages/SdkUpdatePageView.h"

#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"
#include "template/SdkUpdatePageModel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

SdkUpdatePageView::SdkUpdatePageView(const PageContext& context, QWidget* parent)
    : PageView(ToolMode::sdkUpdate, context, parent),
      m_model(new SdkUpdatePageModel(context.executionState, context.analytics, {}, nullptr, this))
{
    const FolderAndCheckPanels panels = makeFolderAndCheckPanels(this, QStringLiteral("工程结构检查"), QStringLiteral("选择工程目录后校验"));
    m_folderLabel = panels.folderLabel;
    m_chooseButton = panels.chooseButton;
    m_checkLines = panels.checkLines;

    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(true);
    m_progress->setVisible(false);
    m_startButton = new QPushButton(QStringLiteral("开始执行"), this);
    m_startButton->setDefault(true);
    auto* startRow = new QHBoxLayout;
    startRow->addWidget(m_progress, 1);
    startRow->addStretch(0);
    startRow->addWidget(m_startButton);

    m_console = new LogConsoleView(m_model->logger(), QStringLiteral("运行日志"), SdkUpdatePageModel::kPageName,
                                   &context.analytics, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(makePageTitle(toolModeTitle(ToolMode::sdkUpdate), this));
    layout->addWidget(panels.folderBox);
    layout->addWidget(panels.checkBox);
    layout->addLayout(startRow);
    layout->addWidget(m_console, 1);

    connect(m_chooseButton, &QPushButton::clicked, this, [this] {
        m_model->folderChooserRequested();
        openFolderPicker(this, QStringLiteral("选择工程目录"), m_model->projectPath().value_or(QString()),
                         [this](const QString& path) { m_model->chooseFolder(path); });
    });
    connect(m_startButton, &QPushButton::clicked, m_model, &SdkUpdatePageModel::start);
    connect(m_model, &SdkUpdatePageModel::stateChanged, this, &SdkUpdatePageView::refresh);
    connect(m_model, &SdkUpdatePageModel::latestVersionAlertChanged, this, &SdkUpdatePageView::showLatestVersionAlert);
    connect(m_model, &SdkUpdatePageModel::engineVersionMismatchChanged, this, &SdkUpdatePageView::showMismatchAlert);
    connect(m_model, &SdkUpdatePageModel::downloadProgressChanged, this, &SdkUpdatePageView::refreshProgress);
    refresh();
}

SdkUpdatePageView::~SdkUpdatePageView() = default;

void SdkUpdatePageView::refresh()
{
    m_folderLabel->setFullText(m_model->projectPathText());
    m_checkLines->setLines(m_model->structureResult() ? std::optional(m_model->structureResult()->messages) : std::nullopt);
    m_startButton->setEnabled(m_model->canStart());
    m_chooseButton->setEnabled(!m_model->isRunning());
    refreshProgress();
}

void SdkUpdatePageView::refreshProgress()
{
    const auto& progress = m_model->downloadProgress();
    m_progress->setVisible(progress.has_value() && m_model->isRunning());
    if (!progress)
        return;
    // Megabytes keep the values inside the bar's int range for any archive size.
    m_progress->setRange(0, int(std::max<qint64>(1, progress->second / 1024)));
    m_progress->setValue(int(progress->first / 1024));
    m_progress->setFormat(QStringLiteral("%1 / %2 MB (%p%)")
                              .arg(double(progress->first) / 1048576.0, 0, 'f', 1)
                              .arg(double(progress->second) / 1048576.0, 0, 'f', 1));
}

void SdkUpdatePageView::showLatestVersionAlert()
{
    const auto& message = m_model->latestVersionAlertMessage();
    if (!message)
        return;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"), *message, QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, m_model, [this] { m_model->dismissLatestVersionAlert(); });
    m_alert = box;
    box->open();
}

void SdkUpdatePageView::showMismatchAlert()
{
    const auto& confirmation = m_model->engineVersionMismatchConfirmation();
    if (!confirmation)
        return;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("引擎版本不一致"), confirmation->message(),
                                QMessageBox::NoButton, window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    // One role for both keeps them in this order on every platform.
    QPushButton* stop = box->addButton(QStringLiteral("终止"), QMessageBox::ActionRole);
    QPushButton* proceed = box->addButton(QStringLiteral("继续执行"), QMessageBox::ActionRole);
    box->setEscapeButton(stop);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, m_model, [this, proceed](QAbstractButton* button) {
        m_model->answerEngineVersionMismatch(button == proceed);
    });
    // Closing the alert any other way stops the job, as "终止" does.
    connect(box, &QMessageBox::finished, m_model, [this] { m_model->answerEngineVersionMismatch(false); });
    m_alert = box;
    box->open();
}

} // namespace corvane
