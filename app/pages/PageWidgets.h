#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QFileDialog;
class QGroupBox;
class QPushButton;
class QVBoxLayout;

namespace corvane {

// Building blocks that the tool pages share, so that every page looks and behaves alike.

// A one-line label that shortens its text in the middle when it does not fit (long folder paths
// keep both their start and the project's name); the full text is the tooltip.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {}
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    QSize minimumSizeHint() const override;

private:
    void refresh();
    QString m_full;
};

// The check lines of a chosen folder, one row each in size 12: red when a line reports a problem
// ("❌" or "⛔"), otherwise in the secondary colour; a placeholder while there are none.
class CheckLinesView : public QWidget {
    Q_OBJECT
public:
    explicit CheckLinesView(const QString& placeholder, QWidget* parent = nullptr);
    void setLines(const std::optional<QStringList>& lines);
    QList<QLabel*> labels() const { return m_labels; }
    static bool isProblemLine(const QString& line);
    // Which lines are shown in red (default: isProblemLine). Applies from the next setLines.
    void setProblemRule(std::function<bool(const QString&)> rule) { m_problemRule = std::move(rule); }

private:
    std::function<bool(const QString&)> m_problemRule;
    QString m_placeholder;
    QVBoxLayout* m_layout;
    QList<QLabel*> m_labels;
};

// The two boxes at the top of the folder-based pages: "当前工程目录" with the chosen path and the
// "选择工程目录" button, then the check box with its lines.
struct FolderAndCheckPanels {
    QGroupBox* folderBox;
    MiddleElidedLabel* folderLabel;
    QPushButton* chooseButton;
    QGroupBox* checkBox;
    CheckLinesView* checkLines;
};
FolderAndCheckPanels makeFolderAndCheckPanels(QWidget* parent, const QString& checkTitle, const QString& checkPlaceholder);

// The page title in the pages' common style.
QLabel* makePageTitle(const QString& text, QWidget* parent);

// Opens a non-blocking folder picker (folders only, single selection) attached to the front
// window; `onChosen` receives the folder when the user confirms one. Returns the dialog.
QFileDialog* openFolderPicker(QWidget* page, const QString& title, const QString& startFolder,
                              const std::function<void(const QString&)>& onChosen);

} // namespace corvane
