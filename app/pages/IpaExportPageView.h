#pragma once

#include "app/pages/PageView.h"
#include "ipa/IPAExportPageModel.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <chrono>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace corvane {

class CheckLinesView;
class LogConsoleView;
class MiddleElidedLabel;

// The IPA export page: a thin view over IPAExportPageModel, which holds the state, the rules and
// the alerts. Each alert the model raises is shown as a window-modal message box for as long as
// the model holds it; the user's answer goes back to the model.
class IpaExportPageView : public PageView {
    Q_OBJECT
public:
    enum class Alert { installCertificate, installSuccess, gameResources, signingFailure, bundleIDChange };

    explicit IpaExportPageView(const PageContext& context, QWidget* parent = nullptr);
    IpaExportPageView(const PageContext& context, IPAExportServices services, QWidget* parent = nullptr,
                      std::chrono::milliseconds pollingInterval = std::chrono::seconds(2));
    ~IpaExportPageView() override;

    IPAExportPageModel& model() const { return *m_model; }
    QPushButton* chooseProjectButton() const { return m_chooseButton; }
    QLabel* projectLabel() const;
    QLabel* busyLabel() const { return m_busyLabel; }
    QComboBox* schemePicker() const { return m_schemePicker; }
    QLineEdit* nameField() const { return m_nameField; }
    QLineEdit* versionField() const { return m_versionField; }
    QLineEdit* buildField() const { return m_buildField; }
    QLabel* appInfoHint() const { return m_appInfoHint; }
    QCheckBox* adHocToggle() const { return m_adHoc; }
    QCheckBox* appStoreToggle() const { return m_appStore; }
    QToolButton* moreButton() const { return m_moreButton; }
    QPushButton* redownloadButton() const { return m_redownloadButton; }
    QPushButton* restoreButton() const { return m_restoreButton; }
    QPushButton* exportButton() const { return m_exportButton; }
    CheckLinesView* checkLines() const { return m_checkLines; }
    LogConsoleView* console() const { return m_console; }
    // The message box of an alert while it is shown.
    QMessageBox* alertBox(Alert alert) const;
    QFileDialog* folderDialog() const { return m_dialog; }

    // The lines of the check area for the model's state.
    static QStringList checkAreaLines(const IPAExportPageModel& model);

private:
    void chooseProject();
    void chooseSigningFolder();
    void refresh();
    void refreshAlerts();
    void openAlert(Alert alert);

    IPAExportPageModel* m_model;
    MiddleElidedLabel* m_projectLabel;
    QPushButton* m_chooseButton;
    QLabel* m_busyLabel;
    QComboBox* m_schemePicker;
    QLineEdit* m_nameField;
    QLineEdit* m_versionField;
    QLineEdit* m_buildField;
    QLabel* m_appInfoHint;
    QPushButton* m_restoreButton;
    QCheckBox* m_adHoc;
    QCheckBox* m_appStore;
    QToolButton* m_moreButton;
    QMenu* m_moreMenu;
    QAction* m_redownloadAction;
    QAction* m_folderAction;
    QPushButton* m_redownloadButton;
    CheckLinesView* m_checkLines;
    QPushButton* m_exportButton;
    LogConsoleView* m_console;
    QPointer<QFileDialog> m_dialog;
    QMap<Alert, QPointer<QMessageBox>> m_alerts;
    bool m_refreshing = false;
};

} // namespace corvane
