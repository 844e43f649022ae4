#include "app/pages/SdkUpdatePageView.h"

#include "app/ui/Alert.h"
#include "template/SdkUpdatePageModel.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace corvane {

SdkUpdatePageView::SdkUpdatePageView(const PageContext& context, QWidget* parent)
    : SdkUpdatePageView(context, new SdkUpdatePageModel(context.executionState, context.analytics), parent)
{
}

// The model exists before the shared layout, which shows the model's log.
SdkUpdatePageView::SdkUpdatePageView(const PageContext& context, SdkUpdatePageModel* model, QWidget* parent)
    : FolderJobPageView(ToolMode::sdkUpdate, context, model->logger(), SdkUpdatePageModel::kPageName,
                        QStringLiteral("选择工程目录后校验"), QString(), parent),
      m_model(model)
{
    m_model->setParent(this);
    // The template download shows as a bar in front of the start button while it runs.
    m_progress = new QProgressBar(this);
    m_progress->setTextVisible(true);
    m_progress->setVisible(false);
    startRow()->insertWidget(0, m_progress, 1);

    bindFolderChooser([this] { m_model->folderChooserRequested(); }, [this] { return m_model->projectPath(); },
                      [this](const QString& path) { m_model->chooseFolder(path); });
    connect(startButton(), &QPushButton::clicked, m_model, &SdkUpdatePageModel::start);
    connect(m_model, &SdkUpdatePageModel::stateChanged, this, &SdkUpdatePageView::refresh);
    connect(m_model, &SdkUpdatePageModel::latestVersionAlertChanged, this, &SdkUpdatePageView::showLatestVersionAlert);
    connect(m_model, &SdkUpdatePageModel::engineVersionMismatchChanged, this, &SdkUpdatePageView::showMismatchAlert);
    connect(m_model, &SdkUpdatePageModel::downloadProgressChanged, this, &SdkUpdatePageView::refreshProgress);
    refresh();
}

SdkUpdatePageView::~SdkUpdatePageView() = default;

void SdkUpdatePageView::refresh()
{
    showState({m_model->projectPathText(),
               m_model->structureResult() ? std::optional(m_model->structureResult()->messages) : std::nullopt,
               m_model->canStart(), m_model->isRunning()});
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
    QMessageBox* box = Alert::make(window(), QMessageBox::Information, QStringLiteral("提示"), *message);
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
    QMessageBox* box = Alert::make(window(), QMessageBox::Warning, QStringLiteral("引擎版本不一致"), confirmation->message());
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QPushButton*> buttons = Alert::addButtonsInOrder(box, {QStringLiteral("终止"), QStringLiteral("继续执行")});
    QPushButton* stop = buttons[0];
    QPushButton* proceed = buttons[1];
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
