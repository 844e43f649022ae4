#pragma once

#include "app/pages/PageView.h"
#include "app/shell/ContentViewModel.h"
#include "app/ui/OverallGuideView.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;

class QToolButton;
class QVBoxLayout;

namespace corvane {

class Analytics;
class ExecutionState;

class Prompt;
class SideBar;

// The application's one window: header (title, guide button, status line), side bar of pages and
// the selected page. Closing it during a job asks first.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Options {
        ExecutionState* executionState = nullptr;  // null: the shared instance
        Analytics* analytics = nullptr;            // required
        Prompt* prompt = nullptr;                  // null: modal alerts over this window
        std::function<void()> beep;                // null: the system beep
        ContentViewModel::GemCheck gemCheck;       // null: the real Ruby test
        QString shortVersion;                      // the application's version, e.g. "1.4.0"
        QString buildNumber;                       // e.g. "27"
    };

    explicit MainWindow(const Options& options, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentViewModel& model() const { return *m_model; }
    PageView* currentPage() const { return m_page; }
    SideBar* sideBar() const { return m_sideBar; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* versionLabel() const;
    QToolButton* guideButton() const { return m_guideButton; }
    OverallGuideView* guideView() const { return m_guide; }
    QMessageBox* missingGemAlertBox() const { return m_gemAlert; }
    Prompt& prompt() const { return *m_prompt; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showPage(ToolMode mode);
    void updateStatus();
    void updateGemAlert();
    void updateGuide();

    std::unique_ptr<Prompt> m_ownPrompt;
    Prompt* m_prompt;
    ContentViewModel* m_model;
    SideBar* m_sideBar;
    QLabel* m_status;
    QToolButton* m_guideButton;
    QWidget* m_pageArea;
    QVBoxLayout* m_pageLayout;
    PageView* m_page = nullptr;
    QPointer<QMessageBox> m_gemAlert;
    QPointer<OverallGuideView> m_guide;
};

} // namespace corvane
