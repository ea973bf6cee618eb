#include "terminal/receive_poller.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace terminal {

ReceivePoller::ReceivePoller(serial::SerialPort& port, Ticker& ticks, Hooks hooks)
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
    std::vector<Read> reads;
    // When this tick found the line empty: silence ends frames by that, not by a later time
    // at which bytes may be waiting unseen.
    protocol::Clock::time_point drainedAt;
    {
        // What was drained between ticks first, then what is still in the line, with the
        // drain held off so that the two stay in order.
        const std::scoped_lock hold(receivedLock_);
        const std::optional<serial::LineWake> woken = std::exchange(woken_, std::nullopt);
        const protocol::Clock::time_point looked = protocol::Clock::now();
        // Only what the line holds at the look: a read of a busy tty would go on refilling,
        // and the window would read in the reader's place.
        const std::span<std::uint8_t> room =
            std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_);
        const std::size_t read =
            port_.ReadPort(room.first(std::min<std::size_t>(room.size(), port_.InputQueueCount())));
        drainedAt = protocol::Clock::now();
        receivedLength_ += read;
        tickTaken_ += read;
        if (read != 0) {
            reads_.push_back({.end = receivedLength_,
                              .first = woken ? woken->at : looked,
                              .last = drainedAt,
                              .seenArriving = woken && woken->waited});
        }
        polled = receivedLength_;
        reads.swap(reads_);
    }
    if (hooks_.polled) hooks_.polled();
    std::vector<protocol::Arrival> arrivals;
    arrivals.reserve(reads.size());
    std::size_t start = 0;
    for (const Read& read : reads) {
        arrivals.push_back({.bytes = std::span(received_.data() + start, read.end - start),
                            .first = read.first,
                            .last = read.last,
                            .seenArriving = read.seenArriving});
        start = read.end;
    }
    // The frames are handed on without the lock: a drain only writes beyond `polled`. A reply's
    // error box runs the event loop, and a drain may add bytes meanwhile.
    framer_.Poll(arrivals, drainedAt, hooks_.frameEnded);
    {
        const std::scoped_lock hold(receivedLock_);
        std::memmove(received_.data(), received_.data() + polled, receivedLength_ - polled);
        receivedLength_ -= polled;
        for (Read& read : reads_) read.end -= polled;
    }
    ticking_ = false;
    Settle();
}

void ReceivePoller::SetFrameOptions(const protocol::FrameOptions& options) {
    options_ = options;
    ApplyRule();
}

std::chrono::microseconds ReceivePoller::ReaderRest() const {
    using std::chrono::microseconds;
    // Every tick takes what is queued, so without silence in time the reader only has to step
    // in for a window thread held up: on a slow line it rests a tick.
    if (!rule_.silence) return kRestWithoutSilence;
    // Half the silence: a stream read after its rest shows a gap well below the silence.
    return std::min<microseconds>(serial::LineReader::kRest,
                                  std::chrono::duration_cast<microseconds>(*rule_.silence / 2));
}

void ReceivePoller::ApplyRule() {
    const std::optional<serial::LineFraming> line =
        serial::ParseLineFraming(port_.LineDescription());
    protocol::FramingRule rule =
        protocol::ResolveFraming(options_, line.value_or(serial::LineFraming{}));
    // The same rule leaves a frame being gathered alone, over a close and an open too.
    if (rule == rule_) return;
    rule_ = rule;
    framer_.SetRule(std::move(rule), hooks_.frameEnded);
    // Silence in time is measured between reads: a rest must not join them.
    if (reader_) reader_->SetRest(ReaderRest());
    Settle();
}

void ReceivePoller::PortOpenChanged(bool open) {
    // Before the close: the reader must be gone before the descriptor is given back.
    reader_.reset();
    if (open) {
        reader_ = port_.WatchLine(
            receivedLock_, [this](const serial::LineWake& wake) { return DrainOffThread(wake); });
        reader_->SetRest(ReaderRest());
        ApplyRule();
    }
    Settle();
}

std::optional<std::size_t> ReceivePoller::DrainOffThread(const serial::LineWake& wake) {
    if (!reading_) return std::nullopt;
    if (sleeping_) {
        // The tick this wakes takes the bytes, or leaves them in the line if the timer has
        // been stopped meanwhile; the reader goes on after it.
        sleeping_ = false;
        if (!woken_) woken_ = wake;
        QMetaObject::invokeMethod(
            &wakeContext_, [this] { LineActivated(); }, Qt::QueuedConnection);
        return std::nullopt;
    }
    const std::size_t before = receivedLength_;
    receivedLength_ += port_.ReadPort(
        std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_));
    if (receivedLength_ != before) {
        reads_.push_back({.end = receivedLength_,
                          .first = wake.at,
                          .last = protocol::Clock::now(),
                          .seenArriving = wake.waited});
    }
    // A full buffer leaves the rest in the line until the next tick, holding a writer back
    // rather than throwing away what the line still keeps. A line that hung up or failed is
    // found out by the reader's wait or the next tick's read.
    if (receivedLength_ == received_.size() || port_.DeviceLost()) return std::nullopt;
    return receivedLength_ - before + std::exchange(tickTaken_, 0);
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
        const bool idle = framer_.Settled() && receivedLength_ == 0;
        if (reading_ && idle && !ticks_.asleep()) ticks_.Sleep();
        // Set under the lock: bytes the reader takes from here on wake the timer.
        sleeping_ = reading_ && ticks_.asleep();
    }
    if (reader_ && reading_) reader_->Resume();
}

}  // namespace terminal
