/*
 * Runs the device end of a pseudo-terminal from a single thread, with Poll as the one place that
 * waits. Each receiving, sending or idling call loops around Poll, which reads input into the
 * frame being gathered, closes that frame after the gap or at full size, and queues it for
 * NextFrame. Stop signals, the deadline and line errors all surface through Stopped, which the
 * loops test between waits. InstallStopSignals has to run before the first wait, because it fills
 * the signal mask that Poll waits with.
 */
#include "tools/devsim/device.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "tools/devsim/peer_watch.h"

namespace devsim {
namespace {

// Set by the handler and never cleared, so one stop signal ends every later loop. This type can be
// written from a signal handler.
volatile std::sig_atomic_t stopSignal = 0;
sigset_t waitMask;  // the signal mask while waiting: the stop signals come through

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnStopSignal(int signal) { stopSignal = signal; }

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

void InstallStopSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kStopSignals) sigaddset(&blocked, signal);
    // Blocked outside the waits, a signal that lands between a Stopped check and the next ppoll
    // stays pending and wakes that ppoll, where it would otherwise be handled too early and the
    // wait could sleep on.
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) {
        // Taken out explicitly, so the signals get through even if the process was started with
        // them blocked.
        sigdelset(&waitMask, signal);
        sigaction(signal, &action, nullptr);
    }
    // A reader of our output that went away must not kill us before the link is removed.
    std::signal(SIGPIPE, SIG_IGN);
}

Device::Device(int master, int slave, Milliseconds gap, Limits limits, std::FILE* log,
               PeerWatch* peers, std::optional<std::uint32_t> pace)
    : master_(master), slave_(slave), gap_(gap), limits_(limits), log_(log), peers_(peers) {
    constexpr int kBitsPerByte = 10;  // start, 8 data, stop
    if (pace) {
        // At 9600 baud this is 10 / 9600 s, about 1.04 ms a byte. A pace of zero must not get
        // here.
        byteTime_ = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(kBitsPerByte / static_cast<double>(*pace)));
    }
}

bool Device::Stopped() const {
    return stopSignal != 0 || !failure_.empty() ||
           (limits_.deadline && Clock::now() >= *limits_.deadline);
}

// The limit counts frames handed out by NextFrame, so frames thrown away by DropFrames do not use
// it up.
bool Device::Finished() const {
    return Stopped() || (limits_.frames && framesHandedOut_ >= *limits_.frames);
}

std::optional<Frame> Device::NextFrame(std::optional<Clock::time_point> until) {
    while (!Finished()) {
        // The queue comes before the time check, so a frame that is already complete is returned
        // even when `until` has passed.
        if (!frames_.empty()) {
            Frame frame = std::move(frames_.front());
            frames_.pop_front();
            ++framesHandedOut_;
            return frame;
        }
        if (until && Clock::now() >= *until) break;
        Poll(until, false);
    }
    return std::nullopt;
}

bool Device::Send(std::span<const std::uint8_t> bytes) {
    if (!byteTime_) return Write(bytes);
    // Byte i goes out at the end of its time on the wire, all that are due in one write.
    const Clock::time_point start = Clock::now();
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Counted from the start of the send, so delays do not add up. With 1 ms a byte, 5 bytes,
        // 1 done and 3.4 ms gone, 3 are due and 2 are written now; the next wait then runs to 4
        // ms.
        const auto due = static_cast<std::size_t>((Clock::now() - start) / *byteTime_);
        const std::size_t count = std::min(bytes.size(), due) - std::min(done, due);
        if (count > 0) {
            if (!Write(bytes.subspan(done, count))) return false;
            done += count;
        } else if (!Idle(start + *byteTime_ * static_cast<Clock::rep>(done + 1))) {
            return false;
        }
    }
    return true;
}

bool Device::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (Stopped()) return false;
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EINTR) {
            // Waits for room but reads input as well, so a peer that is itself stuck writing to us
            // can get on and read.
            Poll(std::nullopt, true);
        } else {
            failure_ = SystemError("write");
            return false;
        }
    }
    return true;
}

std::size_t Device::Offer(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && failure_.empty()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN) {
            // The line is full: the caller learns from the count how much was left over.
            break;
        } else if (errno != EINTR) {
            failure_ = SystemError("write");
        }
    }
    return done;
}

// Poll returns early for input, peer events and signals, hence the loop up to the full time.
bool Device::Idle(Clock::time_point until) {
    while (!Stopped() && Clock::now() < until) Poll(until, false);
    return !Stopped();
}

// FIONREAD on the slave counts the bytes the peer has not read yet. The loop ends when that is
// zero, the query fails, the time is up or devsim has to stop.
void Device::Drain(Milliseconds most) {
    // Written bytes reach the slave's queue a moment later; count them only after that.
    constexpr Milliseconds kStep{10};
    const Clock::time_point until = Clock::now() + most;
    int queued = 0;
    do {
        Idle(std::min(until, Clock::now() + kStep));
    } while (!Stopped() && Clock::now() < until && ioctl(slave_, FIONREAD, &queued) == 0 &&
             queued > 0);
}

// Sleeps until the earliest of `until`, the end of the gap and the deadline; with none of them,
// until input or a signal. With a last byte at 100 ms, a gap of 30 ms and `until` at 500 ms it
// wakes at 130 ms to close the frame.
void Device::Poll(std::optional<Clock::time_point> until, bool wantWrite) {
    std::optional<Clock::time_point> wake = until;
    auto wakeBy = [&wake](Clock::time_point t) {
        if (!wake || t < *wake) wake = t;
    };
    if (!gathering_.empty()) wakeBy(lastByte_ + gap_);
    if (limits_.deadline) wakeBy(*limits_.deadline);
    timespec timeout{};
    if (wake) {
        // A time already past becomes zero, since ppoll rejects a negative timeout.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(Clock::duration::zero(), *wake - Clock::now()));
        timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    }
    // Without a watch the second entry is -1, which poll skips.
    pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                     {peers_ ? peers_->fd() : -1, POLLIN, 0}};
    const int ready = ppoll(fds, 2, wake ? &timeout : nullptr, &waitMask);
    // EINTR is how a stop signal ends the wait; the caller's loop then sees it through Stopped.
    if (ready < 0 && errno != EINTR) failure_ = SystemError("poll");
    if (ready > 0 && (fds[1].revents & POLLIN)) peers_->Take();
    const Clock::time_point now = Clock::now();
    const pollfd& line = fds[0];
    if (ready > 0 && (line.revents & (POLLIN | POLLHUP | POLLERR))) {
        std::uint8_t buffer[kMaxFrameBytes];
        // Reads until EAGAIN, so master_ has to be non-blocking. A full frame is closed at once,
        // which keeps the requested length above zero; a zero-length read would look like a failed
        // line.
        while (true) {
            const ssize_t n = read(master_, buffer, kMaxFrameBytes - gathering_.size());
            if (n > 0) {
                if (gathering_.empty()) firstByte_ = now;
                gathering_.insert(gathering_.end(), buffer, buffer + n);
                lastByte_ = now;
                if (gathering_.size() == kMaxFrameBytes) EndFrame();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // With our own slave fd open the master never sees the end of the line.
                if (n == 0 || errno != EAGAIN) failure_ = SystemError("read");
                break;
            }
        }
    }
    // Bytes read just now have a silence of zero, so this closes a frame only after a wake-up that
    // brought none.
    if (!gathering_.empty() && now - lastByte_ >= gap_) EndFrame();
}

void Device::EndFrame() {
    // Logged before the move below empties the buffer, and flushed so that the log can be followed
    // while devsim runs.
    if (log_) {
        std::fprintf(log_, "%s\n", FormatHexBytes(gathering_).c_str());
        std::fflush(log_);
    }
    frames_.push_back({std::move(gathering_), firstByte_});
    // A moved-from vector has no promised contents, and Poll relies on this one being empty
    // between frames.
    gathering_.clear();
}

}  // namespace devsim
