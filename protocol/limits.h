#pragma once

#include <cstddef>

namespace protocol {

// The longest frame the framing options allow; also bounds what a pattern or an end sequence
// can usefully hold.
inline constexpr std::size_t kMaxFrameLength = 4096;
// Today's frame length: a frame that reaches it ends at once.
inline constexpr std::size_t kDefaultFrameLength = 252;

}  // namespace protocol
