// Saves a picture of the whole X screen after a delay: looks at a program that runs in its own
// process (the installed corvane under a virtual X server), which the in-process screenshot tool
// cannot do. usage: corvane-grab-screen OUTPUT.png [DELAY_MS]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-grab-screen OUTPUT.png [DELAY_MS]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    const int delayMs = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    int status = 1;
    QTimer::singleShot(delayMs, &app, [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QPixmap shot = screen ? screen->grabWindow(0) : QPixmap();
        if (!shot.isNull() && shot.save(output)) {
            std::fprintf(stderr, "saved %s (%dx%d)\n", qPrintable(output), shot.width(), shot.height());
            status = 0;
        } else {
            std::fprintf(stderr, "could not grab the screen into %s\n", qPrintable(output));
        }
        app.quit();
    });
    app.exec();
    return status;
}
