#include "protocol/byte_pattern.h"

#include "hex/hex_codec.h"
#include "protocol/limits.h"

namespace protocol {
namespace {

// Lies outside 0 to 255, so a wildcard can't be confused with the byte FF; elements need a signed
// type wider than a byte to hold both.
constexpr std::int16_t kAnyByte = -1;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Unlike hex::HexDigitValue, this tells a bad character (-1) from the digit 0, so Scan can reject
// what ParseHexText would read as zero.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Where(std::size_t index) { return " at character " + std::to_string(index + 1); }

// When error is not empty, elements holds only what was read before the fault, so callers test
// error first.
struct Scanned {
    std::vector<std::int16_t> elements;
    bool anyRest = false;
    std::string error;
};

Scanned Scan(std::string_view text, bool wildcards) {
    Scanned scanned;
    std::size_t i = 0;
    while (i < text.size()) {
        if (IsSpace(text[i])) {
            ++i;
            continue;
        }
        if (wildcards && text[i] == '*') {
            for (std::size_t j = i + 1; j < text.size(); ++j) {
                if (!IsSpace(text[j])) {
                    scanned.error = "* stands only at the end" + Where(i);
                    return scanned;
                }
            }
            scanned.anyRest = true;
            return scanned;
        }
        // Checked before the pair is cut, so pair has two characters below. "0 3" stops here at
        // character 1 instead of being joined into 03.
        if (i + 1 >= text.size() || IsSpace(text[i + 1])) {
            scanned.error =
                Quoted(text.substr(i, 1)) + Where(i) + " is half a byte: a byte is two hex digits";
            return scanned;
        }
        const std::string_view pair = text.substr(i, 2);
        const int high = DigitValue(pair[0]);
        const int low = DigitValue(pair[1]);
        if (wildcards && pair == "??") {
            scanned.elements.push_back(kAnyByte);
        } else if (high >= 0 && low >= 0) {
            scanned.elements.push_back(static_cast<std::int16_t>(high * 16 + low));
        } else {
            scanned.error =
                Quoted(pair) + Where(i) + " is not a hex byte" + (wildcards ? ", ?? or *" : "");
            return scanned;
        }
        // Tested after the push, so exactly kMaxFrameLength elements pass and the next one fails.
        // A wildcard counts as a byte; the closing * does not.
        if (scanned.elements.size() > kMaxFrameLength) {
            scanned.error = "more than " + std::to_string(kMaxFrameLength) + " bytes";
            return scanned;
        }
        i += 2;
    }
    return scanned;
}

}  // namespace

bool ReplyPattern::Matches(std::span<const std::uint8_t> frame) const {
    // This length test also keeps frame[i] in range below, since either branch leaves a frame at
    // least as long as the elements.
    if (anyRest_ ? frame.size() < elements_.size() : frame.size() != elements_.size()) return false;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        if (elements_[i] != kAnyByte && elements_[i] != frame[i]) return false;
    }
    return true;
}

std::string ReplyPattern::Text() const {
    if (MatchesEverything()) return {};
    std::string text;
    for (const std::int16_t element : elements_) {
        if (!text.empty()) text += ' ';
        if (element == kAnyByte) {
            text += "??";
        } else {
            hex::AppendHexPair(text, static_cast<std::uint8_t>(element));
        }
    }
    if (anyRest_) text += text.empty() ? "*" : " *";
    return text;
}

Parsed<ReplyPattern> ParseReplyPattern(std::string_view text) {
    Scanned scanned = Scan(text, true);
    if (!scanned.error.empty()) return Parsed<ReplyPattern>::Bad(std::move(scanned.error));
    ReplyPattern pattern;
    // Empty text has no *, yet must set the flag: without it the pattern would match only a frame
    // of zero bytes.
    pattern.anyRest_ = scanned.anyRest || scanned.elements.empty();
    pattern.elements_ = std::move(scanned.elements);
    return Parsed<ReplyPattern>::Good(std::move(pattern));
}

Parsed<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
    using Result = Parsed<std::vector<std::uint8_t>>;
    Scanned scanned = Scan(text, false);
    if (!scanned.error.empty()) return Result::Bad(std::move(scanned.error));
    if (scanned.elements.empty()) return Result::Bad("no bytes");
    // With wildcards off, Scan stores no -1, so each element is 0 to 255 and narrowing to a byte
    // loses nothing.
    return Result::Good(
        std::vector<std::uint8_t>(scanned.elements.begin(), scanned.elements.end()));
}

std::string HexBytesText(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) text += ' ';
        hex::AppendHexPair(text, byte);
    }
    return text;
}

}  // namespace protocol
