#pragma once

#ifdef _WIN32
#include <QWinEventNotifier>
#else
#include <QObject>
#endif
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "serial/serial_port.h"
#include "terminal/frame_rule.h"
#ifndef _WIN32
#include "terminal/line_reader.h"
#endif

namespace widgets {
class Timer;
}

namespace terminal {

// Reads the port on every tick of its timer and hands the bytes to the frame rule. Each tick
// takes everything the line holds. Between ticks the line is also drained into a buffer of the
// poller's own (on Linux all the time, by a LineReader thread; on Windows while data streams),
// so that the device is never held back; the bytes still count for the tick that follows. With
// nothing to gather the timer sleeps, waking when the open line has data or hangs up.
class ReceivePoller {
  public:
    struct Hooks {
        // After each tick's read, before its frames are handed on.
        std::function<void()> polled;
        FrameRule::FrameSink frameEnded;
    };

#ifdef _WIN32
    // A tick that finds this much turns on draining between ticks.
    static constexpr std::size_t kStreamingBytes = 4 * 1024;
#endif
    static constexpr std::size_t kBufferBytes = 1024 * 1024;

    ReceivePoller(serial::SerialPort& port, widgets::Timer& ticks, Hooks hooks);
    ~ReceivePoller();
    ReceivePoller(const ReceivePoller&) = delete;
    ReceivePoller& operator=(const ReceivePoller&) = delete;

    void Tick();

    std::size_t frameLength() const { return rule_.frameLength(); }

  private:
    void PortOpenChanged(bool open);
    void LineActivated();
#ifdef _WIN32
    void Drain();
#else
    // On the reader's thread, with receivedLock_ held.
    std::optional<std::size_t> DrainOffThread(int descriptor);
#endif
    // After a tick or an open or close: sleep when nothing can change, and choose what the
    // line's notifier (Windows) or reader (Linux) is for.
    void Settle();

    serial::SerialPort& port_;
    widgets::Timer& ticks_;
    Hooks hooks_;
    FrameRule rule_;
    std::vector<std::uint8_t> received_;
    std::size_t receivedLength_ = 0;
    // Guards receivedLength_ and the buffer beyond it, which on Linux the reader's thread
    // fills, and the reader's two flags below. On Windows everything runs on the window thread.
    std::mutex receivedLock_;
    bool ticking_ = false;
#ifdef _WIN32
    bool streaming_ = false;
    bool wokenByData_ = false;
    // Set when bytes arrive or the device goes away (SerialPort::ReadEvent).
    std::unique_ptr<QWinEventNotifier> line_;
#else
    // Ticks are due: the reader may take from the line.
    bool reading_ = false;
    // The timer sleeps and no wake-up has been sent since.
    bool sleeping_ = false;
    // The reader's wake-ups are queued to this, on the window thread.
    QObject wakeContext_;
    // Declared last: stopped before anything it uses goes.
    std::unique_ptr<LineReader> reader_;
#endif
};

}  // namespace terminal
