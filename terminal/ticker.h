#pragma once

#include <chrono>

namespace terminal {

// The timer that drives the receive poller, as the poller uses it: it may be put to sleep
// while nothing can change and woken when the line has something.
class Ticker {
  public:
    // Ticks are due: the timer runs, asleep or not.
    virtual bool isTicking() const = 0;
    // The time between two ticks.
    virtual std::chrono::milliseconds period() const = 0;
    virtual bool asleep() const = 0;
    // Holds the ticks back until WakeNow, or until the timer is started or stopped anew.
    virtual void Sleep() = 0;
    // Ends a sleep with a tick at once.
    virtual void WakeNow() = 0;

  protected:
    ~Ticker() = default;
};

}  // namespace terminal
