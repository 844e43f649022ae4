/*
 * Builds the APK/AAB export page on top of the shared folder-job layout and keeps it in step with
 * AndroidExportPageModel. Input flows one way: the checkboxes, version fields, restore button,
 * folder chooser and start button call the model's setters. State flows back the other way: the
 * model's change signals lead to refresh, which rewrites every widget from the model, while
 * download progress takes the lighter refreshProgress path. The model is parented to the view, and
 * the reveal callback moves to the GUI thread before it touches the file manager.
 */
#include "app/pages/AndroidExportPageView.h"

#include "android/AndroidExportPageModel.h"
#include "app/pages/PageWidgets.h"
#include "core/FileReveal.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace corvane {

namespace {

// Label for the component being downloaded, shown in the download bar; any value the switch does
// not name yields an empty string.
QString componentText(AndroidEnvironmentProvisioner::Component component)
{
    switch (component) {
    case AndroidEnvironmentProvisioner::Component::jdk: return QStringLiteral("JDK 17");
    case AndroidEnvironmentProvisioner::Component::gradle: return QStringLiteral("Gradle 8.10.1");
    case AndroidEnvironmentProvisioner::Component::sdk: return QStringLiteral("Android SDK");
    }
    return QString();
}

} // namespace

// Public entry: creates the model with the given polling interval and hands it to the private
// constructor.
AndroidExportPageView::AndroidExportPageView(const PageContext& context, QWidget* parent,
                                             std::chrono::milliseconds pollingInterval)
    : AndroidExportPageView(context, new AndroidExportPageModel(context.executionState, context.analytics, pollingInterval), parent)
{
}

// The model exists before the shared layout, which shows the model's log.
AndroidExportPageView::AndroidExportPageView(const PageContext& context, AndroidExportPageModel* model, QWidget* parent)
    : FolderJobPageView(ToolMode::androidExport, context, model->logger(), AndroidExportPageModel::pageName(),
                        QStringLiteral("工程结构检查"), AndroidExportPageModel::noFolderText(), parent),
      m_model(model)
{
    // The view deletes the model, so the defaulted destructor needs no cleanup.
    m_model->setParent(this);
    setPageTitle(AndroidExportPageModel::title());
    // Only the missing pieces are alarming here; the verdict line stays quiet.
    checkLines()->setProblemRule([](const QString& line) { return line.contains(QStringLiteral("❌")); });

    // Export types row: two independent checkboxes, with a stretch keeping them packed to the
    // left.
    m_typesBox = new QGroupBox(QStringLiteral("导出类型"), this);
    auto* typesRow = new QHBoxLayout(m_typesBox);
    m_apkBox = new QCheckBox(QStringLiteral("APK"), m_typesBox);
    m_aabBox = new QCheckBox(QStringLiteral("AAB"), m_typesBox);
    typesRow->addWidget(m_apkBox);
    typesRow->addWidget(m_aabBox);
    typesRow->addStretch(1);
    addSection(m_typesBox);

    // Version row: the form takes the spare width, and the restore button sits at the bottom
    // right.
    m_versionBox = new QGroupBox(QStringLiteral("版本信息"), this);
    auto* versionLayout = new QHBoxLayout(m_versionBox);
    auto* form = new QFormLayout;
    m_versionName = new QLineEdit(m_versionBox);
    m_versionName->setPlaceholderText(QStringLiteral("1.0.0"));
    m_versionCode = new QLineEdit(m_versionBox);
    m_versionCode->setPlaceholderText(QStringLiteral("1"));
    form->addRow(QStringLiteral("versionName"), m_versionName);
    form->addRow(QStringLiteral("versionCode"), m_versionCode);
    versionLayout->addLayout(form, 1);
    // Hidden until the version differs from its default; refresh decides.
    m_restoreButton = new QPushButton(QStringLiteral("恢复默认"), m_versionBox);
    versionLayout->addWidget(m_restoreButton, 0, Qt::AlignBottom);
    addSection(m_versionBox);

    // In front of the start button: the archive download while one runs, and a small busy
    // indicator for the whole export.
    m_download = new QProgressBar(this);
    m_download->setTextVisible(true);
    m_download->setVisible(false);
    m_busy = new QProgressBar(this);
    // A range of 0 to 0 turns the bar into Qt's indeterminate busy animation.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedWidth(48);
    m_busy->setMaximumHeight(10);
    m_busy->setVisible(false);
    // The download bar goes first in the row and takes the stretch.
    startRow()->insertWidget(0, m_download, 1);
    // Inserted before the row's last item, so the busy indicator sits just in front of the start
    // button.
    startRow()->insertWidget(startRow()->count() - 1, m_busy);

    // Packages are shown in the file manager: the export reports from its worker thread.
    QPointer<AndroidExportPageView> self(this);
    // The callback is stored by the model and may run on a worker thread. Posting to qApp with a
    // queued connection runs the reveal on the GUI thread, and the QPointer turns it into a no-op
    // if the view was destroyed in the meantime.
    m_model->setReveal([self](const QStringList& files, const QString& outputDir) {
        QMetaObject::invokeMethod(qApp, [self, files, outputDir] {
            if (!self)
                return;
            FileReveal::showExported(files, outputDir);
        }, Qt::QueuedConnection);
    });

    bindFolderChooser([this] { m_model->beginChooseFolder(); }, [this] { return m_model->projectPath(); },
                      [this](const QString& path) { m_model->chooseFolder(path); });
    // Using the model as the context object drops these connections once the model is destroyed.
    connect(startButton(), &QPushButton::clicked, m_model, [this] { m_model->start(); });
    connect(m_apkBox, &QCheckBox::toggled, m_model, [this](bool on) { m_model->setExportAPK(on); });
    connect(m_aabBox, &QCheckBox::toggled, m_model, [this](bool on) { m_model->setExportAAB(on); });
    // textEdited fires only for user edits, not for setText, so refresh writing the model's value
    // back does not call these setters again.
    connect(m_versionName, &QLineEdit::textEdited, m_model, [this](const QString& text) { m_model->setVersionName(text); });
    connect(m_versionCode, &QLineEdit::textEdited, m_model, [this](const QString& text) { m_model->setVersionCode(text); });
    connect(m_restoreButton, &QPushButton::clicked, m_model, [this] { m_model->restoreDefaults(); });

    // Structural changes all go through the full refresh; download ticks use only refreshProgress,
    // which touches just the bar.
    connect(m_model, &AndroidExportPageModel::projectPathChanged, this, &AndroidExportPageView::refresh);
    connect(m_model, &AndroidExportPageModel::inputsChanged, this, &AndroidExportPageView::refresh);
    connect(m_model, &AndroidExportPageModel::structureResultChanged, this, &AndroidExportPageView::refresh);
    connect(m_model, &AndroidExportPageModel::runningChanged, this, &AndroidExportPageView::refresh);
    connect(m_model, &AndroidExportPageModel::downloadProgressChanged, this, &AndroidExportPageView::refreshProgress);
    refresh();
}

AndroidExportPageView::~AndroidExportPageView() = default;

void AndroidExportPageView::refresh()
{
    const auto& path = m_model->projectPath();
    // With no folder chosen, the path slot shows a placeholder text instead of an empty string.
    showState({path ? *path : QStringLiteral("未选择工程目录"), m_model->visibleCheckLines(), m_model->canExport(),
               m_model->isRunning(), AndroidExportPageModel::startText()});

    // A single editability flag governs both checkboxes.
    const bool editable = m_model->canEditInputs();
    // setChecked emits toggled only when the state changes, so writing back an unchanged value
    // does not reach the model.
    m_apkBox->setChecked(m_model->exportAPK());
    m_aabBox->setChecked(m_model->exportAAB());
    m_apkBox->setEnabled(editable);
    m_aabBox->setEnabled(editable);
    // Only rewrite a field whose text differs, so the cursor stays where the user types.
    if (m_versionName->text() != m_model->versionName())
        m_versionName->setText(m_model->versionName());
    if (m_versionCode->text() != m_model->versionCode())
        m_versionCode->setText(m_model->versionCode());
    m_restoreButton->setVisible(m_model->isVersionModified());
    // The busy indicator shows exactly while the model reports a run.
    m_busy->setVisible(m_model->isRunning());
    // Progress visibility depends on isRunning too, so a running change must also update the bar.
    refreshProgress();
}

void AndroidExportPageView::refreshProgress()
{
    const auto& progress = m_model->downloadProgress();
    // The bar shows only while a download is reported and the export is still running.
    m_download->setVisible(progress.has_value() && m_model->isRunning());
    if (!progress)
        return;
    // Kilobytes keep the values inside the bar's int range for any archive size.
    m_download->setRange(0, int(std::max<qint64>(1, progress->expected / 1024)));
    m_download->setValue(int(progress->written / 1024));
    // %p is filled in by QProgressBar. For example, 52,428,800 of 209,715,200 bytes shows as "50.0
    // / 200.0 MB (25%)" after the component name.
    m_download->setFormat(QStringLiteral("%1 %2 / %3 MB (%p%)")
                              .arg(componentText(progress->component))
                              .arg(double(progress->written) / 1048576.0, 0, 'f', 1)
                              .arg(double(progress->expected) / 1048576.0, 0, 'f', 1));
}

} // namespace corvane
