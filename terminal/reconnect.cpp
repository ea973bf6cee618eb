#include "terminal/reconnect.h"

namespace terminal {

Reconnect::Reconnect(PortPanel& panel) : panel_(panel) {
    looking_.setInterval(kLookIntervalMs);
    QObject::connect(&looking_, &QTimer::timeout, [this] { TryAgain(); });
    panel_.AddEventHook([this](PortEvent event) { PortChanged(event); });
}

void Reconnect::SetEnabled(bool on) {
    enabled_ = on;
    if (!on) looking_.stop();
}

void Reconnect::PortChanged(PortEvent event) {
    if (event != PortEvent::Lost) {
        looking_.stop();
        return;
    }
    if (!enabled_ || !panel_.lastOpen()) return;
    lost_ = *panel_.lastOpen();
    looking_.start();
}

void Reconnect::TryAgain() {
    // A device that is not there yet fails before anything is opened.
    if (panel_.OpenWith(lost_)) looking_.stop();
}

}  // namespace terminal
