#include "serial/line_reader.h"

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
    }
    resumed_.notify_all();
}

void LineReader::Run() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        if (paused_) {
            resumed_.wait(hold);
            continue;
        }
        hold.unlock();
        const LineWake wake = line_.WaitForData();
        hold.lock();
        if (stopping_ || wake.event == LineWake::Event::Stopped) continue;
        // A hung-up line stays ready: wait for Resume rather than spin on it.
        const std::optional<std::size_t> drained = drain_(wake);
        paused_ = !drained || wake.event == LineWake::Event::HungUp;
        // A line that brings a few bytes at a time would wake the reader for each piece; after
        // a small drain it rests, so that the next one takes more. The line holds far more
        // than arrives in this long at any rate it runs at, and a stop ends the rest at once.
        const std::chrono::microseconds rest(restMicros_.load());
        if (!paused_ && *drained < kSmallDrainBytes && rest.count() > 0) {
            resumed_.wait_for(hold, rest, [this] { return stopping_; });
        }
    }
}

}  // namespace serial
