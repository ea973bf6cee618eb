#pragma once

class QWidget;

namespace testbed {

// Shows the window and makes it the active one, as the desktop does at start-up, so that its
// activation sequence runs; false when it is not active within the wait.
bool ShowActivated(QWidget& window, int waitMs = 2000);

}  // namespace testbed
