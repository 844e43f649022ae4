#pragma once

#include "app/pages/PageView.h"

#include <QStringList>
#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace corvane {

class CheckLinesView;
class LogConsoleView;
class Logger;
class MiddleElidedLabel;

// The layout every folder-based job page shares: title, "当前工程目录" with the chosen path and its
// picker button, the check box, the start row, and the page's log console. A page binds its model
// through bindFolderChooser() and calls showState() whenever the model changes.
class FolderJobPageView : public PageView {
    Q_OBJECT
public:
    QPushButton* chooseFolderButton() const { return m_chooseButton; }
    QPushButton* startButton() const { return m_startButton; }
    CheckLinesView* checkLines() const { return m_checkLines; }
    LogConsoleView* console() const { return m_console; }

protected:
    // `checkTitle` heads the check lines; `checkPlaceholder` stands there while no folder is checked.
    FolderJobPageView(ToolMode mode, const PageContext& context, Logger& logger, const QString& trackingName,
                      const QString& checkTitle, const QString& checkPlaceholder, QWidget* parent);

    // `requested` runs when the button is pressed (before the picker opens), `chosen` with the
    // folder the user confirms; `current` is where the picker starts.
    void bindFolderChooser(std::function<void()> requested, std::function<std::optional<QString>()> current,
                           std::function<void(const QString&)> chosen);
    // The row holding the start button (right-aligned); a page may put more widgets in front.
    QHBoxLayout* startRow() const { return m_startRow; }
    // Adds a page's own section (e.g. its options) below the check box, above the start row;
    // sections keep the order they are added in.
    void addSection(QWidget* section);
    // Replaces the page title (default: the page's name in the side bar).
    void setPageTitle(const QString& title);

    struct State {
        QString pathText;
        std::optional<QStringList> checkLines;
        bool canStart = false;
        bool running = false;
        QString startText = QStringLiteral("开始执行");
    };
    void showState(const State& state);

private:
    QVBoxLayout* m_layout;
    QLabel* m_title;
    int m_sections = 0;
    MiddleElidedLabel* m_folderLabel;
    QPushButton* m_chooseButton;
    CheckLinesView* m_checkLines;
    QPushButton* m_startButton;
    QHBoxLayout* m_startRow;
    LogConsoleView* m_console;
};

} // namespace corvane
