#pragma once

#include "app/pages/PageView.h"

#include <QMessageBox>
#include <QPointer>

class QFileDialog;
class QProgressBar;
class QPushButton;

namespace corvane {

class CheckLinesView;
class LogConsoleView;
class MiddleElidedLabel;
class SdkUpdatePageModel;

// The SDK template update page: a thin view over SdkUpdatePageModel. The model's alerts are shown
// as window-modal message boxes for as long as the model holds them.
class SdkUpdatePageView : public PageView {
    Q_OBJECT
public:
    explicit SdkUpdatePageView(const PageContext& context, QWidget* parent = nullptr);
    ~SdkUpdatePageView() override;

    SdkUpdatePageModel& model() const { return *m_model; }
    QPushButton* chooseFolderButton() const { return m_chooseButton; }
    QPushButton* startButton() const { return m_startButton; }
    CheckLinesView* checkLines() const { return m_checkLines; }
    QProgressBar* progressBar() const { return m_progress; }
    LogConsoleView* console() const { return m_console; }
    QMessageBox* openAlert() const { return m_alert; }

private:
    void refresh();
    void showLatestVersionAlert();
    void showMismatchAlert();
    void refreshProgress();

    SdkUpdatePageModel* m_model;
    QPushButton* m_chooseButton;
    QPushButton* m_startButton;
    MiddleElidedLabel* m_folderLabel;
    CheckLinesView* m_checkLines;
    QProgressBar* m_progress;
    LogConsoleView* m_console;
    QPointer<QMessageBox> m_alert;
};

} // namespace corvane
