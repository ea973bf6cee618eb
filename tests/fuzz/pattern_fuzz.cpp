// Reply patterns and hex bytes on arbitrary text, matched against arbitrary frames.
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/byte_pattern.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte splits the rest into the pattern's text and a frame.
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, split);
    const std::span<const std::uint8_t> frame(data + 1 + split, size - 1 - split);

    const auto parsed = protocol::ParseReplyPattern(text);
    FUZZ_CHECK(parsed.value.has_value() == parsed.error.empty());
    FUZZ_CHECK(parsed.error.find('\n') == std::string_view::npos);
    if (parsed.value) {
        // Its text is the same pattern, and a frame that matches keeps matching it.
        const auto again = protocol::ParseReplyPattern(parsed.value->Text());
        FUZZ_CHECK(again.value == parsed.value);
        FUZZ_CHECK(again.value->Matches(frame) == parsed.value->Matches(frame));
        FUZZ_CHECK(!parsed.value->MatchesEverything() || parsed.value->Matches(frame));
    }
    const auto bytes = protocol::ParseHexBytes(text);
    FUZZ_CHECK(bytes.value.has_value() == bytes.error.empty());
    if (bytes.value) {
        FUZZ_CHECK(protocol::ParseHexBytes(protocol::HexBytesText(*bytes.value)).value ==
                   bytes.value);
        // Hex bytes are a pattern that matches exactly themselves.
        FUZZ_CHECK(parsed.value && parsed.value->Matches(*bytes.value));
    }
    return 0;
}
