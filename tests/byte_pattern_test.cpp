/*
 * Drives the reply pattern and hex byte parsers with tables of input and expected outcome. Parsing
 * gives a result with a value, or no value and an error text. A parsed pattern is then matched
 * against whole frames or written back as canonical text.
 */
#include "protocol/byte_pattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ReplyPattern, MatchesByBytesAnyByteAndAnyRest) {
    const struct {
        std::string_view pattern;
        Bytes frame;
        bool matches;
    } cases[] = {
        {"01 03 ?? ?? 00 0A *", {0x01, 0x03, 0x00, 0x10, 0x00, 0x0A, 0xC5, 0xCD}, true},
        {"01 03 ?? ?? 00 0A *", {0x01, 0x03, 0x00, 0x10, 0x00, 0x0A}, true},  // * takes none
        {"01 03 ?? ?? 00 0A *", {0x01, 0x03, 0x00, 0x10, 0x00}, false},
        {"01 03 ?? ?? 00 0A *", {0x02, 0x03, 0x00, 0x10, 0x00, 0x0A, 0xC5, 0xCD}, false},
        {"01 03", {0x01, 0x03}, true},
        {"01 03", {0x01, 0x03, 0x00}, false},  // without * the length must agree
        {"01 03", {0x01}, false},
        {"??", {0xFF}, true},
        {"??", {}, false},
        {"", {}, true},  // no pattern: every frame
        {"", {0x01, 0x02}, true},
        {"*", {0x01, 0x02}, true},
        {"0103??*", {0x01, 0x03, 0x7F, 0x00}, true},
        {"aB cd", {0xAB, 0xCD}, true},
    };
    for (const auto& c : cases) {
        const auto parsed = protocol::ParseReplyPattern(c.pattern);
        // ASSERT ends the test here when a pattern does not parse, because the next line
        // dereferences the value.
        ASSERT_TRUE(parsed.value) << c.pattern << ": " << parsed.error;
        EXPECT_EQ(parsed.value->Matches(c.frame), c.matches) << c.pattern;
    }
}

TEST(ReplyPattern, TextIsCanonicalAndReadsBack) {
    const struct {
        std::string_view typed;
        std::string_view text;
    } cases[] = {
        {"01 03 ?? ?? 00 0a *", "01 03 ?? ?? 00 0A *"},
        {"  0103??\t*  ", "01 03 ?? *"},
        {"", ""},
        {"   ", ""},
        {"*", ""},
        {"ff", "FF"},
    };
    for (const auto& c : cases) {
        const auto parsed = protocol::ParseReplyPattern(c.typed);
        ASSERT_TRUE(parsed.value) << c.typed;
        EXPECT_EQ(parsed.value->Text(), c.text);
        // Reading the canonical text must give an equal pattern. As a lone * is written as empty
        // text, * and the empty pattern have to compare equal too.
        EXPECT_EQ(protocol::ParseReplyPattern(c.text).value, parsed.value) << c.text;
    }
}

TEST(ReplyPattern, BadPatternsSayWhereAndWhat) {
    const struct {
        std::string_view pattern;
        std::string_view error;
    } cases[] = {
        {"01 0G", "'0G' at character 4 is not a hex byte, ?? or *"},
        {"01 3", "'3' at character 4 is half a byte: a byte is two hex digits"},
        {"01 3 04", "'3' at character 4 is half a byte"},
        {"01 * 02", "* stands only at the end at character 4"},
        {"?1", "'?1' at character 1 is not a hex byte, ?? or *"},
        {"01\n", "'\\x0A' at character 3 is half a byte"},
    };
    for (const auto& c : cases) {
        const auto parsed = protocol::ParseReplyPattern(c.pattern);
        EXPECT_FALSE(parsed.value) << c.pattern;
        // A row may hold just a part of the message, hence find(). Positions count from 1 and
        // include blanks: in "01 0G" the bad pair starts at character 4.
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    }
    // Two hex digits make a byte, so 8192 digits are exactly the 4096 bytes allowed. One more pair
    // makes 4097 and is refused.
    const std::string longest(2 * 4096, 'A');
    EXPECT_TRUE(protocol::ParseReplyPattern(longest).value);
    const auto tooLong = protocol::ParseReplyPattern(longest + "AA");
    EXPECT_EQ(tooLong.error, "more than 4096 bytes");
}

TEST(HexBytes, TakeHexOnly) {
    EXPECT_EQ(protocol::ParseHexBytes("0d 0A").value, (Bytes{0x0D, 0x0A}));
    EXPECT_EQ(protocol::ParseHexBytes("0D0A").value, (Bytes{0x0D, 0x0A}));
    EXPECT_EQ(protocol::ParseHexBytes("").error, "no bytes");
    EXPECT_EQ(protocol::ParseHexBytes("0D ??").error,
              "'?"
              "?' at character 4 is not a hex byte");
    EXPECT_EQ(protocol::ParseHexBytes("0D *").error,
              "'*' at character 4 is half a byte: a byte is two hex digits");
    EXPECT_EQ(protocol::HexBytesText(Bytes{0x0D, 0x0A, 0xff}), "0D 0A FF");
}

}  // namespace
