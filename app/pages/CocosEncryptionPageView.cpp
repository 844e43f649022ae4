/*
 * Builds the Cocos encryption page with its own layout instead of the shared folder-job one:
 * title, hint, folder button, check panel, start button and log console. The model is created with
 * the view as its parent. Two refresh paths follow the model's signals: refreshCheckPanel rebuilds
 * the folder text and one label per check message, and refreshButtons sets which buttons are
 * enabled. Folder choice goes through a picker that reports the chosen path back to the model.
 */
#include "app/pages/CocosEncryptionPageView.h"

#include "app/pages/PageWidgets.h"
#include "app/ui/LogConsoleView.h"
#include "cocos/CocosEncryptionPageModel.h"
#include "core/ExecutionState.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

// The model gets this view as its parent, so its lifetime is tied to the page.
CocosEncryptionPageView::CocosEncryptionPageView(const PageContext& context, QWidget* parent,
                                                 std::chrono::milliseconds pollingInterval)
    : PageView(ToolMode::cocosEncryption, context, parent),
      m_model(new CocosEncryptionPageModel(context.executionState, context.analytics, pollingInterval, this))
{
    // The title is enlarged and made semi-bold starting from the label's own font, so the family
    // follows the platform.
    auto* title = new QLabel(CocosEncryptionPageModel::title(), this);
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    auto* hint = new QLabel(CocosEncryptionPageModel::hintText(), this);
    hint->setStyleSheet(QStringLiteral("color: #E67E22;"));
    hint->setWordWrap(true);

    m_chooseButton = new QPushButton(CocosEncryptionPageModel::chooseFolderText(), this);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_chooseButton);
    buttonRow->addStretch(1);

    auto* panel = new QGroupBox(CocosEncryptionPageModel::checkPanelTitle(), this);
    auto* panelLayout = new QVBoxLayout(panel);
    // Kept as a base-class pointer in the member; refreshCheckPanel casts it back to set the full
    // text.
    auto* folderLabel = new MiddleElidedLabel(panel);
    m_folderLabel = folderLabel;
    panelLayout->addWidget(m_folderLabel);
    // Holds the per-message labels that refreshCheckPanel deletes and rebuilds on each call.
    m_resultLayout = new QVBoxLayout;
    m_resultLayout->setSpacing(2);
    panelLayout->addLayout(m_resultLayout);

    m_startButton = new QPushButton(CocosEncryptionPageModel::startText(), this);
    // As the default button, it is the one pressed by Enter in the page.
    m_startButton->setDefault(true);
    auto* startRow = new QHBoxLayout;
    startRow->addStretch(1);
    startRow->addWidget(m_startButton);

    // The console shows the model's logger and passes the analytics context.
    m_console = new LogConsoleView(m_model->logger(), CocosEncryptionPageModel::logTitle(),
                                   CocosEncryptionPageModel::pageName(), &context.analytics, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(hint);
    layout->addLayout(buttonRow);
    layout->addWidget(panel);
    layout->addLayout(startRow);
    // Only the console has stretch 1, so it takes all remaining height.
    layout->addWidget(m_console, 1);

    connect(m_chooseButton, &QPushButton::clicked, this, &CocosEncryptionPageView::openFolderPicker);
    connect(m_startButton, &QPushButton::clicked, m_model, [this] { m_model->start(); });
    connect(m_model, &CocosEncryptionPageModel::projectPathChanged, this, &CocosEncryptionPageView::refreshCheckPanel);
    // A new result changes the check lines and can also change whether start is allowed, so both
    // parts are redrawn.
    connect(m_model, &CocosEncryptionPageModel::structureResultChanged, this, [this] {
        refreshCheckPanel();
        refreshButtons();
    });
    connect(m_model, &CocosEncryptionPageModel::runningChanged, this, &CocosEncryptionPageView::refreshButtons);
    // Initial draw, so the page matches the model before any signal arrives.
    refreshCheckPanel();
    refreshButtons();
}

CocosEncryptionPageView::~CocosEncryptionPageView() = default;

void CocosEncryptionPageView::openFolderPicker()
{
    // The button is disabled when choosing is not allowed, but this guard also covers calls that
    // do not come from the button.
    if (!m_model->canChooseFolder())
        return;
    // The model is told first that a choice has begun, then the dialog opens; the path arrives
    // later through the callback.
    m_model->beginChooseFolder();
    // Starts in the current project folder, or with an empty directory when none is chosen.
    m_dialog = corvane::openFolderPicker(this, CocosEncryptionPageModel::chooseFolderText(), m_model->projectPath().value_or(QString()),
                                [this](const QString& path) { m_model->chooseFolder(path); });
}

void CocosEncryptionPageView::refreshCheckPanel()
{
    auto* folderLabel = static_cast<MiddleElidedLabel*>(m_folderLabel);
    const auto& path = m_model->projectPath();
    folderLabel->setFullText(path ? *path : CocosEncryptionPageModel::noFolderText());

    // Deleting each label also removes it from the result layout, so the panel holds only the new
    // lines afterwards.
    for (QLabel* label : std::as_const(m_resultLabels))
        delete label;
    m_resultLabels.clear();
    // With no folder or no check result, only the folder text stays in the panel.
    if (!path || !m_model->structureResult())
        return;
    // Non-problem lines use the palette's placeholder color, so they follow the active theme.
    const QString secondary = palette().color(QPalette::PlaceholderText).name();
    for (const QString& line : m_model->structureResult()->messages) {
        auto* label = new QLabel(line, this);
        // The shared CheckLinesView rule decides which lines are problems; those are drawn in red.
        label->setStyleSheet(QStringLiteral("color: %1;").arg(CheckLinesView::isProblemLine(line) ? QStringLiteral("#D0342C") : secondary));
        m_resultLayout->addWidget(label);
        m_resultLabels.append(label);
    }
}

// Both buttons follow the model's current flags; a running export can disable both.
void CocosEncryptionPageView::refreshButtons()
{
    m_startButton->setEnabled(m_model->canStart());
    m_chooseButton->setEnabled(m_model->canChooseFolder());
}

} // namespace corvane
