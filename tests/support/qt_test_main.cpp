#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// Widget tests need one QApplication for the whole program; the platform is offscreen unless
// the environment says otherwise.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);

    // A test that expects an error box answers it at once. One left open would hang the
    // test: fail it and close the box instead.
    QTimer watchdog;
    QElapsedTimer boxOpenFor;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            boxOpenFor.invalidate();
        } else if (!boxOpenFor.isValid()) {
            boxOpenFor.start();
        } else if (boxOpenFor.elapsed() > 3000) {
            ADD_FAILURE() << "a modal box was left open";
            box->close();
            boxOpenFor.invalidate();
        }
    });
    watchdog.start(100);
    return RUN_ALL_TESTS();
}
