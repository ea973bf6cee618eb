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

// Reads the port and hands the bytes to the framer. Each tick takes everything the line holds.
// While the timer runs on an open line, a LineReader thread does the polls in the ticks'
// place: it drains the line into a buffer of the poller's own, so that the device is never
// held back, and looks at the line every period while a frame is gathered, each read kept with
// the time it saw the bytes arrive and the time it had them, which is what silence in time is
// measured by. The window is woken only to take the first bytes after a quiet spell, to hand
// on the frames that ended (at most once a period), and when the line is lost; otherwise the
// timer sleeps.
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
    // How far short of the silence in time the reader's rest ends at most.
    static constexpr std::chrono::milliseconds kRestMargin{2};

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
    std::optional<serial::LineReader::Drained> DrainOffThread(const serial::LineWake& wake);
    // With receivedLock_ held, on the reader's thread: the window is to take the frames that
    // ended, or see the line lost (`now`: at once).
    void WakeWindow(protocol::Clock::time_point now, bool atOnce);
    // From any thread: LineActivated runs on the window thread.
    void PostWake();
    // With receivedLock_ held: a tick's read on the window thread, and its poll.
    void ReadHere();
    // With receivedLock_ held: the reads kept so far as one poll that found the line empty at
    // `drainedAt`; the frames it ends wait for the window.
    void PollReads(protocol::Clock::time_point drainedAt);
    // With receivedLock_ held: a frame that ended, kept for the window.
    void Keep(const protocol::Frame& frame);
    // On the window thread, without the lock: the frames that ended, to the hook.
    void HandOn();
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
    // Read on both threads, written on the window thread with receivedLock_ held.
    protocol::FramingRule rule_;
    // Guarded by receivedLock_: the reader polls too.
    protocol::Framer framer_;
    // Frames ended and not handed on yet, their bytes one after another. Guarded by
    // receivedLock_; the window takes them out into the two after.
    struct Ended {
        std::size_t end;
        protocol::Clock::time_point firstAt;
    };
    std::vector<std::uint8_t> endedBytes_;
    std::vector<Ended> ended_;
    std::vector<std::uint8_t> handedBytes_;
    std::vector<Ended> handed_;
    bool handingOn_ = false;
    std::vector<protocol::Arrival> arrivals_;
    std::vector<std::uint8_t> received_;
    std::size_t receivedLength_ = 0;
    // What the ticks took from the line since the reader's last drain.
    std::size_t tickTaken_ = 0;
    // Where each read ends in received_, and when it came. Guarded like the buffer.
    struct Read {
        std::size_t end;
        protocol::Clock::time_point first;
        protocol::Clock::time_point last;
        bool afterEmptyLook;
    };
    std::vector<Read> reads_;
    // The reader's wake on bytes that it left to the tick it woke.
    std::optional<serial::LineWake> woken_;
    // Guards the buffer, the reads, the framer, the ended frames and what follows.
    std::mutex receivedLock_;
    bool ticking_ = false;
    // Ticks are due.
    bool reading_ = false;
    // Ticks are due on an open line: the reader polls in their place and the timer sleeps.
    bool readerPolls_ = false;
    // The reader has bytes that a poll is still to see, or a frame may still end.
    bool gathering_ = false;
    // With two empty polls ending frames: when the reader's next poll is due.
    std::optional<protocol::Clock::time_point> nextPoll_;
    protocol::Clock::duration period_{};
    // A wake-up is on its way to the window, and when the last was sent.
    bool wakeSent_ = false;
    protocol::Clock::time_point wokenAt_{};
    // The reader's wake-ups are queued to this, on the window thread.
    QObject wakeContext_;
    // Declared last: stopped before anything it uses goes.
    std::unique_ptr<serial::LineReader> reader_;
};

}  // namespace terminal
