#pragma once

#include "app/shell/ToolMode.h"

#include <QList>
#include <QWidget>

class QLabel;

namespace corvane {

class ContentViewModel;

// One page entry of the side bar: icon and title; the selected entry sits on a tinted rounded
// rectangle, and while a job runs the other entries fade.
class SideBarRow : public QWidget {
    Q_OBJECT
public:
    SideBarRow(ToolMode mode, QWidget* parent = nullptr);
    ToolMode mode() const { return m_mode; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setOpacity(double opacity);
    double opacity() const { return m_opacity; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked(corvane::ToolMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ToolMode m_mode;
    bool m_selected = false;
    double m_opacity = 1.0;
};

// The heading "功能模块", one row per page and the version label at the bottom. Clicks go to the
// model, which decides whether the page changes.
class SideBar : public QWidget {
    Q_OBJECT
public:
    SideBar(ContentViewModel& model, const QString& versionText, QWidget* parent = nullptr);
    SideBarRow* row(ToolMode mode) const;
    QLabel* versionLabel() const { return m_version; }

private:
    void refresh();

    ContentViewModel& m_model;
    QList<SideBarRow*> m_rows;
    QLabel* m_version;
};

} // namespace corvane
