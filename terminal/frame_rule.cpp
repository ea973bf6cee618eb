/*
 * Cuts polled bytes into frames, by silence or by a full buffer. Poll gathers into frame_ and
 * remembers the sizes of the last two polls, and EndFrame hands the bytes to the sink.
 */
#include "terminal/frame_rule.h"

#include <algorithm>

namespace terminal {

void FrameRule::Poll(std::span<const std::uint8_t> polled, const FrameSink& frameEnded) {
    const std::size_t n = polled.size();
    if (n != 0) {
        while (!polled.empty()) {
            // With 250 bytes gathered, a poll of 5 gives 2 to this frame, which ends at 252, and 3
            // to the next.
            const std::size_t take = std::min(kFrameCapacity - frameLength_, polled.size());
            std::copy_n(polled.begin(), take,
                        frame_.begin() + static_cast<std::ptrdiff_t>(frameLength_));
            frameLength_ += take;
            polled = polled.subspan(take);
            if (frameLength_ == kFrameCapacity) EndFrame(frameEnded);
        }
    } else if (prevPollCount_ != 0 && lastPollCount_ == 0 && frameLength_ != 0) {
        // Polls of 5, 0 and 0 bytes end the frame on the third.
        EndFrame(frameEnded);
    }
    prevPollCount_ = lastPollCount_;
    lastPollCount_ = n;
}

void FrameRule::EndFrame(const FrameSink& frameEnded) {
    const std::size_t length = frameLength_;
    frameLength_ = 0;
    // The bytes stay in place until the next poll appends to the buffer.
    frameEnded(std::span<const std::uint8_t>(frame_.data(), length));
}

}  // namespace terminal
