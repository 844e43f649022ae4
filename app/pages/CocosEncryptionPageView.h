#pragma once

#include "app/pages/PageView.h"

#include <QFileDialog>
#include <QPointer>
#include <chrono>


class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class CocosEncryptionPageModel;
class LogConsoleView;

// The Cocos encrypted-resources import page: a thin view over CocosEncryptionPageModel, which
// holds the state and the rules.
class CocosEncryptionPageView : public PageView {
    Q_OBJECT
public:
    CocosEncryptionPageView(const PageContext& context, QWidget* parent = nullptr,
                            std::chrono::milliseconds pollingInterval = std::chrono::seconds(2));
    ~CocosEncryptionPageView() override;

    CocosEncryptionPageModel& model() const { return *m_model; }
    QPushButton* chooseFolderButton() const { return m_chooseButton; }
    QPushButton* startButton() const { return m_startButton; }
    QLabel* folderLabel() const { return m_folderLabel; }
    // The check lines as shown, in order.
    QList<QLabel*> resultLabels() const { return m_resultLabels; }
    LogConsoleView* console() const { return m_console; }
    // The folder picker while it is open.
    QFileDialog* folderDialog() const { return m_dialog; }

private:
    void openFolderPicker();
    void refreshCheckPanel();
    void refreshButtons();

    CocosEncryptionPageModel* m_model;
    QPushButton* m_chooseButton;
    QPushButton* m_startButton;
    QLabel* m_folderLabel;
    QVBoxLayout* m_resultLayout;
    QList<QLabel*> m_resultLabels;
    LogConsoleView* m_console;
    QPointer<QFileDialog> m_dialog;
};

} // namespace corvane
