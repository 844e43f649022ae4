#pragma once

#include "app/shell/ToolMode.h"

#include <QWidget>

namespace corvane {

class Analytics;
class ExecutionState;
class Prompt;

// What the main window hands to every page.
struct PageContext {
    ExecutionState& executionState;  // the application-wide running flag
    Analytics& analytics;            // page visits and button uses
    Prompt& prompt;                  // questions a running job asks the user
};

// A tool page as the main window sees it.
//
// How pages plug in: the window calls createPage(mode, …) whenever a page is selected and deletes
// the page when another one is selected, so a page's state (its Logger, chosen folder, check
// result, polling controller) lives exactly as long as the page object. Each ToolMode has one
// factory function, declared below and defined in its own file in this folder
// (SdkUpdatePage.cpp, AdConfigUpdatePage.cpp, CocosEncryptionPage.cpp, IpaExportPage.cpp,
// AndroidExportPage.cpp). Until a page is written its factory returns a PlaceholderPage (the
// title and the page's log console). To build a page:
//   1. write the page model as a plain QObject, without widgets, in the subsystem's folder (for
//      example template/SdkUpdatePageModel.h) and test it there;
//   2. write the view here, a PageView subclass that binds to the model and embeds a
//      LogConsoleView for the model's Logger (title "运行日志", tracking name = the page name);
//   3. make the mode's factory function return the view.
// The window itself does not change.
class PageView : public QWidget {
    Q_OBJECT
public:
    PageView(ToolMode mode, const PageContext& context, QWidget* parent = nullptr)
        : QWidget(parent), m_mode(mode), m_context(context)
    {
    }
    ToolMode mode() const { return m_mode; }
    const PageContext& context() const { return m_context; }

private:
    ToolMode m_mode;
    PageContext m_context;
};

PageView* createSdkUpdatePage(const PageContext& context, QWidget* parent);
PageView* createAdConfigUpdatePage(const PageContext& context, QWidget* parent);
PageView* createCocosEncryptionPage(const PageContext& context, QWidget* parent);
PageView* createIpaExportPage(const PageContext& context, QWidget* parent);
PageView* createAndroidExportPage(const PageContext& context, QWidget* parent);

// The page for `mode`, new each time.
PageView* createPage(ToolMode mode, const PageContext& context, QWidget* parent);

} // namespace corvane
