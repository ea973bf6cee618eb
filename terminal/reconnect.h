#pragma once

#include <QTimer>

#include "terminal/port_panel.h"

namespace terminal {

// After the device of the open port was lost ("串口已断开"), opens the port again as soon as a
// device is there under the same name, with the same rate and byte size; the slots then come
// back in manual mode as after any open. Off until switched on. A successful open by the user
// ends the wait.
class Reconnect {
  public:
    static constexpr int kLookIntervalMs = 250;

    explicit Reconnect(PortPanel& panel);

    void SetEnabled(bool on);
    bool enabled() const { return enabled_; }
    // A lost port is being looked for.
    bool waiting() const { return looking_.isActive(); }

  private:
    void PortChanged(PortEvent event);
    void TryAgain();

    PortPanel& panel_;
    bool enabled_ = false;
    OpenSettings lost_;
    QTimer looking_;
};

}  // namespace terminal
