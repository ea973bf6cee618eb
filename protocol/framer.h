#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/limits.h"
#include "serial/line_settings.h"

namespace protocol {

using Clock = std::chrono::steady_clock;

// How the user asks frames to end. With nothing chosen a frame ends after two empty polls or
// at 252 bytes. Whatever is chosen, a frame ends at the first of: its end bytes, its length
// limit, silence (the gap, else two empty polls).
struct FrameOptions {
    enum class Silence { Polls, Milliseconds, Characters };
    Silence silence = Silence::Polls;
    int gapMs = 0;        // 1 to 1000, with Milliseconds
    double gapChars = 0;  // 1 to 1000, with Characters
    // Above 19200 baud a character counts as 0.5 ms, so that 3.5 characters are Modbus RTU's
    // fixed 1.75 ms and 1.5 its 0.75 ms.
    bool modbusTiming = false;
    std::vector<std::uint8_t> end;                // kept in the frame it ends; empty for none
    std::size_t maxLength = kDefaultFrameLength;  // 1 to kMaxFrameLength
    bool operator==(const FrameOptions&) const = default;
};

inline constexpr int kMaxGapMs = 1000;
inline constexpr double kMaxGapChars = 1000;

// What is wrong with the options, or the empty text.
std::string CheckFrameOptions(const FrameOptions& options);

// One character's time on a line with these settings: start bit, data bits, parity bit, stop
// bits. Nothing without a rate.
std::optional<Clock::duration> CharacterTime(const serial::LineFraming& line);

// The options applied to an open line.
struct FramingRule {
    std::optional<Clock::duration> silence;  // none: two empty polls
    std::vector<std::uint8_t> end;
    std::size_t maxLength = kDefaultFrameLength;
    bool operator==(const FramingRule&) const = default;
};
// Character gaps need the line's rate; without one they fall back to two empty polls.
FramingRule ResolveFraming(const FrameOptions& options, const serial::LineFraming& line);

// What arrived in one read of the line: the moment the reader saw the first of the bytes
// there and the moment the read had them all, when the line was empty again.
struct Arrival {
    std::span<const std::uint8_t> bytes;
    Clock::time_point first;
    Clock::time_point last;
    // The reader found the line empty at `first` (its wait ran out), so they came after it.
    // Otherwise they may have come at any time since the read before: a wake-up, however late,
    // that finds bytes has seen no silence.
    bool afterEmptyLook = false;
};

struct Frame {
    std::span<const std::uint8_t> bytes;  // valid until the sink returns
    Clock::time_point firstAt;            // when its first byte was seen
};

// Gathers what each poll brings into frames by the rule. Silence in time is measured between
// the reads' stamps, so gaps shorter than a poll's period are seen as long as the reads are
// apart; two empty polls count polls, whatever their bytes' stamps. Only silence the reader
// saw counts: from a read to a look that found the line empty, so that a reader kept from
// the line splits nothing.
class Framer {
  public:
    // Called with the rule already reset for the next frame.
    using FrameSink = std::function<void(const Frame&)>;

    Framer() = default;
    explicit Framer(FramingRule rule);

    // A new rule ends the frame being gathered, as it stands.
    void SetRule(FramingRule rule, const FrameSink& frameEnded);

    // One poll with everything read since the previous one, in arrival order; `drainedAt` is
    // when the poll found the line empty, after the last of them.
    void Poll(std::span<const Arrival> arrivals, Clock::time_point drainedAt,
              const FrameSink& frameEnded);

    std::size_t frameLength() const { return frame_.size(); }
    // No poll can end a frame: nothing gathered, and for the two empty polls no poll with
    // data among the last two.
    bool Settled() const;
    // When silence in time ends the frame being gathered if nothing more comes; nothing
    // without a frame or a silence in time.
    std::optional<Clock::time_point> SilentEnd() const;

  private:
    void Append(const Arrival& arrival, const FrameSink& frameEnded);
    // The silence seen on the line before these bytes.
    Clock::duration SilenceBefore(const Arrival& arrival) const;
    void EndFrame(const FrameSink& frameEnded);

    FramingRule rule_;
    std::vector<std::uint8_t> frame_;
    // The frame handed to the sink, kept apart so that the next one can gather meanwhile.
    std::vector<std::uint8_t> ended_;
    Clock::time_point firstAt_{};
    Clock::time_point lastAt_{};
    std::size_t lastPollCount_ = 0;
    std::size_t prevPollCount_ = 0;
};

}  // namespace protocol
