#pragma once

#include "app/pages/PageView.h"

class QPushButton;

namespace corvane {

class AdConfigPageModel;
class CheckLinesView;
class LogConsoleView;
class MiddleElidedLabel;

// The ad configuration update page: a thin view over AdConfigPageModel.
class AdConfigPageView : public PageView {
    Q_OBJECT
public:
    explicit AdConfigPageView(const PageContext& context, QWidget* parent = nullptr);
    ~AdConfigPageView() override;

    AdConfigPageModel& model() const { return *m_model; }
    QPushButton* chooseFolderButton() const { return m_chooseButton; }
    QPushButton* startButton() const { return m_startButton; }
    CheckLinesView* checkLines() const { return m_checkLines; }
    LogConsoleView* console() const { return m_console; }

private:
    void refresh();

    AdConfigPageModel* m_model;
    QPushButton* m_chooseButton;
    QPushButton* m_startButton;
    MiddleElidedLabel* m_folderLabel;
    CheckLinesView* m_checkLines;
    LogConsoleView* m_console;
};

} // namespace corvane
