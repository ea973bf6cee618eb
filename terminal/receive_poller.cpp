#include "terminal/receive_poller.h"

#include <algorithm>

namespace terminal {

ReceivePoller::ReceivePoller(serial::SerialPort& port, TrafficLog& log, TrafficCounters& counters,
                             SendSlots& sendSlots, PortPanel& panel)
    : port_(port), log_(log), counters_(counters), slots_(sendSlots), panel_(panel) {
    pollBytes_.reserve(serial::kTransferBufferSize);
}

void ReceivePoller::Tick() {
    const std::uint32_t n = port_.ReadPort(port_.Buffer());
    panel_.CloseIfDeviceLost();

    if (n != 0) {
        pollBytes_.assign(port_.Buffer().begin(), port_.Buffer().begin() + n);
        auto next = pollBytes_.cbegin();
        while (next != pollBytes_.cend()) {
            const auto take = std::min<std::size_t>(
                kFrameCapacity - frameLength_, static_cast<std::size_t>(pollBytes_.cend() - next));
            std::copy_n(next, take,
                        frameBuffer_.begin() + static_cast<std::ptrdiff_t>(frameLength_));
            frameLength_ += take;
            next += static_cast<std::ptrdiff_t>(take);
            if (frameLength_ == kFrameCapacity) EndFrame();
        }
    } else if (prevPollCount_ != 0 && lastPollCount_ == 0 && frameLength_ != 0) {
        EndFrame();
    }
    prevPollCount_ = lastPollCount_;
    lastPollCount_ = n;
}

void ReceivePoller::EndFrame() {
    log_.AppendTrafficText(ReceivePrefix(), std::span(frameBuffer_.data(), frameLength_),
                           RecordColour::Red);
    counters_.CountReceived(frameLength_);
    frameLength_ = 0;
    log_.EndTrafficRecord(true);
    slots_.SendReplies();
}

}  // namespace terminal
