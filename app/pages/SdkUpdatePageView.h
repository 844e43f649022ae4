#pragma once

#include "app/pages/FolderJobPageView.h"

#include <QMessageBox>
#include <QPointer>

class QProgressBar;

namespace corvane {

class SdkUpdatePageModel;

// The SDK template update page: a thin view over SdkUpdatePageModel. The model's alerts are shown
// as window-modal message boxes for as long as the model holds them.
class SdkUpdatePageView : public FolderJobPageView {
    Q_OBJECT
public:
    explicit SdkUpdatePageView(const PageContext& context, QWidget* parent = nullptr);
    ~SdkUpdatePageView() override;

    SdkUpdatePageModel& model() const { return *m_model; }
    QProgressBar* progressBar() const { return m_progress; }
    QMessageBox* openAlert() const { return m_alert; }

private:
    SdkUpdatePageView(const PageContext& context, SdkUpdatePageModel* model, QWidget* parent);
    void refresh();
    void showLatestVersionAlert();
    void showMismatchAlert();
    void refreshProgress();

    SdkUpdatePageModel* m_model;
    QProgressBar* m_progress;
    QPointer<QMessageBox> m_alert;
};

} // namespace corvane
