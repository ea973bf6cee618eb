#include "serial/line_reader.h"

#include <algorithm>
#include <utility>

namespace serial {

LineReader::LineReader(Line& line, std::mutex& lock, Drain drain)
    : line_(line), lock_(lock), drain_(std::move(drain)), thread_([this] { Run(); }) {}

LineReader::~LineReader() {
    {
        const std::scoped_lock hold(lock_);
        stopping_ = true;
    }
    line_.StopWaiting();
    resumed_.notify_all();
    thread_.join();
}

void LineReader::Resume() {
    {
        const std::scoped_lock hold(lock_);
        if (!paused_) return;
        paused_ = false;
        lookBy_ = ArrivalClock::time_point::min();
    }
    resumed_.notify_all();
}

std::chrono::microseconds LineReader::Rest(std::size_t taken, ArrivalClock::duration since) const {
    using std::chrono::microseconds;
    const microseconds longest(restMicros_.load());
    const microseconds shortest = std::min<microseconds>(kRest, longest);
    // A small drain took less than a large one: what took longer than the longest rest rests
    // that long (and a long silence overflows nothing).
    if (since >= longest) return longest;
    // How long the line takes to bring a large drain at the rate it brought this one: a line
    // that speeds up meanwhile fills no more than the longest rest's worth.
    const auto untilLarge = std::chrono::duration_cast<microseconds>(
        since * static_cast<ArrivalClock::rep>(kSmallDrainBytes) /
        static_cast<ArrivalClock::rep>(std::max<std::size_t>(taken, 1)));
    return std::clamp(untilLarge, shortest, longest);
}

void LineReader::Run() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        if (paused_) {
            resumed_.wait(hold);
            continue;
        }
        const ArrivalClock::time_point lookBy = lookBy_;
        hold.unlock();
        const LineWake wake = line_.WaitForData(lookBy);
        hold.lock();
        if (stopping_ || wake.event == LineWake::Event::Stopped) continue;
        const std::optional<Drained> drained = drain_(wake);
        const ArrivalClock::time_point drainedAt = std::exchange(drainedAt_, ArrivalClock::now());
        // A hung-up line stays ready: wait for Resume rather than spin on it.
        paused_ = !drained || wake.event == LineWake::Event::HungUp;
        if (paused_) continue;
        lookBy_ = drained->lookBy;
        // A line that brings a few bytes at a time would wake the reader for each piece; after
        // a small drain it rests, so that the next one takes more. The line holds far more
        // than arrives in this long at any rate it runs at, and a stop ends the rest at once.
        // A look that found nothing waits for what comes instead.
        if (drained->taken != 0 && drained->taken < kSmallDrainBytes) {
            const std::chrono::microseconds rest =
                std::min(Rest(drained->taken, drainedAt_ - drainedAt),
                         std::chrono::ceil<std::chrono::microseconds>(
                             std::max(lookBy_, drainedAt_) - drainedAt_));
            if (rest.count() > 0) resumed_.wait_for(hold, rest, [this] { return stopping_; });
        }
    }
}

}  // namespace serial
