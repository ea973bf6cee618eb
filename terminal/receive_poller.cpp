#include "terminal/receive_poller.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "widgets/timer.h"

namespace terminal {

ReceivePoller::ReceivePoller(serial::SerialPort& port, widgets::Timer& ticks, Hooks hooks)
    : port_(port), ticks_(ticks), hooks_(std::move(hooks)), received_(kBufferBytes) {
    port_.SetOpenStateHook([this](bool open) { PortOpenChanged(open); });
    if (port_.IsOpen()) PortOpenChanged(true);
}

ReceivePoller::~ReceivePoller() { port_.SetOpenStateHook(nullptr); }

void ReceivePoller::Tick() {
    if (ticking_) return;
    ticking_ = true;
    receivedLength_ += port_.ReadPort(
        std::span(received_).subspan(receivedLength_, received_.size() - receivedLength_));
    if (hooks_.polled) hooks_.polled();
    const std::size_t polled = receivedLength_;
    // The tick right after waking drains too: data that starts fast must not wait a whole tick
    // in the line before the next tick finds how fast it is.
    streaming_ = polled >= kStreamingBytes || wokenByData_;
    wokenByData_ = false;
    rule_.Poll(std::span(received_.data(), polled), hooks_.frameEnded);
    // A reply's error box runs the event loop, and a drain may have added bytes meanwhile.
    std::memmove(received_.data(), received_.data() + polled, receivedLength_ - polled);
    receivedLength_ -= polled;
    ticking_ = false;
    Settle();
}

void ReceivePoller::PortOpenChanged(bool open) {
    if (line_) {
        // The notifier may be the one whose signal led here.
        line_->setEnabled(false);
        line_.release()->deleteLater();
    }
    if (open) {
#ifdef _WIN32
        line_ = std::make_unique<QWinEventNotifier>(port_.ReadEvent());
#else
        line_ = std::make_unique<QSocketNotifier>(port_.Descriptor(), QSocketNotifier::Read);
#endif
        line_->setEnabled(false);
        QObject::connect(line_.get(), &std::remove_reference_t<decltype(*line_)>::activated,
                         [this] { LineActivated(); });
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

}  // namespace terminal
