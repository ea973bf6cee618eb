#include "terminal/line_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace terminal {

LineReader::LineReader(int descriptor, std::mutex& lock, Drain drain)
    : descriptor_(descriptor),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      lock_(lock),
      drain_(std::move(drain)),
      thread_([this] { Run(); }) {}

LineReader::~LineReader() {
    {
        const std::scoped_lock hold(lock_);
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    resumed_.notify_all();
    thread_.join();
    if (wake_ >= 0) close(wake_);
}

void LineReader::Resume() {
    {
        const std::scoped_lock hold(lock_);
        if (!paused_) return;
        paused_ = false;
    }
    resumed_.notify_all();
}

// A line that brings a few bytes at a time would wake the reader for each piece; after a small
// drain it rests, so that the next one takes more. The line holds far more than arrives in this
// long at any rate it runs at, and a stop ends the rest at once.
void LineReader::Rest() const {
    if (wake_ < 0) {
        usleep(kRestMs * 1000);
        return;
    }
    pollfd stop{wake_, POLLIN, 0};
    poll(&stop, 1, kRestMs);
}

void LineReader::Run() {
    std::unique_lock hold(lock_);
    while (!stopping_) {
        if (paused_) {
            resumed_.wait(hold);
            continue;
        }
        hold.unlock();
        pollfd waits[] = {{descriptor_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // Without an eventfd a stop is seen within a tenth of a second.
        const int ready = poll(waits, wake_ >= 0 ? 2 : 1, wake_ >= 0 ? -1 : 100);
        hold.lock();
        if (stopping_) break;
        if (ready > 0 && waits[0].revents != 0) {
            // A hung-up line stays ready: wait for Resume rather than spin on it.
            const bool hungUp = (waits[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
            const std::optional<std::size_t> drained = drain_();
            paused_ = !drained || hungUp;
            if (!paused_ && *drained < kSmallDrainBytes) {
                hold.unlock();
                Rest();
                hold.lock();
            }
        }
    }
}

}  // namespace terminal
