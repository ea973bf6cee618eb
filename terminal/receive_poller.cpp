#include "terminal/receive_poller.h"

#include <cstring>

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#endif

#include "widgets/timer.h"

namespace terminal {

ReceivePoller::ReceivePoller(serial::SerialPort& port, widgets::Timer& ticks, Hooks hooks)
    : port_(port), ticks_(ticks), hooks_(std::move(hooks)), received_(kBufferBytes) {
    port_.SetOpenStateHook([this](bool open) { PortOpenChanged(open); });
    if (port_.IsOpen()) PortOpenChanged(true);
}

ReceivePoller::~ReceivePoller() {
    port_.SetOpenStateHook(nullptr);
#ifndef _WIN32
    reader_.reset();
#endif
}

void ReceivePoller::Tick() {
    if (ticking_) return;
    ticking_ = true;
    std::size_t polled;
    {
        // What was drained between ticks first, then what is still in the line, with the
        // drain held off so that the two stay in order.
        const std::scoped_lock hold(receivedLock_);
        receivedLength_ += port_.ReadPort(
            std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_));
        polled = receivedLength_;
    }
    if (hooks_.polled) hooks_.polled();
#ifdef _WIN32
    // The tick right after waking drains too: data that starts fast must not wait a whole tick
    // in the line before the next tick finds how fast it is.
    streaming_ = polled >= kStreamingBytes || wokenByData_;
    wokenByData_ = false;
#endif
    // The frames are handed on without the lock: a drain only writes beyond `polled`. A reply's
    // error box runs the event loop, and a drain may add bytes meanwhile.
    rule_.Poll(std::span(received_.data(), polled), hooks_.frameEnded);
    {
        const std::scoped_lock hold(receivedLock_);
        std::memmove(received_.data(), received_.data() + polled, receivedLength_ - polled);
        receivedLength_ -= polled;
    }
    ticking_ = false;
    Settle();
}

#ifdef _WIN32

void ReceivePoller::PortOpenChanged(bool open) {
    if (line_) {
        // The notifier may be the one whose signal led here.
        line_->setEnabled(false);
        line_.release()->deleteLater();
    }
    if (open) {
        line_ = std::make_unique<QWinEventNotifier>(port_.ReadEvent());
        line_->setEnabled(false);
        QObject::connect(line_.get(), &QWinEventNotifier::activated, [this] { LineActivated(); });
    }
    streaming_ = false;
    Settle();
}

void ReceivePoller::LineActivated() {
    if (!ticks_.isTicking()) {
        line_->setEnabled(false);
    } else if (ticks_.asleep()) {
        line_->setEnabled(false);
        wokenByData_ = true;
        ticks_.WakeNow();
    } else {
        Drain();
    }
}

void ReceivePoller::Drain() {
    const std::size_t before = receivedLength_;
    receivedLength_ += port_.ReadPort(
        std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_));
    // A full buffer leaves the rest in the line until the next tick, holding a writer back
    // rather than throwing away what the line still keeps. Woken with nothing to read (the
    // line hung up), the next tick looks into it.
    if (receivedLength_ == received_.size() || receivedLength_ == before) {
        line_->setEnabled(false);
    }
}

void ReceivePoller::Settle() {
    if (ticking_) return;
    const bool idle = rule_.Settled() && receivedLength_ == 0;
    if (!ticks_.isTicking()) {
        if (line_) line_->setEnabled(false);
        return;
    }
    if (idle && !ticks_.asleep()) ticks_.Sleep();
    if (line_) line_->setEnabled(idle || streaming_);
}

#else

void ReceivePoller::PortOpenChanged(bool open) {
    // Before the close: the reader must be gone before the descriptor is given back.
    reader_.reset();
    if (open) {
        const int descriptor = port_.Descriptor();
        reader_ = std::make_unique<LineReader>(
            descriptor, receivedLock_, [this, descriptor] { return DrainOffThread(descriptor); });
    }
    Settle();
}

std::optional<std::size_t> ReceivePoller::DrainOffThread(int descriptor) {
    if (!reading_) return std::nullopt;
    if (sleeping_) {
        // The tick this wakes takes the bytes, or leaves them in the line if the timer has
        // been stopped meanwhile; the reader goes on after it.
        sleeping_ = false;
        QMetaObject::invokeMethod(
            &wakeContext_, [this] { LineActivated(); }, Qt::QueuedConnection);
        return std::nullopt;
    }
    const std::size_t before = receivedLength_;
    while (receivedLength_ < received_.size()) {
        const ssize_t n = read(descriptor, received_.data() + receivedLength_,
                               received_.size() - receivedLength_);
        if (n > 0) {
            receivedLength_ += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // Empty for now: a line set to return at once reads 0 then, not EAGAIN.
            return receivedLength_ - before;
        } else {
            // Hung up or failed: the reader's poll or the next tick's read finds out.
            return std::nullopt;
        }
    }
    // A full buffer leaves the rest in the line until the next tick, holding a writer back
    // rather than throwing away what the line still keeps.
    return std::nullopt;
}

void ReceivePoller::LineActivated() {
    if (!ticks_.isTicking()) {
        const std::scoped_lock hold(receivedLock_);
        reading_ = false;
    } else if (ticks_.asleep()) {
        ticks_.WakeNow();
    }
}

void ReceivePoller::Settle() {
    if (ticking_) return;
    {
        const std::scoped_lock hold(receivedLock_);
        reading_ = ticks_.isTicking();
        const bool idle = rule_.Settled() && receivedLength_ == 0;
        if (reading_ && idle && !ticks_.asleep()) ticks_.Sleep();
        // Set under the lock: bytes the reader takes from here on wake the timer.
        sleeping_ = reading_ && ticks_.asleep();
    }
    if (reader_ && reading_) reader_->Resume();
}

#endif

}  // namespace terminal
