#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("模板工程自动化工具"));
    window.setMinimumSize(1280, 800);
    window.show();
    return app.exec();
}
