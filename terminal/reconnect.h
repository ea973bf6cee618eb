#pragma once

#include <QTimer>
#include <optional>

#include "terminal/port_panel.h"

namespace terminal {

// After the device of the open port was lost ("串口已断开"), opens the port again as soon as a
// device is there under the same name, with the same rate and byte size; the slots then come
// back in manual mode as after any open. Off until switched on; switched on while the loss is
// shown, it looks for that port from then on. A successful open by the user ends the wait.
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
    void StartLooking();
    void TryAgain();

    PortPanel& panel_;
    bool enabled_ = false;
    std::optional<OpenSettings> lost_;  // the port lost last, until another open
    QTimer looking_;
};

}  // namespace terminal
