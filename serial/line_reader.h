#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "serial/line.h"

namespace serial {

// Waits on an open line on a thread of its own and, each time the line wakes it, calls drain
// there. The window thread can be kept off the processor for longer than a line buffers at a
// megabyte a second (about 64 ms); this thread, doing nothing else, is back in time. Lives from
// the open to just before the close: nothing waits on the line after it.
class LineReader {
  public:
    // What a drain took, and when it wants to look at the line again.
    struct Drained {
        // The bytes taken from the line since the drain before, by it and by any other read.
        std::size_t taken = 0;
        // The drain runs again by then, with the line empty or not (a TimedOut wake).
        ArrivalClock::time_point lookBy = ArrivalClock::time_point::max();
    };
    // Runs on the reader's thread with `lock` held, given the wake (when what is queued was
    // seen, and whether it came during the wait); reads from the line and returns, to go on
    // waiting, what it took, or nothing to wait for Resume first (the buffer is full, the line
    // hung up). The first drain, and the first after a Resume, runs at once.
    using Drain = std::function<std::optional<Drained>(const LineWake& wake)>;

    LineReader(Line& line, std::mutex& lock, Drain drain);
    // Stops the thread and waits for it.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // Waits on the line again after a drain that said to stop. Call without `lock` held.
    void Resume();
    // The longest rest after a small drain: kRest by default. A slow line rests that long, a
    // faster one as long as it takes to bring a large drain, kRest at least (or this rest, if
    // shorter), and none rests beyond the drain's next look. Silence in time must be seen
    // between reads, so a reader that frames measure rests for less than that silence.
    void SetRest(std::chrono::microseconds rest) { restMicros_ = rest.count(); }
    static constexpr std::chrono::milliseconds kRest{5};

  private:
    // A drain that takes less than this rests before the next. A tty's line discipline holds
    // 4 KiB and refills it while it is read, so a drain that found it full takes up to 4095
    // bytes at a time: that is a line that keeps up, not a trickle, and it must not rest.
    static constexpr std::size_t kSmallDrainBytes = 2048;

    void Run();
    // The rest after a small drain that took `taken` bytes in `since`.
    std::chrono::microseconds Rest(std::size_t taken, ArrivalClock::duration since) const;

    Line& line_;
    std::mutex& lock_;
    const Drain drain_;
    // Under lock_.
    bool paused_ = false;
    bool stopping_ = false;
    ArrivalClock::time_point drainedAt_{};
    ArrivalClock::time_point lookBy_ = ArrivalClock::time_point::min();
    std::atomic<std::chrono::microseconds::rep> restMicros_{
        std::chrono::microseconds(kRest).count()};
    std::condition_variable resumed_;
    std::thread thread_;
};

}  // namespace serial
