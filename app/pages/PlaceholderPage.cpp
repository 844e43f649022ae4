#include "PlaceholderPage.h"

#include "app/ui/LogConsoleView.h"
#include "core/Logger.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

PlaceholderPage::PlaceholderPage(ToolMode mode, const PageContext& context, QWidget* parent)
    : PageView(mode, context, parent), m_logger(new Logger(this))
{
    auto* title = new QLabel(toolModeTitle(mode), this);
    QFont font = title->font();
    font.setPointSize(16);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    m_console = new LogConsoleView(*m_logger, QStringLiteral("运行日志"), toolModePageName(mode), &context.analytics, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(m_console, 1);
}

} // namespace corvane
