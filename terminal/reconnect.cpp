#include "terminal/reconnect.h"

namespace terminal {

Reconnect::Reconnect(PortPanel& panel) : panel_(panel) {
    looking_.setInterval(kLookIntervalMs);
    QObject::connect(&looking_, &QTimer::timeout, [this] { TryAgain(); });
    panel_.AddEventHook([this](PortEvent event) { PortChanged(event); });
}

void Reconnect::SetEnabled(bool on) {
    enabled_ = on;
    // Switched on while the loss is shown, it looks for that port from now on.
    if (on && lost_) {
        StartLooking();
    } else if (looking_.isActive()) {
        looking_.stop();
        panel_.ShowStateTip(QString());
    }
}

void Reconnect::PortChanged(PortEvent event) {
    lost_.reset();
    looking_.stop();
    if (event != PortEvent::Lost || !panel_.lastOpen()) return;
    lost_ = panel_.lastOpen();
    if (enabled_) StartLooking();
}

void Reconnect::StartLooking() {
    panel_.ShowStateTip(
        QStringLiteral("自动重连：%1 再次出现时重新打开").arg(QString::fromStdString(lost_->name)));
    looking_.start();
}

void Reconnect::TryAgain() {
    if (!lost_) return;
    // A copy: the open's own event ends the wait. A device that is not there yet fails
    // before anything is opened.
    const OpenSettings settings = *lost_;
    panel_.OpenWith(settings);
}

}  // namespace terminal
