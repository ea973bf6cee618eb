#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "protocol/framer.h"
#include "serial/line_reader.h"
#include "serial/serial_port.h"
#include "terminal/ticker.h"

namespace terminal {

// Reads the port on every tick of its timer and hands the bytes to the framer. Each tick takes
// everything the line holds. Between ticks a LineReader thread drains the line into a buffer of
// the poller's own, so that the device is never held back; the bytes still count for the tick
// that follows, each read with the time the reader saw it arrive and the time it had it, which
// is what silence in time is measured by. With nothing to gather the timer sleeps, waking when
// the open line has data or hangs up.
class ReceivePoller {
  public:
    struct Hooks {
        // After each tick's read, before its frames are handed on.
        std::function<void()> polled;
        protocol::Framer::FrameSink frameEnded;
    };

    static constexpr std::size_t kBufferBytes = 1024 * 1024;
    // The reader's longest rest after a small drain while frames end by polls: a tick.
    static constexpr std::chrono::milliseconds kRestWithoutSilence{10};

    ReceivePoller(serial::SerialPort& port, Ticker& ticks, Hooks hooks);
    ~ReceivePoller();
    ReceivePoller(const ReceivePoller&) = delete;
    ReceivePoller& operator=(const ReceivePoller&) = delete;

    void Tick();

    // How frames end from now on; character times take the open line's settings. A change
    // ends the frame being gathered.
    void SetFrameOptions(const protocol::FrameOptions& options);

    std::size_t frameLength() const { return framer_.frameLength(); }

  private:
    void PortOpenChanged(bool open);
    void LineActivated();
    // On the reader's thread, with receivedLock_ held.
    std::optional<std::size_t> DrainOffThread(const serial::LineWake& wake);
    // The options applied to the open line (or to none), when that changes the rule.
    void ApplyRule();
    // How long the reader rests after a small drain under the rule in force.
    std::chrono::microseconds ReaderRest() const;
    // After a tick or an open or close: sleep when nothing can change, and let the reader
    // take from the line while ticks are due.
    void Settle();

    serial::SerialPort& port_;
    Ticker& ticks_;
    Hooks hooks_;
    protocol::FrameOptions options_;
    protocol::FramingRule rule_;
    protocol::Framer framer_;
    std::vector<std::uint8_t> received_;
    std::size_t receivedLength_ = 0;
    // What the ticks took from the line since the reader's last drain.
    std::size_t tickTaken_ = 0;
    // Where each read ends in received_, and when it came. Guarded like the buffer.
    struct Read {
        std::size_t end;
        protocol::Clock::time_point first;
        protocol::Clock::time_point last;
        bool seenArriving;
    };
    std::vector<Read> reads_;
    // The reader's wake on bytes that it left to the tick it woke.
    std::optional<serial::LineWake> woken_;
    // Guards receivedLength_ and the buffer beyond it, which the reader's thread fills, and
    // the reader's two flags below.
    std::mutex receivedLock_;
    bool ticking_ = false;
    // Ticks are due: the reader may take from the line.
    bool reading_ = false;
    // The timer sleeps and no wake-up has been sent since.
    bool sleeping_ = false;
    // The reader's wake-ups are queued to this, on the window thread.
    QObject wakeContext_;
    // Declared last: stopped before anything it uses goes.
    std::unique_ptr<serial::LineReader> reader_;
};

}  // namespace terminal
