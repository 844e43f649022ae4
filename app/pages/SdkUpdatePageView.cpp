#include "app/pages/SdkUpdatePageView.h"

#include "app/ui/Alert.h"
#include "template/SdkUpdatePageModel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace corvane {

namespace {

// Alerts that show whole project paths get room for them, so that a path is not broken at its
// first space.
void widenForPaths(QMessageBox* box)
{
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 560px; }"));
}

} // namespace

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
    // Preview and rollback sit beside the start button: one before an update, one after it.
    m_restoreButton = new QPushButton(QStringLiteral("撤销本次更新"), this);
    m_previewButton = new QPushButton(QStringLiteral("预览更新"), this);
    startRow()->insertWidget(startRow()->indexOf(startButton()), m_restoreButton);
    startRow()->insertWidget(startRow()->indexOf(startButton()), m_previewButton);

    bindFolderChooser([this] { m_model->folderChooserRequested(); }, [this] { return m_model->projectPath(); },
                      [this](const QString& path) { m_model->chooseFolder(path); });
    connect(startButton(), &QPushButton::clicked, m_model, &SdkUpdatePageModel::start);
    connect(m_model, &SdkUpdatePageModel::stateChanged, this, &SdkUpdatePageView::refresh);
    connect(m_model, &SdkUpdatePageModel::latestVersionAlertChanged, this, &SdkUpdatePageView::showLatestVersionAlert);
    connect(m_model, &SdkUpdatePageModel::engineVersionMismatchChanged, this, &SdkUpdatePageView::showMismatchAlert);
    connect(m_model, &SdkUpdatePageModel::downloadProgressChanged, this, &SdkUpdatePageView::refreshProgress);
    connect(m_previewButton, &QPushButton::clicked, m_model, &SdkUpdatePageModel::startPreview);
    connect(m_model, &SdkUpdatePageModel::previewFinished, this, &SdkUpdatePageView::showPreview);
    connect(m_restoreButton, &QPushButton::clicked, this, &SdkUpdatePageView::confirmRestore);
    connect(m_model, &SdkUpdatePageModel::restoreFinished, this, &SdkUpdatePageView::showRestoreResult);
    refresh();
}

SdkUpdatePageView::~SdkUpdatePageView() = default;

void SdkUpdatePageView::refresh()
{
    showState({m_model->projectPathText(),
               m_model->structureResult() ? std::optional(m_model->structureResult()->messages) : std::nullopt,
               m_model->canStart(), m_model->isRunning()});
    m_previewButton->setEnabled(m_model->canPreview());
    m_restoreButton->setVisible(m_model->lastBackup().has_value());
    m_restoreButton->setEnabled(m_model->canRestore());
    refreshProgress();
}

void SdkUpdatePageView::showPreview(bool succeeded)
{
    const auto& preview = m_model->preview();
    if (!succeeded || !preview)
        return;  // a failure is in the log; the already-latest notice has its own alert
    showPreviewDialog(*preview);
}

void SdkUpdatePageView::showPreviewDialog(const UpdatePreview& result)
{
    const UpdatePreview* preview = &result;
    if (m_previewDialog)
        m_previewDialog->close();
    auto* dialog = new QDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("更新预览"));
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    // The title again inside the dialog: macOS shows no title on a sheet.
    auto* title = new QLabel(QStringLiteral("<b>更新预览</b>"), dialog);
    layout->addWidget(title);
    auto* counts = new QLabel((preview->countLines() + preview->noteLines()).join(QLatin1Char('\n')), dialog);
    counts->setObjectName(QStringLiteral("previewCounts"));
    counts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(counts);
    auto* lists = new QPlainTextEdit(preview->detailText(), dialog);
    lists->setObjectName(QStringLiteral("previewLists"));
    lists->setReadOnly(true);
    lists->setLineWrapMode(QPlainTextEdit::NoWrap);
    lists->setMinimumSize(640, 360);
    layout->addWidget(lists, 1);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    m_previewDialog = dialog;
    // Most of the window: the lists are long and the Xcode changes come last.
    const QSize room = window()->size();
    dialog->resize(std::max(720, room.width() * 4 / 5), std::max(480, room.height() * 3 / 4));
    dialog->open();
}

void SdkUpdatePageView::confirmRestore()
{
    const auto& backup = m_model->lastBackup();
    if (!backup || !m_model->canRestore())
        return;
    showRestoreConfirmation(*backup, m_model->projectPath().value_or(QString()));
}

void SdkUpdatePageView::showRestoreConfirmation(const QString& backup, const QString& project)
{
    QMessageBox* box = Alert::make(window(), QMessageBox::Warning, QStringLiteral("撤销本次更新"),
                                   QStringLiteral("将用更新前的备份\n") + backup + QStringLiteral("\n替换当前工程\n") + project
                                       + QStringLiteral("\n当前工程会被移到旁边保留，不会删除。是否继续？"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    widenForPaths(box);
    const QList<QPushButton*> buttons = Alert::addButtonsInOrder(box, {QStringLiteral("确认"), QStringLiteral("取消")});
    QPushButton* confirm = buttons[0];
    box->setEscapeButton(buttons[1]);
    box->setDefaultButton(buttons[1]);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::buttonClicked, m_model, [this, confirm](QAbstractButton* button) {
        if (button == confirm)
            m_model->restoreLastBackup();
    });
    m_alert = box;
    box->open();
}

void SdkUpdatePageView::showRestoreResult(bool succeeded)
{
    showRestoreOutcome(succeeded, succeeded ? m_model->lastSetAside().value_or(QString())
                                            : m_model->lastRestoreFailure().value_or(QString()));
}

void SdkUpdatePageView::showRestoreOutcome(bool succeeded, const QString& setAsideOrFailure)
{
    const QString message = succeeded
        ? QStringLiteral("工程已恢复为更新前的备份。\n撤销前的工程保留在：\n") + setAsideOrFailure
        : QStringLiteral("撤销失败：\n") + setAsideOrFailure;
    QMessageBox* box = Alert::make(window(), succeeded ? QMessageBox::Information : QMessageBox::Critical,
                                   QStringLiteral("撤销本次更新"), message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    widenForPaths(box);
    box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    box->setWindowModality(Qt::WindowModal);
    m_alert = box;
    box->open();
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
