/*
 * Checks framing options, turns them into a rule for a given line, and cuts the received byte
 * stream into frames by that rule. Poll is the driver: for each arrival it first closes a frame
 * that silence has ended, then Append adds the bytes and closes frames at the end sequence or the
 * length limit, and last it looks at the silence up to the end of the poll. Every close goes
 * through EndFrame, which calls the sink synchronously. Framer does not validate its rule, so
 * options belong through CheckFrameOptions first.
 */
#include "protocol/framer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace protocol {
namespace {

constexpr std::uint32_t kModbusFixedAbove = 19200;
constexpr auto kModbusCharacter = std::chrono::microseconds(500);

// Text other than "1.5" and "2" counts as one stop bit.
double StopBits(const std::string& text) {
    if (text == "1.5") return 1.5;
    if (text == "2") return 2;
    return 1;
}

}  // namespace

std::string CheckFrameOptions(const FrameOptions& options) {
    // Each gap value is checked only under its own silence mode; a leftover value of the other
    // mode is ignored.
    if (options.silence == FrameOptions::Silence::Milliseconds &&
        (options.gapMs < 1 || options.gapMs > kMaxGapMs)) {
        return "the gap is 1 to " + std::to_string(kMaxGapMs) + " ms";
    }
    if (options.silence == FrameOptions::Silence::Characters &&
        !(options.gapChars >= 1 && options.gapChars <= kMaxGapChars)) {
        return "the gap is 1 to " + std::to_string(static_cast<int>(kMaxGapChars)) +
               " character times";
    }
    if (options.end.size() > kMaxFrameLength) {
        return "the end sequence is longer than " + std::to_string(kMaxFrameLength) + " bytes";
    }
    if (options.maxLength < 1 || options.maxLength > kMaxFrameLength) {
        return "the length limit is 1 to " + std::to_string(kMaxFrameLength) + " bytes";
    }
    return {};
}

std::optional<Clock::duration> CharacterTime(const serial::LineFraming& line) {
    if (line.rate == 0) return std::nullopt;
    // 8 data bits, no parity and one stop bit make 10 bits, about 1.04 ms at 9600 baud.
    const double bits =
        1.0 + line.dataBits + (line.parity == 'N' ? 0.0 : 1.0) + StopBits(line.stopBits);
    const double seconds = bits / line.rate;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

FramingRule ResolveFraming(const FrameOptions& options, const serial::LineFraming& line) {
    FramingRule rule{.silence = std::nullopt, .end = options.end, .maxLength = options.maxLength};
    if (options.silence == FrameOptions::Silence::Milliseconds) {
        rule.silence = std::chrono::milliseconds(options.gapMs);
    } else if (options.silence == FrameOptions::Silence::Characters) {
        std::optional<Clock::duration> character = CharacterTime(line);
        if (options.modbusTiming && line.rate > kModbusFixedAbove) character = kModbusCharacter;
        if (character) {
            // The product is in clock ticks and is rounded up, so the gap is not shorter than
            // asked. With Modbus timing above 19200 baud, 3.5 characters give 3.5 * 500 = 1750
            // microseconds.
            rule.silence = std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double, Clock::period>(
                    std::ceil(static_cast<double>(character->count()) * options.gapChars)));
        }
    }
    return rule;
}

Framer::Framer(FramingRule rule) : rule_(std::move(rule)) { frame_.reserve(rule_.maxLength); }

void Framer::SetRule(FramingRule rule, const FrameSink& frameEnded) {
    // Must come before the new rule is stored: Append subtracts the gathered length from
    // maxLength, which would wrap if a smaller limit met a longer frame.
    if (!frame_.empty()) EndFrame(frameEnded);
    rule_ = std::move(rule);
    frame_.reserve(rule_.maxLength);
}

bool Framer::Settled() const {
    if (!frame_.empty()) return false;
    return rule_.silence || (lastPollCount_ == 0 && prevPollCount_ == 0);
}

std::optional<Clock::time_point> Framer::SilentEnd() const {
    if (!rule_.silence || frame_.empty()) return std::nullopt;
    return lastAt_ + *rule_.silence;
}

Clock::duration Framer::SilenceBefore(const Arrival& arrival) const {
    if (!arrival.afterEmptyLook) return Clock::duration::zero();
    // Stamps that run backwards count as no silence.
    return std::max(arrival.first - lastAt_, Clock::duration::zero());
}

void Framer::Poll(std::span<const Arrival> arrivals, Clock::time_point drainedAt,
                  const FrameSink& frameEnded) {
    std::size_t count = 0;
    for (const Arrival& arrival : arrivals) {
        if (arrival.bytes.empty()) continue;
        // This silence lies before the arrival, so the old frame must be closed before the new
        // bytes are added, or two frames would merge.
        if (rule_.silence && !frame_.empty() && SilenceBefore(arrival) >= *rule_.silence) {
            EndFrame(frameEnded);
        }
        Append(arrival, frameEnded);
        lastAt_ = arrival.last;
        count += arrival.bytes.size();
    }
    if (rule_.silence) {
        // Covers the quiet time after the last read, so a frame can end in a poll that brought
        // nothing.
        if (!frame_.empty() && drainedAt - lastAt_ >= *rule_.silence) EndFrame(frameEnded);
    } else if (count == 0 && prevPollCount_ != 0 && lastPollCount_ == 0 && !frame_.empty()) {
        EndFrame(frameEnded);
    }
    // The older count must be taken over before lastPollCount_ is overwritten.
    prevPollCount_ = lastPollCount_;
    lastPollCount_ = count;
}

void Framer::Append(const Arrival& arrival, const FrameSink& frameEnded) {
    const std::vector<std::uint8_t>& end = rule_.end;
    if (end.empty()) {
        // Only the length limit ends a frame here, so whole runs are copied at once: every
        // received byte passes this way.
        std::span<const std::uint8_t> rest = arrival.bytes;
        while (!rest.empty()) {
            if (frame_.empty()) firstAt_ = arrival.first;
            // Relies on maxLength being at least 1; with 0 nothing would be taken and the loop
            // would not finish. With a limit of 252, a run of 600 bytes gives two full frames and
            // leaves 96 gathering.
            const std::size_t take = std::min(rest.size(), rule_.maxLength - frame_.size());
            frame_.insert(frame_.end(), rest.begin(),
                          rest.begin() + static_cast<std::ptrdiff_t>(take));
            rest = rest.subspan(take);
            if (frame_.size() >= rule_.maxLength) EndFrame(frameEnded);
        }
        return;
    }
    for (const std::uint8_t byte : arrival.bytes) {
        if (frame_.empty()) firstAt_ = arrival.first;
        frame_.push_back(byte);
        // Compares the tail of the gathered frame, so an end sequence split across arrivals is
        // still found. One cut apart by the length limit is not, since its first part left with
        // the earlier frame.
        const bool ended = byte == end.back() && frame_.size() >= end.size() &&
                           std::equal(end.begin(), end.end(),
                                      frame_.end() - static_cast<std::ptrdiff_t>(end.size()));
        if (ended || frame_.size() >= rule_.maxLength) EndFrame(frameEnded);
    }
}

void Framer::EndFrame(const FrameSink& frameEnded) {
    // frame_ is emptied before the sink runs, so frameLength() reads 0 inside it. The sink's view
    // points into ended_, which the next ended frame replaces.
    ended_.swap(frame_);
    frame_.clear();
    frameEnded(Frame{.bytes = ended_, .firstAt = firstAt_});
}

}  // namespace protocol
