#include <QApplication>
#include <QIcon>

#include "app/Tz483_uart.h"
#include "widgets/error_display.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/comdebug.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("comdebug"));
    try {
        Form1 = new TForm1;
        Form1->show();
        Form1->activateWindow();
        QApplication::exec();
    } catch (const std::exception& error) {
        widgets::ShowException(QString::fromUtf8(error.what()));
    } catch (...) {
        widgets::ShowException(QString());
    }
    delete Form1;
    return 0;
}
