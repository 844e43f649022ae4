#pragma once

#include "app/pages/FolderJobPageView.h"

#include <chrono>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;

namespace corvane {

class AndroidExportPageModel;

// The APK / AAB export page: a thin view over AndroidExportPageModel, which holds the state and
// the rules. Below the shared folder and check boxes it shows "导出类型" (APK, AAB) and "版本信息"
// (versionName, versionCode, "恢复默认"); the start row carries the download bar and a busy
// indicator while the export runs.
class AndroidExportPageView : public FolderJobPageView {
    Q_OBJECT
public:
    AndroidExportPageView(const PageContext& context, QWidget* parent = nullptr,
                          std::chrono::milliseconds pollingInterval = std::chrono::seconds(2));
    ~AndroidExportPageView() override;

    AndroidExportPageModel& model() const { return *m_model; }
    QGroupBox* typesBox() const { return m_typesBox; }
    QCheckBox* apkBox() const { return m_apkBox; }
    QCheckBox* aabBox() const { return m_aabBox; }
    QGroupBox* versionBox() const { return m_versionBox; }
    QLineEdit* versionNameField() const { return m_versionName; }
    QLineEdit* versionCodeField() const { return m_versionCode; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QProgressBar* busyIndicator() const { return m_busy; }
    QProgressBar* downloadBar() const { return m_download; }

private:
    AndroidExportPageView(const PageContext& context, AndroidExportPageModel* model, QWidget* parent);
    void refresh();
    void refreshProgress();

    AndroidExportPageModel* m_model;
    QGroupBox* m_typesBox;
    QCheckBox* m_apkBox;
    QCheckBox* m_aabBox;
    QGroupBox* m_versionBox;
    QLineEdit* m_versionName;
    QLineEdit* m_versionCode;
    QPushButton* m_restoreButton;
    QProgressBar* m_busy;
    QProgressBar* m_download;
};

} // namespace corvane
