#pragma once

#include "app/pages/FolderJobPageView.h"

#include <QMessageBox>
#include <QPointer>

class QDialog;
class QProgressBar;
class QPushButton;

namespace corvane {

class SdkUpdatePageModel;
struct UpdatePreview;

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
    QPushButton* previewButton() const { return m_previewButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    // The dialog showing the last preview, while it is open.
    QDialog* previewDialog() const { return m_previewDialog; }

    // The dialog for a preview result (the model's, after "预览更新").
    void showPreviewDialog(const UpdatePreview& preview);
    // The question before a rollback; "确认" restores the model's last backup.
    void showRestoreConfirmation(const QString& backup, const QString& project);
    // The alert after a rollback: where the project was set aside, or why it failed.
    void showRestoreOutcome(bool succeeded, const QString& setAsideOrFailure);

private:
    SdkUpdatePageView(const PageContext& context, SdkUpdatePageModel* model, QWidget* parent);
    void refresh();
    void showLatestVersionAlert();
    void showMismatchAlert();
    void refreshProgress();
    void showPreview(bool succeeded);
    void confirmRestore();
    void showRestoreResult(bool succeeded);

    SdkUpdatePageModel* m_model;
    QProgressBar* m_progress;
    QPointer<QMessageBox> m_alert;
    QPushButton* m_previewButton;
    QPushButton* m_restoreButton;
    QPointer<QDialog> m_previewDialog;
};

} // namespace corvane
