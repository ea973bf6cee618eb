#include "terminal/receive_poller.h"

#include <algorithm>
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
    {
        const std::scoped_lock hold(receivedLock_);
        wakeSent_ = false;
        // The reader polls in the ticks' place, but leaves the first bytes after a quiet
        // spell to the tick they wake.
        if (!readerPolls_ || woken_) ReadHere();
    }
    if (hooks_.polled) hooks_.polled();
    HandOn();
    ticking_ = false;
    Settle();
}

void ReceivePoller::ReadHere() {
    const std::optional<serial::LineWake> woken = std::exchange(woken_, std::nullopt);
    const protocol::Clock::time_point looked = protocol::Clock::now();
    // Only what the line holds at the look: a read of a busy tty would go on refilling, and
    // the window would read in the reader's place.
    const std::span<std::uint8_t> room =
        std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_);
    const std::size_t read =
        port_.ReadPort(room.first(std::min<std::size_t>(room.size(), port_.InputQueueCount())));
    // When this tick found the line empty: silence ends frames by that, not by a later time
    // at which bytes may be waiting unseen.
    const protocol::Clock::time_point drainedAt = protocol::Clock::now();
    receivedLength_ += read;
    tickTaken_ += read;
    if (read != 0) {
        reads_.push_back({.end = receivedLength_,
                          .first = woken ? woken->at : looked,
                          .last = drainedAt,
                          .afterEmptyLook = false});
    }
    PollReads(drainedAt);
    gathering_ = !framer_.Settled();
    nextPoll_ = drainedAt + period_;
}

void ReceivePoller::PollReads(protocol::Clock::time_point drainedAt) {
    arrivals_.clear();
    std::size_t start = 0;
    for (const Read& read : reads_) {
        arrivals_.push_back({.bytes = std::span(received_.data() + start, read.end - start),
                             .first = read.first,
                             .last = read.last,
                             .afterEmptyLook = read.afterEmptyLook});
        start = read.end;
    }
    framer_.Poll(arrivals_, drainedAt, [this](const protocol::Frame& frame) { Keep(frame); });
    reads_.clear();
    receivedLength_ = 0;
}

void ReceivePoller::Keep(const protocol::Frame& frame) {
    endedBytes_.insert(endedBytes_.end(), frame.bytes.begin(), frame.bytes.end());
    ended_.push_back({.end = endedBytes_.size(), .firstAt = frame.firstAt});
}

void ReceivePoller::HandOn() {
    // A reply's error box runs the event loop: what ends meanwhile waits for the next wake.
    if (handingOn_) return;
    handingOn_ = true;
    {
        const std::scoped_lock hold(receivedLock_);
        handedBytes_.swap(endedBytes_);
        handed_.swap(ended_);
    }
    std::size_t start = 0;
    for (const Ended& ended : handed_) {
        hooks_.frameEnded(
            protocol::Frame{.bytes = std::span(handedBytes_.data() + start, ended.end - start),
                            .firstAt = ended.firstAt});
        start = ended.end;
    }
    handedBytes_.clear();
    handed_.clear();
    handingOn_ = false;
}

void ReceivePoller::SetFrameOptions(const protocol::FrameOptions& options) {
    options_ = options;
    ApplyRule();
}

std::chrono::microseconds ReceivePoller::ReaderRest() const {
    using std::chrono::microseconds;
    // Without silence in time the reader looks every period: a slow line rests until then.
    if (!rule_.silence) return kRestWithoutSilence;
    // Bytes found after a rest continue the frame, so a rest splits nothing; it ends short of
    // the silence so that the wait after it is on the line when a gap comes, a late wake-up
    // included: 2 ms short of the silence, half of it at least.
    const auto silence = std::chrono::duration_cast<microseconds>(*rule_.silence);
    return std::min<microseconds>(serial::LineReader::kRest,
                                  std::max<microseconds>(silence / 2, silence - kRestMargin));
}

void ReceivePoller::ApplyRule() {
    const std::optional<serial::LineFraming> line =
        serial::ParseLineFraming(port_.LineDescription());
    protocol::FramingRule rule =
        protocol::ResolveFraming(options_, line.value_or(serial::LineFraming{}));
    // The same rule leaves a frame being gathered alone, over a close and an open too.
    if (rule == rule_) return;
    {
        const std::scoped_lock hold(receivedLock_);
        rule_ = rule;
        framer_.SetRule(std::move(rule), [this](const protocol::Frame& frame) { Keep(frame); });
        gathering_ = !framer_.Settled();
        nextPoll_.reset();
    }
    HandOn();
    // Silence in time is measured between reads: a rest must not join them.
    if (reader_) reader_->SetRest(ReaderRest());
    Settle();
}

void ReceivePoller::PortOpenChanged(bool open) {
    // Before the close: the reader must be gone before the descriptor is given back.
    reader_.reset();
    {
        const std::scoped_lock hold(receivedLock_);
        woken_.reset();
    }
    if (open) {
        reader_ = port_.WatchLine(
            receivedLock_, [this](const serial::LineWake& wake) { return DrainOffThread(wake); });
        reader_->SetRest(ReaderRest());
        ApplyRule();
    }
    Settle();
}

void ReceivePoller::WakeWindow(protocol::Clock::time_point now, bool atOnce) {
    // Frames that end faster than the ticks would come are handed on a period's worth at a
    // time, as the ticks handed them.
    if (wakeSent_ || (!atOnce && now < wokenAt_ + period_)) return;
    wakeSent_ = true;
    wokenAt_ = now;
    PostWake();
}

void ReceivePoller::PostWake() {
    QMetaObject::invokeMethod(
        &wakeContext_, [this] { LineActivated(); }, Qt::QueuedConnection);
}

std::optional<serial::LineReader::Drained> ReceivePoller::DrainOffThread(
    const serial::LineWake& wake) {
    using serial::LineWake;
    if (!readerPolls_ || woken_) return std::nullopt;
    if (!gathering_) {
        if (wake.event != LineWake::Event::TimedOut) {
            // The first bytes after a quiet spell, or a hang-up: the tick they wake reads
            // the line, as a tick at the timer's own time would, and the reader goes on after.
            woken_ = wake;
            WakeWindow(wake.at, true);
            return std::nullopt;
        }
        // Frames that ended wait out the period since the last wake-up.
        if (!ended_.empty()) WakeWindow(wake.at, false);
        return serial::LineReader::Drained{.taken = std::exchange(tickTaken_, 0),
                                           .lookBy = ended_.empty() || wakeSent_
                                                         ? serial::ArrivalClock::time_point::max()
                                                         : wokenAt_ + period_};
    }
    const std::size_t read = port_.ReadPort(
        std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_));
    const protocol::Clock::time_point now = protocol::Clock::now();
    receivedLength_ += read;
    if (read != 0) {
        reads_.push_back({.end = receivedLength_,
                          .first = wake.at,
                          .last = now,
                          .afterEmptyLook = wake.event == LineWake::Event::TimedOut});
    }
    if (rule_.silence) {
        // Silence is measured between the reads' stamps: each read is a poll of its own.
        PollReads(now);
        gathering_ = read != 0 || !framer_.Settled();
    } else {
        if (!nextPoll_) nextPoll_ = now + period_;
        // A poll is due, or the buffer is full and the poll comes early rather than hold the
        // line back.
        if (now >= *nextPoll_ || receivedLength_ == received_.size()) {
            PollReads(now);
            // Polls that came too late are not made up: the next is a period on.
            const auto late = std::max(now - *nextPoll_, protocol::Clock::duration::zero());
            *nextPoll_ += period_ * (late / period_ + 1);
            if (framer_.Settled()) {
                gathering_ = false;
                nextPoll_.reset();
            }
        }
    }
    const bool lost = wake.event == LineWake::Event::HungUp || port_.DeviceLost();
    const bool full = endedBytes_.size() >= kBufferBytes;
    if (!ended_.empty() || lost) WakeWindow(now, lost || full);
    // A line that hung up or failed is closed by the tick; the frames that pile up while the
    // window is held up hold the line back at the size of the buffer.
    if (lost || full) return std::nullopt;
    serial::ArrivalClock::time_point lookBy = serial::ArrivalClock::time_point::max();
    if (rule_.silence) {
        lookBy = framer_.SilentEnd().value_or(lookBy);
    } else if (nextPoll_) {
        lookBy = *nextPoll_;
    }
    // Frames kept back for the period wait no longer than that, but cut no rest short: a
    // stream brings a drain that hands them on soon enough.
    if (!ended_.empty() && !wakeSent_) {
        lookBy = std::min(lookBy, std::max(wokenAt_ + period_, now + ReaderRest()));
    }
    return serial::LineReader::Drained{.taken = read + std::exchange(tickTaken_, 0),
                                       .lookBy = lookBy};
}

void ReceivePoller::LineActivated() {
    if (!ticks_.isTicking()) {
        const std::scoped_lock hold(receivedLock_);
        reading_ = false;
        readerPolls_ = false;
        wakeSent_ = false;
    } else if (ticks_.asleep()) {
        ticks_.WakeNow();
    }
}

void ReceivePoller::Settle() {
    if (ticking_) return;
    bool wake = false;
    {
        const std::scoped_lock hold(receivedLock_);
        reading_ = ticks_.isTicking();
        period_ = ticks_.period();
        const bool readerPolls = reading_ && reader_ != nullptr;
        if (readerPolls_ && !readerPolls) nextPoll_.reset();
        readerPolls_ = readerPolls;
        const bool idle = readerPolls_ || (framer_.Settled() && receivedLength_ == 0);
        if (reading_ && idle && !ticks_.asleep()) ticks_.Sleep();
        // Frames left over from a reply's error box, or a frame that the ticks must end now
        // that the reader is gone.
        wake = reading_ && !wakeSent_ && (!ended_.empty() || (!idle && ticks_.asleep()));
        if (wake) wakeSent_ = true;
    }
    if (wake) PostWake();
    if (reader_ && reading_) reader_->Resume();
}

}  // namespace terminal
