#pragma once

#include "app/pages/PageView.h"

namespace corvane {

class Logger;
class LogConsoleView;

// A page that is not written yet: its title and its log console.
class PlaceholderPage : public PageView {
    Q_OBJECT
public:
    PlaceholderPage(ToolMode mode, const PageContext& context, QWidget* parent = nullptr);
    Logger& logger() const { return *m_logger; }
    LogConsoleView* console() const { return m_console; }

private:
    Logger* m_logger;
    LogConsoleView* m_console;
};

} // namespace corvane
