#include "Application.h"

#include "app/ui/MainWindow.h"
#include "backend/AnalyticsService.h"
#include "core/ExecutionState.h"
#include "core/Settings.h"

#include <QApplication>
#include <QTimer>
#include <cstdlib>

#ifndef CORVANE_SHORT_VERSION
#define CORVANE_SHORT_VERSION ""
#endif
#ifndef CORVANE_BUILD_NUMBER
#define CORVANE_BUILD_NUMBER ""
#endif

namespace corvane {

int runCorvane(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("模板工程自动化工具"));
    QApplication::setApplicationVersion(QStringLiteral(CORVANE_SHORT_VERSION));

    // With no backend address configured the service forms no address and sends nothing.
    AnalyticsService analytics(Settings::current());

    MainWindow::Options options;
    options.analytics = &analytics;
    options.shortVersion = QStringLiteral(CORVANE_SHORT_VERSION);
    options.buildNumber = QStringLiteral(CORVANE_BUILD_NUMBER);
    MainWindow window(options);
    window.show();
    if (afterShow)
        QTimer::singleShot(0, &window, [&window, afterShow] { afterShow(window); });

    const int status = app.exec();
    if (ExecutionState::shared().isRunning()) {
        // The user chose "强制退出" during a job: leave at once, without waiting for the job's
        // threads or running destructors under their feet.
        std::_Exit(status);
    }
    AnalyticsService::waitForPending(2000);
    return status;
}

} // namespace corvane
