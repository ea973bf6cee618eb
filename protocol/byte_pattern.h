#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parsed.h"

namespace protocol {

// The frames a reply slot answers: hex bytes, ?? for any one byte, and * at the end for any
// rest, none included (e.g. "01 03 ?? ?? 00 0A *"). Without * a frame matches only at the
// pattern's length. The empty pattern answers every frame.
class ReplyPattern {
  public:
    ReplyPattern() = default;  // every frame

    bool Matches(std::span<const std::uint8_t> frame) const;
    bool MatchesEverything() const { return elements_.empty() && anyRest_; }
    // Upper-case pairs and ?? separated by single spaces, " *" at the end when it has one; the
    // empty text for the pattern that matches every frame.
    std::string Text() const;
    bool operator==(const ReplyPattern&) const = default;

  private:
    friend Parsed<ReplyPattern> ParseReplyPattern(std::string_view text);
    // A byte, or -1 for any byte.
    std::vector<std::int16_t> elements_;
    bool anyRest_ = true;
};

// Pairs may stand together ("0103") or apart; spaces and tabs separate. Up to kMaxFrameLength
// bytes. The empty text (or only spaces) gives the pattern for every frame.
Parsed<ReplyPattern> ParseReplyPattern(std::string_view text);

// Hex bytes as a pattern writes them, without ?? or *: one byte at least, at most
// kMaxFrameLength.
Parsed<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

// Upper-case pairs separated by single spaces.
std::string HexBytesText(std::span<const std::uint8_t> bytes);

}  // namespace protocol
