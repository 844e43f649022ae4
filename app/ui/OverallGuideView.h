#pragma once

#include "app/shell/ToolMode.h"

#include <QDialog>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

// The usage guide sheet: the pages on the left, the chosen page's help text on the right. It
// always opens on the SDK template update page.
class OverallGuideView : public QDialog {
    Q_OBJECT
public:
    explicit OverallGuideView(QWidget* parent = nullptr);

    ToolMode selectedMode() const { return m_selected; }
    void setSelectedMode(ToolMode mode);
    QString shownText() const;
    QPushButton* closeButton() const { return m_close; }
    QListWidget* pageList() const { return m_list; }

private:
    ToolMode m_selected = ToolMode::sdkUpdate;
    QListWidget* m_list;
    QPlainTextEdit* m_text;
    QPushButton* m_close;
};

} // namespace corvane
