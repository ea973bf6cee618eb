#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>

namespace widgets {

// A timer with the terminal's rules: it ticks every interval (an unsigned 32-bit count of
// milliseconds) while it is enabled and its interval is not 0. Writing a different interval or
// enabled state restarts the period; writing the value it already has does nothing. Ticks come
// through the event loop and do not pile up.
class Timer : public QObject {
    Q_OBJECT
  public:
    Timer(std::uint32_t intervalMs, bool enabled, QObject* parent = nullptr);

    std::uint32_t interval() const { return interval_; }
    void setInterval(std::uint32_t intervalMs);

    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Ticks are due: enabled, with a non-zero interval (asleep or not).
    bool isTicking() const { return enabled_ && interval_ != 0; }

    // Holds the ticks back, with no wake-up at all, until WakeNow or a change of interval or
    // enabled state.
    void Sleep();
    // Ends a sleep with a tick at once, then ticks every interval from now.
    void WakeNow();
    bool asleep() const { return asleep_; }

  signals:
    void tick();

  private:
    void restart();
    void startStep();
    void onStepEnded();

    QTimer timer_;
    std::uint32_t interval_;
    bool enabled_;
    bool asleep_ = false;
    // QTimer takes an int: an interval beyond its range is waited out in steps.
    std::uint64_t remainingMs_ = 0;
};

}  // namespace widgets
