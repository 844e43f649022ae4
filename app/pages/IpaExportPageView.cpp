#include "app/pages/IpaExportPageView.h"

#include "app/pages/PageWidgets.h"
#include "app/ui/Alert.h"
#include "app/ui/LogConsoleView.h"
#include "core/FileReveal.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

const QString kOrange = QStringLiteral("color: #E67E22;");

// Shows an export's result in the system's file manager: one IPA selected, else the output
// folder. Called from the export's worker thread.
void revealExportResult(const QString& path, bool isFile)
{
    QMetaObject::invokeMethod(qApp, [path, isFile] {
        if (isFile)
            FileReveal::reveal(path);
        else
            FileReveal::openFolder(path);
    }, Qt::QueuedConnection);
}

void setTextKeepingCursor(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

} // namespace

IpaExportPageView::IpaExportPageView(const PageContext& context, QWidget* parent)
    : IpaExportPageView(context, defaultIPAExportServices(revealExportResult), parent)
{
}

IpaExportPageView::IpaExportPageView(const PageContext& context, IPAExportServices services, QWidget* parent,
                                     std::chrono::milliseconds pollingInterval)
    : PageView(ToolMode::ipaExport, context, parent),
      m_model(new IPAExportPageModel(context.executionState, context.analytics, std::move(services), pollingInterval, this))
{
    auto* title = makePageTitle(IPAExportPageModel::title(), this);

    // The project, with what is going on in the background beside it.
    auto* projectBox = new QGroupBox(QStringLiteral("当前工程目录"), this);
    auto* projectRow = new QHBoxLayout(projectBox);
    m_projectLabel = new MiddleElidedLabel(projectBox);
    m_busyLabel = new QLabel(projectBox);
    m_busyLabel->setStyleSheet(kOrange);
    m_chooseButton = new QPushButton(QStringLiteral("选择工程目录"), projectBox);
    projectRow->addWidget(m_projectLabel, 1);
    projectRow->addWidget(m_busyLabel);
    projectRow->addWidget(m_chooseButton);

    // Scheme, export types and the signing menu.
    auto* exportBox = new QGroupBox(QStringLiteral("请确认导出的 IPA 类型"), this);
    auto* exportRow = new QHBoxLayout(exportBox);
    auto* schemeLabel = new QLabel(QStringLiteral("Scheme"), exportBox);
    m_schemePicker = new QComboBox(exportBox);
    m_schemePicker->setMinimumWidth(180);
    m_schemePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_adHoc = new QCheckBox(QStringLiteral("AdHoc"), exportBox);
    m_appStore = new QCheckBox(QStringLiteral("AppStore"), exportBox);
    m_redownloadButton = new QPushButton(QStringLiteral("重新下载证书"), exportBox);
    m_moreButton = new QToolButton(exportBox);
    m_moreButton->setText(QStringLiteral("更多"));
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    m_moreMenu = new QMenu(m_moreButton);
    m_redownloadAction = m_moreMenu->addAction(QStringLiteral("重新下载证书"));
    m_folderAction = m_moreMenu->addAction(QStringLiteral("手动选择证书目录"));
    m_moreButton->setMenu(m_moreMenu);
    exportRow->addWidget(schemeLabel);
    exportRow->addWidget(m_schemePicker);
    exportRow->addSpacing(24);
    exportRow->addWidget(m_adHoc);
    exportRow->addWidget(m_appStore);
    exportRow->addStretch(1);
    exportRow->addWidget(m_redownloadButton);
    exportRow->addWidget(m_moreButton);

    // App information.
    auto* appBox = new QGroupBox(QStringLiteral("应用信息"), this);
    auto* appGrid = new QGridLayout(appBox);
    m_nameField = new QLineEdit(appBox);
    m_nameField->setPlaceholderText(QStringLiteral("请输入 App 名称"));
    m_versionField = new QLineEdit(appBox);
    m_versionField->setPlaceholderText(QStringLiteral("例如 1.0"));
    m_buildField = new QLineEdit(appBox);
    m_buildField->setPlaceholderText(QStringLiteral("请输入构建号"));
    m_restoreButton = new QPushButton(QStringLiteral("恢复默认配置"), appBox);
    m_appInfoHint = new QLabel(appBox);
    m_appInfoHint->setStyleSheet(kOrange);
    appGrid->addWidget(new QLabel(QStringLiteral("App 名称："), appBox), 0, 0);
    appGrid->addWidget(m_nameField, 0, 1);
    appGrid->addWidget(new QLabel(QStringLiteral("版本号："), appBox), 0, 2);
    appGrid->addWidget(m_versionField, 0, 3);
    appGrid->addWidget(new QLabel(QStringLiteral("构建号："), appBox), 0, 4);
    appGrid->addWidget(m_buildField, 0, 5);
    appGrid->addWidget(m_restoreButton, 0, 6);
    appGrid->addWidget(m_appInfoHint, 1, 0, 1, 7);
    appGrid->setColumnStretch(1, 3);
    appGrid->setColumnStretch(3, 1);
    appGrid->setColumnStretch(5, 1);

    // The check area; long lists of problems scroll instead of pushing the log away.
    auto* checkBox = new QGroupBox(QStringLiteral("导出前校验"), this);
    auto* checkLayout = new QVBoxLayout(checkBox);
    auto* scroll = new QScrollArea(checkBox);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(170);
    m_checkLines = new CheckLinesView(IPAExportPageModel::noProjectText(), scroll);
    scroll->setWidget(m_checkLines);
    checkLayout->addWidget(scroll);

    m_exportButton = new QPushButton(QStringLiteral("开始导出"), this);
    m_exportButton->setDefault(true);
    auto* exportButtonRow = new QHBoxLayout;
    exportButtonRow->addStretch(1);
    exportButtonRow->addWidget(m_exportButton);

    m_console = new LogConsoleView(m_model->logger(), QStringLiteral("运行日志"), IPAExportPageModel::pageName(), &context.analytics, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(title);
    layout->addWidget(projectBox);
    layout->addWidget(exportBox);
    layout->addWidget(appBox);
    layout->addWidget(checkBox);
    layout->addLayout(exportButtonRow);
    layout->addWidget(m_console, 1);

    connect(m_chooseButton, &QPushButton::clicked, this, &IpaExportPageView::chooseProject);
    connect(m_schemePicker, &QComboBox::currentTextChanged, m_model, [this](const QString& scheme) {
        if (!m_refreshing && !scheme.isEmpty())
            m_model->schemeChanged(scheme);
    });
    connect(m_nameField, &QLineEdit::textEdited, m_model, &IPAExportPageModel::setAppDisplayName);
    connect(m_versionField, &QLineEdit::textEdited, m_model, &IPAExportPageModel::setMarketingVersion);
    connect(m_buildField, &QLineEdit::textEdited, m_model, &IPAExportPageModel::setBuildNumber);
    connect(m_restoreButton, &QPushButton::clicked, m_model, &IPAExportPageModel::restoreDefaultAppInfo);
    connect(m_adHoc, &QCheckBox::toggled, m_model, [this](bool on) {
        if (!m_refreshing)
            m_model->setExportAdHoc(on);
    });
    connect(m_appStore, &QCheckBox::toggled, m_model, [this](bool on) {
        if (!m_refreshing)
            m_model->setExportAppStore(on);
    });
    connect(m_redownloadButton, &QPushButton::clicked, m_model, &IPAExportPageModel::redownloadSigning);
    connect(m_redownloadAction, &QAction::triggered, m_model, &IPAExportPageModel::redownloadSigning);
    connect(m_folderAction, &QAction::triggered, this, &IpaExportPageView::chooseSigningFolder);
    connect(m_exportButton, &QPushButton::clicked, m_model, [this] { m_model->startExport(); });
    connect(m_model, &IPAExportPageModel::changed, this, &IpaExportPageView::refresh);
    connect(m_model, &IPAExportPageModel::chooseSigningFolderRequested, this, [this] {
        m_dialog = corvane::openFolderPicker(this, QStringLiteral("手动选择证书目录"), QString(),
                                             [this](const QString& path) { m_model->manualFolderChosen(path); });
    });
    refresh();
}

IpaExportPageView::~IpaExportPageView()
{
    // The model tells about its own going away (the downloaded folder is discarded); the widgets
    // are half gone by then.
    disconnect(m_model, nullptr, this, nullptr);
    for (const QPointer<QMessageBox>& box : std::as_const(m_alerts)) {
        if (box) {
            box->disconnect(this);
            box->disconnect(m_model);
            box->deleteLater();
        }
    }
}

QLabel* IpaExportPageView::projectLabel() const { return m_projectLabel; }

QMessageBox* IpaExportPageView::alertBox(Alert alert) const { return m_alerts.value(alert); }

QStringList IpaExportPageView::checkAreaLines(const IPAExportPageModel& model)
{
    QStringList lines;
    if (!model.projectPath())
        return lines;
    if (model.isDownloadingSigning())
        lines << QStringLiteral("正在下载并校验签名材料…");
    if (const auto& error = model.signingPreparationError())
        lines << QStringLiteral("❌ ") + *error;
    lines << model.statusLines();
    if (const auto message = model.appInfoValidationMessage())
        lines << *message;
    return lines;
}

void IpaExportPageView::chooseProject()
{
    m_model->beginChooseProject();
    m_dialog = corvane::openFolderPicker(this, QStringLiteral("选择工程目录"), m_model->projectPath().value_or(QString()),
                                         [this](const QString& path) { m_model->projectFolderChosen(path); });
}

void IpaExportPageView::chooseSigningFolder()
{
    m_model->beginChooseSigningFolder();
    m_dialog = corvane::openFolderPicker(this, m_model->signingFolderMenuText(), m_model->signingFolder().value_or(QString()),
                                         [this](const QString& path) { m_model->manualFolderChosen(path); });
    if (m_dialog)
        connect(m_dialog, &QFileDialog::rejected, m_model, &IPAExportPageModel::signingFolderPanelCancelled);
}

void IpaExportPageView::refresh()
{
    m_refreshing = true;
    const IPAExportPageModel& model = *m_model;
    const bool running = model.isRunning();

    m_projectLabel->setFullText(model.projectPath().value_or(QStringLiteral("请选择工程目录")));
    m_busyLabel->setText(model.busyTexts().join(QStringLiteral("  ")));
    m_busyLabel->setVisible(!model.busyTexts().isEmpty());
    m_chooseButton->setEnabled(!running);

    QStringList items;
    for (int i = 0; i < m_schemePicker->count(); ++i)
        items << m_schemePicker->itemText(i);
    if (items != model.availableSchemes()) {
        m_schemePicker->clear();
        m_schemePicker->addItems(model.availableSchemes());
    }
    m_schemePicker->setCurrentText(model.selectedScheme());
    m_schemePicker->setEnabled(model.schemePickerEnabled());

    setTextKeepingCursor(m_nameField, model.appDisplayName());
    setTextKeepingCursor(m_versionField, model.marketingVersion());
    setTextKeepingCursor(m_buildField, model.buildNumber());
    for (QLineEdit* field : {m_nameField, m_versionField, m_buildField})
        field->setEnabled(!running && model.projectPath().has_value());
    m_restoreButton->setEnabled(!running && model.originalAppInfo().has_value());
    QString hint;
    if (model.isLoadingAppInfo())
        hint = QStringLiteral("拼命读取应用信息中，不需要等着哦");
    else if (model.hasAppInfoChanges())
        hint = QStringLiteral("修改后将先写回工程，再执行导出");
    m_appInfoHint->setText(hint);
    m_appInfoHint->setVisible(!hint.isEmpty());

    m_adHoc->setChecked(model.exportAdHoc());
    m_appStore->setChecked(model.exportAppStore());
    m_adHoc->setEnabled(!running);
    m_appStore->setEnabled(!running);
    m_folderAction->setText(model.signingFolderMenuText());
    m_moreButton->setEnabled(!running && model.projectPath().has_value());
    m_redownloadButton->setVisible(model.showsRedownloadButton());

    const QStringList lines = checkAreaLines(model);
    m_checkLines->setLines(lines.isEmpty() ? std::optional<QStringList>() : std::optional<QStringList>(lines));
    m_exportButton->setEnabled(model.canExport());
    m_refreshing = false;
    refreshAlerts();
}

void IpaExportPageView::refreshAlerts()
{
    const IPAExportPageModel& model = *m_model;
    const QList<QPair<Alert, bool>> wanted = {{Alert::installCertificate, model.showInstallCertificateAlert()},
                                              {Alert::installSuccess, model.showInstallCertificateSuccessAlert()},
                                              {Alert::gameResources, model.showGameResourcesBundleMismatchAlert()},
                                              {Alert::signingFailure, model.showSigningFailureAlert()},
                                              {Alert::bundleIDChange, model.showBundleIDChangeAlert()}};
    for (const auto& [alert, shown] : wanted) {
        QMessageBox* box = m_alerts.value(alert);
        if (shown && !box) {
            // Opened from the event loop, so that a model change made while answering one alert
            // does not open another inside that answer.
            QTimer::singleShot(0, this, [this, alert] {
                if (!m_alerts.value(alert))
                    openAlert(alert);
            });
        }
    }
}

void IpaExportPageView::openAlert(Alert alert)
{
    const IPAExportPageModel& model = *m_model;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (alert) {
    case Alert::installCertificate:
        if (!model.showInstallCertificateAlert())
            return;
        title = QStringLiteral("自动安装签名证书");
        text = QStringLiteral("检测到本机未安装签名证书，即将自动安装");
        break;
    case Alert::installSuccess:
        if (!model.showInstallCertificateSuccessAlert())
            return;
        title = QStringLiteral("签名证书安装完成");
        text = model.installCertificateSuccessMessage();
        break;
    case Alert::gameResources:
        if (!model.showGameResourcesBundleMismatchAlert())
            return;
        title = QStringLiteral("提示");
        text = model.gameResourcesBundleMismatchMessage();
        icon = QMessageBox::Warning;
        break;
    case Alert::signingFailure:
        if (!model.showSigningFailureAlert())
            return;
        title = QStringLiteral("自动获取签名文件失败");
        text = model.signingFailureAlertText();
        icon = QMessageBox::Warning;
        break;
    case Alert::bundleIDChange:
        if (!model.showBundleIDChangeAlert())
            return;
        title = QStringLiteral("更新工程包名？");
        text = model.bundleIDChangeAlertText();
        icon = QMessageBox::Question;
        break;
    }

    QMessageBox* box = ::corvane::Alert::make(window(), icon, title, text);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // What each button does; closing the box any other way is its cancel answer.
    std::function<void()> onCancel;
    QMap<QAbstractButton*, std::function<void()>> actions;
    IPAExportPageModel* m = m_model;
    switch (alert) {
    case Alert::installCertificate: {
        QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        QPushButton* install = box->addButton(QStringLiteral("继续安装"), QMessageBox::AcceptRole);
        box->setDefaultButton(install);
        box->setEscapeButton(cancel);
        onCancel = [m] { m->dismissInstallCertificateAlert(); };
        actions.insert(install, [m] { m->installCertificate(); });
        break;
    }
    case Alert::installSuccess:
        box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        onCancel = [m] { m->dismissInstallCertificateSuccessAlert(); };
        break;
    case Alert::gameResources:
        box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        onCancel = [m] { m->dismissGameResourcesBundleMismatchAlert(); };
        break;
    case Alert::signingFailure: {
        QPushButton* cancel = box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        QPushButton* manual = box->addButton(QStringLiteral("手动选择证书"), QMessageBox::AcceptRole);
        box->setDefaultButton(manual);
        box->setEscapeButton(cancel);
        onCancel = [m] { m->dismissSigningFailureAlert(); };
        actions.insert(manual, [m] { m->switchToManualSigning(); });
        break;
    }
    case Alert::bundleIDChange: {
        QPushButton* cancel = box->addButton(QStringLiteral("取消本次操作"), QMessageBox::RejectRole);
        QPushButton* confirm = box->addButton(QStringLiteral("更新包名并继续"), QMessageBox::AcceptRole);
        box->setDefaultButton(confirm);
        box->setEscapeButton(cancel);
        onCancel = [m] { m->cancelBundleIDChange(); };
        actions.insert(confirm, [m] { m->confirmBundleIDChange(); });
        break;
    }
    }
    auto answered = std::make_shared<bool>(false);
    connect(box, &QMessageBox::buttonClicked, m_model, [actions, onCancel, answered](QAbstractButton* button) {
        if (*answered)
            return;
        *answered = true;
        const auto action = actions.value(button);
        if (action)
            action();
        else
            onCancel();
    });
    connect(box, &QMessageBox::finished, m_model, [onCancel, answered] {
        if (*answered)
            return;
        *answered = true;
        onCancel();
    });
    m_alerts.insert(alert, box);
    box->open();
}

} // namespace corvane
