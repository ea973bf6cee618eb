#include "terminal/receive_poller.h"

#include <cstring>

#include "widgets/timer.h"

namespace terminal {

ReceivePoller::ReceivePoller(serial::SerialPort& port, widgets::Timer& ticks, Hooks hooks)
    : port_(port), ticks_(ticks), hooks_(std::move(hooks)), received_(kBufferBytes) {
    port_.SetOpenStateHook([this](bool open) { PortOpenChanged(open); });
    if (port_.IsOpen()) PortOpenChanged(true);
}

ReceivePoller::~ReceivePoller() {
    port_.SetOpenStateHook(nullptr);
    reader_.reset();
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

void ReceivePoller::PortOpenChanged(bool open) {
    // Before the close: the reader must be gone before the descriptor is given back.
    reader_.reset();
    if (open) {
        reader_ = port_.WatchLine(
            receivedLock_, [this](serial::ArrivalClock::time_point) { return DrainOffThread(); });
    }
    Settle();
}

std::optional<std::size_t> ReceivePoller::DrainOffThread() {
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
    receivedLength_ += port_.ReadPort(
        std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_));
    // A full buffer leaves the rest in the line until the next tick, holding a writer back
    // rather than throwing away what the line still keeps. A line that hung up or failed is
    // found out by the reader's wait or the next tick's read.
    if (receivedLength_ == received_.size() || port_.DeviceLost()) return std::nullopt;
    return receivedLength_ - before;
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

}  // namespace terminal
