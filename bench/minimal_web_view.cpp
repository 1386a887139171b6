// The floor for interactive start: a Qt program that shows one web view.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char* argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(624, 336);
    if (argc > 1)
        view.setUrl(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return app.exec();
}
