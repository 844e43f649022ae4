/*
 * Builds the application's single window and keeps it in step with a ContentViewModel. The
 * constructor resolves the injected services (execution state, prompt, beep), lays out the header,
 * side bar and page area, then connects model signals to slots that rebuild the page, restyle the
 * status label, and open or close the missing-gem alert and the guide dialog. Side bar clicks go
 * to the model, and its modeChanged drives showPage, so only one page is ever live. The alert and
 * guide are held in QPointers and deleted on close, so closing either clears the pointer and a
 * later model change opens a fresh one. Closing the window goes through QuitGuard.
 */
#include "MainWindow.h"

#include "app/shell/QuitGuard.h"
#include "app/ui/Alert.h"
#include "app/ui/GuiPrompt.h"
#include "app/ui/OverallGuideView.h"
#include "app/ui/SideBar.h"
#include "app/ui/SymbolIcons.h"
#include "core/ExecutionState.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

MainWindow::MainWindow(const Options& options, QWidget* parent) : QMainWindow(parent)
{
    // The analytics pointer is dereferenced a few lines below, but Q_ASSERT checks it only in
    // debug builds.
    Q_ASSERT(options.analytics);
    // A null executionState falls back to the process-wide shared instance.
    ExecutionState& executionState = options.executionState ? *options.executionState : ExecutionState::shared();
    // m_prompt is the only pointer the rest of the class uses. It either borrows the injected
    // prompt, which must then outlive the window, or points into m_ownPrompt, which this window
    // owns.
    if (options.prompt) {
        m_prompt = options.prompt;
    } else {
        m_ownPrompt = std::make_unique<GuiPrompt>(this);
        m_prompt = m_ownPrompt.get();
    }
    // The explicit std::function conversion gives both branches of the conditional one type. An
    // empty beep falls back to QApplication::beep.
    std::function<void()> beep = options.beep ? options.beep : std::function<void()>(&QApplication::beep);
    // The model is parented to the window, so Qt deletes it together with the window.
    m_model = new ContentViewModel(executionState, *options.analytics, beep, options.gemCheck, this);

    setWindowTitle(QStringLiteral("模板工程自动化工具"));
    setMinimumSize(1280, 800);

    // Header: title, guide button, status line.
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 12, 20, 12);
    headerLayout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("模板工程自动化工具"), header);
    QFont titleFont = title->font();
    titleFont.setPointSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    m_guideButton = new QToolButton(header);
    m_guideButton->setAutoRaise(true);
    m_guideButton->setIcon(symbolIcon(QStringLiteral("book.closed"), palette().color(QPalette::PlaceholderText), 14));
    m_guideButton->setIconSize(QSize(14, 14));
    m_guideButton->setToolTip(QStringLiteral("使用说明"));
    m_guideButton->setAccessibleName(QStringLiteral("使用说明"));
    m_status = new QLabel(header);
    QFont statusFont = m_status->font();
    statusFont.setPointSize(12);
    m_status->setFont(statusFont);
    headerLayout->addWidget(title);
    headerLayout->addWidget(m_guideButton);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_status);

    auto* headerLine = new QFrame(this);
    headerLine->setFrameShape(QFrame::HLine);
    headerLine->setFrameShadow(QFrame::Sunken);

    m_sideBar = new SideBar(*m_model, ContentViewModel::versionLabel(options.shortVersion, options.buildNumber), this);
    auto* sideLine = new QFrame(this);
    sideLine->setFrameShape(QFrame::VLine);
    sideLine->setFrameShadow(QFrame::Sunken);

    m_pageArea = new QWidget(this);
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(m_sideBar);
    body->addWidget(sideLine);
    body->addWidget(m_pageArea, 1);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(headerLine);
    layout->addLayout(body, 1);
    setCentralWidget(central);

    // The button only sets the model flag. The dialog itself is opened by updateGuide when
    // showOverallGuideChanged fires.
    connect(m_guideButton, &QToolButton::clicked, this, [this] { m_model->setShowOverallGuide(true); });
    connect(m_model, &ContentViewModel::modeChanged, this, &MainWindow::showPage);
    connect(m_model, &ContentViewModel::lockChanged, this, &MainWindow::updateStatus);
    connect(m_model, &ContentViewModel::missingGemAlertChanged, this, &MainWindow::updateGemAlert);
    connect(m_model, &ContentViewModel::showOverallGuideChanged, this, &MainWindow::updateGuide);

    // Model signals fire only on change, so the first status text and the first page have to be
    // pulled by hand here.
    updateStatus();
    showPage(m_model->mode());
}

MainWindow::~MainWindow()
{
    // Pages go first: they may still refer to the prompt this window owns.
    delete m_page;
    // Deleting a QObject child removes it from its parent's child list, so the base-class cleanup
    // will not delete the page a second time.
    m_page = nullptr;
}

QLabel* MainWindow::versionLabel() const
{
    return m_sideBar->versionLabel();
}

// The old page is detached, hidden and handed to deleteLater rather than deleted at once, so any
// of its code still on the call stack can return first.
void MainWindow::showPage(ToolMode mode)
{
    // A page's state lives exactly as long as the page is selected.
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
        m_page = nullptr;
    }
    // Every new page gets a PageContext holding the model's execution state and analytics plus
    // this window's prompt, and it is parented to the page area.
    m_page = createPage(mode, PageContext{m_model->executionState(), m_model->analytics(), *m_prompt}, m_pageArea);
    m_pageLayout->addWidget(m_page);
    m_page->show();
}

// The text comes from the model, and the two lock states get distinct text colours.
void MainWindow::updateStatus()
{
    const bool locked = m_model->isLocked();
    m_status->setText(m_model->statusText());
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, locked ? QColor(0xE6, 0x7E, 0x22) : QColor(0x2E, 0x9E, 0x44));
    m_status->setPalette(palette);
}

// There are three cases. With no alert, an open box is closed, which deletes it through
// WA_DeleteOnClose and nulls the QPointer. With a box already open, only its text is updated.
// Otherwise a new box is created.
void MainWindow::updateGemAlert()
{
    const auto& alert = m_model->missingGemAlert();
    if (!alert) {
        if (m_gemAlert)
            m_gemAlert->close();
        return;
    }
    if (m_gemAlert) {
        m_gemAlert->setInformativeText(*alert);
        return;
    }
    QMessageBox* box = Alert::make(this, QMessageBox::Warning, QStringLiteral("环境依赖缺失"), *alert);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("好的"), QMessageBox::RejectRole);
    // Closing the box clears the alert in the model. The resulting missingGemAlertChanged brings
    // control back here on the no-alert path.
    connect(box, &QMessageBox::finished, m_model, &ContentViewModel::dismissMissingGemAlert);
    m_gemAlert = box;
    box->open();  // informs only; the window stays usable behind it
}

void MainWindow::updateGuide()
{
    if (!m_model->showOverallGuide()) {
        if (m_guide)
            m_guide->close();
        return;
    }
    // An open guide is kept as it is, so repeated requests never stack a second dialog.
    if (m_guide)
        return;
    auto* guide = new OverallGuideView(this);
    guide->setAttribute(Qt::WA_DeleteOnClose);
    // Resetting the flag when the dialog finishes lets the button open the guide again. Using the
    // model as the context object ends this connection if the model goes away.
    connect(guide, &QDialog::finished, m_model, [this] { m_model->setShowOverallGuide(false); });
    m_guide = guide;
    guide->open();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The model is told only after the base class has handled the show.
    m_model->windowShown();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // QuitGuard decides from the execution state and may ask the user through the prompt. Ignoring
    // the event keeps the window open.
    if (QuitGuard::mayQuit(m_model->executionState(), *m_prompt))
        event->accept();
    else
        event->ignore();
}

} // namespace corvane
