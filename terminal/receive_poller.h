#pragma once

#ifdef _WIN32
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "serial/serial_port.h"
#include "terminal/frame_rule.h"

namespace widgets {
class Timer;
}

namespace terminal {

// Reads the port on every tick of its timer and hands the bytes to the frame rule. Each tick
// takes everything the line holds. While data streams, the line is also drained between ticks
// into a buffer of the poller's own, so that the device is never held back; the bytes still
// count for the tick that follows. With nothing to gather the timer sleeps, waking when the
// open line has data or hangs up.
class ReceivePoller {
  public:
    struct Hooks {
        // After each tick's read, before its frames are handed on.
        std::function<void()> polled;
        FrameRule::FrameSink frameEnded;
    };

    // A tick that finds this much turns on draining between ticks.
    static constexpr std::size_t kStreamingBytes = 4 * 1024;
    static constexpr std::size_t kBufferBytes = 1024 * 1024;

    ReceivePoller(serial::SerialPort& port, widgets::Timer& ticks, Hooks hooks);
    ~ReceivePoller();
    ReceivePoller(const ReceivePoller&) = delete;
    ReceivePoller& operator=(const ReceivePoller&) = delete;

    void Tick();

    std::size_t frameLength() const { return rule_.frameLength(); }
    bool draining() const { return streaming_; }

  private:
    void PortOpenChanged(bool open);
    void LineActivated();
    void Drain();
    // After a tick or an open or close: sleep when nothing can change, and choose what the
    // line's notifier is for.
    void Settle();

    serial::SerialPort& port_;
    widgets::Timer& ticks_;
    Hooks hooks_;
    FrameRule rule_;
    std::vector<std::uint8_t> received_;
    std::size_t receivedLength_ = 0;
    bool streaming_ = false;
    bool wokenByData_ = false;
    bool ticking_ = false;
#ifdef _WIN32
    // Set when bytes arrive or the device goes away (SerialPort::ReadEvent).
    std::unique_ptr<QWinEventNotifier> line_;
#else
    std::unique_ptr<QSocketNotifier> line_;
#endif
};

}  // namespace terminal
