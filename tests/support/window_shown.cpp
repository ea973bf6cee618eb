/*
 * Shows a window, asks for activation and runs the event loop in slices of up to 10 ms until the
 * window is active or time runs out.
 */
#include "tests/support/window_shown.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

namespace testbed {

bool ShowActivated(QWidget& window, int waitMs) {
    window.show();
    window.activateWindow();
    QElapsedTimer waited;
    waited.start();
    while (!window.isActiveWindow() && waited.elapsed() < waitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return window.isActiveWindow();
}

}  // namespace testbed
