// The floor for background mode's memory: a Qt Widgets program whose only
// window is one message box, with a hidden widget beside it, as netclock in
// background mode has its hidden main window. The box shows the text of
// netclock's first report, so both draw the same glyphs from the same font;
// with --ascii it shows a line of ASCII instead.
#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QWidget hidden;
    const bool ascii = argc > 1 && std::strcmp(argv[1], "--ascii") == 0;
    const QString text = ascii ? QStringLiteral("message\r\nsecond line")
                               : QStringLiteral("本程序将在后台每30分钟同步一次时间\r\n取网络时间成功\r\n"
                                                "更改本机时间出错，请用管理员帐号或者让杀毒软件允许调整");
    QMessageBox box(QMessageBox::Information, ascii ? QStringLiteral("box") : QStringLiteral("网络校时"), text,
                    QMessageBox::Ok);
    box.exec();
    return app.exec();
}
