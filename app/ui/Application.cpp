#include "Application.h"

#include "app/ui/MainWindow.h"
#include "backend/AnalyticsService.h"
#include "core/ExecutionState.h"
#include "core/Settings.h"
#include "core/WorkerThreads.h"

#include "CorvaneVersion.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <cstdlib>

// The icon resources live in a static library: register them explicitly, or the linker may drop
// their initialiser.
static void initIconResources()
{
    Q_INIT_RESOURCE(corvane_icons);
}

namespace corvane {

namespace {
QIcon applicationIcon()
{
    // The installed icon theme knows the icon by the desktop entry's name; a build tree or a
    // desktop without the theme gets the same drawing from the resources.
    QIcon fallback;
    for (int size : {32, 64, 128, 256})
        fallback.addFile(QStringLiteral(":/corvane/icons/corvane-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("corvane"), fallback);
}
} // namespace

int runCorvane(int argc, char** argv, const std::function<void(MainWindow&)>& afterShow)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("模板工程自动化工具"));
    QApplication::setApplicationVersion(QString::fromLatin1(kShortVersion));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    initIconResources();
    QApplication::setWindowIcon(applicationIcon());

    // With no backend address configured the service forms no address and sends nothing.
    AnalyticsService analytics(Settings::current());

    MainWindow::Options options;
    options.analytics = &analytics;
    options.shortVersion = QString::fromLatin1(kShortVersion);
    options.buildNumber = QString::fromLatin1(kBuildNumber);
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
    // A page's background task (an automatic download, a structure check) gets a moment to end;
    // the window is gone, so the user is not kept waiting for a slow one.
    return WorkerThreads::finish(status, 2000);
}

} // namespace corvane
