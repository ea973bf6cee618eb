#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace terminal {

inline constexpr std::size_t kFrameCapacity = 252;

// Gathers the bytes of each poll into frames. A frame ends on the poll that brings nothing
// after one that brought nothing, after one that brought something; a frame that fills its
// buffer ends at once, and the bytes after it start the next frame. Only whether a poll's
// count is zero matters, never its size.
class FrameRule {
  public:
    // Called with the frame's bytes, valid until the call returns; the rule is already reset
    // for the next frame.
    using FrameSink = std::function<void(std::span<const std::uint8_t>)>;

    // One poll with everything that arrived since the previous one.
    void Poll(std::span<const std::uint8_t> polled, const FrameSink& frameEnded);

    std::size_t frameLength() const { return frameLength_; }
    // Nothing gathered and no poll with data among the last two: no poll can end a frame.
    bool Settled() const { return frameLength_ == 0 && lastPollCount_ == 0 && prevPollCount_ == 0; }

  private:
    void EndFrame(const FrameSink& frameEnded);

    std::array<std::uint8_t, kFrameCapacity> frame_{};
    std::size_t frameLength_ = 0;
    std::size_t lastPollCount_ = 0;
    std::size_t prevPollCount_ = 0;
};

}  // namespace terminal
