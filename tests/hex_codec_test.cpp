/*
 * Checks the three steps between bytes and hex text: printing a byte, reading one digit, and
 * parsing a whole typed text into bytes. The first two are run over all 256 values against the
 * standard library, with some results also written out by hand. Parsing is driven by tables whose
 * expected side is text too, so a case reads as typed input and the bytes it stores. Because that
 * expected text is produced with AppendHexPair, a fault there would show up in the parsing tests
 * as well.
 */
#include "hex/hex_codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Bytes as ByteToHex prints them, separated by single spaces.
std::string Printed(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        // The separator goes before each byte except the first, so nothing trails and no bytes
        // give an empty text.
        if (!text.empty()) text += ' ';
        hex::AppendHexPair(text, b);
    }
    return text;
}

// Parses into a buffer of the largest size and prints only the bytes counted, so a wrong count
// changes the text just as a wrong byte does.
std::string Parsed(std::string_view text) {
    std::array<std::uint8_t, hex::kMaxParsedBytes> dest{};
    const std::uint8_t count = hex::ParseHexText(text, dest);
    return Printed(std::span(dest).first(count));
}

// All 256 values against printf's "%02X", and some by name.
TEST(ByteToHexTest, EveryByteGivesTwoUpperCaseDigitsAndAZero) {
    const std::map<std::uint8_t, std::string> named = {
        {0x00, "00"}, {0x0A, "0A"}, {0x7F, "7F"}, {0x80, "80"},
        {0x8F, "8F"}, {0x9C, "9C"}, {0xC3, "C3"}, {0xFF, "FF"},
    };
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int b = 0; b <= 0xFF; ++b) {
        char expected[3];
        std::snprintf(expected, sizeof expected, "%02X", b);
        // ByteToHex fills three places, two digits and the zero. The fourth 'x' must survive,
        // which shows that nothing is written past them.
        char out[4] = {'x', 'x', 'x', 'x'};
        hex::ByteToHex(out, static_cast<std::uint8_t>(b));
        EXPECT_EQ(std::string(out, 3), std::string(expected, 3)) << "byte " << b;
        if (const auto it = named.find(static_cast<std::uint8_t>(b)); it != named.end()) {
            EXPECT_STREQ(out, it->second.c_str());
        }
        EXPECT_EQ(out[3], 'x') << "byte " << b;

        // The leading "<" shows that AppendHexPair adds to the text, and the exact comparison
        // shows that it adds no zero byte.
        std::string appended = "<";
        hex::AppendHexPair(appended, static_cast<std::uint8_t>(b));
        EXPECT_EQ(appended, "<" + std::string(expected, 2));
    }
}

// All 256 values against from_chars, and by name the non-digits that look special.
TEST(HexDigitValueTest, EveryByteReadsAsItsHexValueOrZero) {
    // A non-digit reads as 0, the same as the digit '0', so a caller cannot tell them apart from
    // the result.
    const std::set<char> zeroByName = {'0', ' ', '\0', '\t',   'G',    'g',
                                       'x', 'Z', ',',  '\x81', '\xA3', '\xFE'};
    for (int b = 0; b <= 0xFF; ++b) {
        const char ch = static_cast<char>(b);
        unsigned expected = 0;
        std::from_chars(&ch, &ch + 1, expected, 16);  // leaves 0 for a non-digit
        EXPECT_EQ(hex::HexDigitValue(ch), expected) << "byte " << b;
        if (zeroByName.contains(ch)) {
            EXPECT_EQ(hex::HexDigitValue(ch), 0) << "byte " << b;
        }
    }
}

// Builds the long expected texts. The piece carries its own trailing space, so the last byte is
// added without one: "FF " 49 times and then "F0" make 50 bytes.
std::string Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// The text as typed, and the stored bytes in the form Printed gives them.
struct ParseCase {
    std::string text;
    std::string bytes;
};

class ParseHexTextTest : public ::testing::TestWithParam<ParseCase> {};

// The case's place and the start of its text, letters and digits kept: the same in every build.
std::string CaseName(const ::testing::TestParamInfo<ParseCase>& info) {
    // GoogleTest wants unique names of letters, digits and underscores. The index keeps them
    // unique where two texts reduce to the same characters.
    std::string name = "case" + std::to_string(info.index) + "_";
    for (const char c : info.param.text.substr(0, 12)) {
        // The cast matters for bytes from 0x80 up: where char is signed they would be negative,
        // which std::isalnum does not accept.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

TEST_P(ParseHexTextTest, StoresTheBytesOfTheText) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(Parsed(c.text), c.bytes);
}

// Characters are read in pairs, and one space ahead of a pair is skipped. "01  02" gives 01, then
// the second space with '0' gives 00, then the lone '2' gives 20. A digit without a partner is the
// high half, so "ABC" ends in C0. A tab or comma is not skipped but takes a place as 0: "12,34"
// gives 12, 03 and 40.
INSTANTIATE_TEST_SUITE_P(
    Examples, ParseHexTextTest,
    ::testing::Values(ParseCase{"01 02 0A", "01 02 0A"}, ParseCase{"0102", "01 02"},
                      ParseCase{"ab cd EF", "AB CD EF"}, ParseCase{"1 2", "10 20"},
                      ParseCase{"ABC", "AB C0"}, ParseCase{"A B C D", "A0 B0 C0 D0"},
                      ParseCase{"01  02", "01 00 20"}, ParseCase{" 01", "01"},
                      ParseCase{"  01", "00 10"}, ParseCase{"0 1", "00 10"},
                      ParseCase{"01 02 ", "01 02"}, ParseCase{"1", "10"}, ParseCase{"G1", "01"},
                      ParseCase{"0x12", "00 12"}, ParseCase{"12,34", "12 03 40"},
                      ParseCase{"01\t02", "01 00 20"}, ParseCase{"   ", ""}, ParseCase{"", ""},
                      ParseCase{std::string(99, 'F'), Repeated("FF ", 49) + "F0"}),
    CaseName);

// Each byte of a double-byte character is one position: lead bytes read as 0, and a trail
// byte that is a hex letter reads as that letter.
INSTANTIATE_TEST_SUITE_P(
    DoubleByteCharacters, ParseHexTextTest,
    ::testing::Values(ParseCase{"\x81\x41", "0A"},             // U+4E04, trail 'A'
                      ParseCase{"\x81\x61", "0A"},             // U+4E64, trail 'a'
                      ParseCase{"\x81\x46\x81\x66", "0F 0F"},  // trails 'F' and 'f'
                      ParseCase{"1\x81\x41", "10 A0"},         // the character straddles two pairs
                      ParseCase{"\xB7\xA2\xCB\xCD", "00 00"},  // "发送"
                      ParseCase{" \x81\x42 ", "0B"}),
    CaseName);

// Only the first 99 bytes count, and a zero byte ends the text.
INSTANTIATE_TEST_SUITE_P(
    Limits, ParseHexTextTest,
    ::testing::Values(ParseCase{std::string(150, 'F'), Repeated("FF ", 49) + "F0"},
                      ParseCase{std::string(98, '0') + "12345", Repeated("00 ", 49) + "10"},
                      ParseCase{std::string(98, 'A') + " BB", Repeated("AA ", 48) + "AA"},
                      ParseCase{std::string("01\0"
                                            "02",
                                            5),
                                "01"},
                      ParseCase{std::string("\0"
                                            "12",
                                            3),
                                ""}),
    CaseName);

// The count is bounded by the destination as well as by the text: 99 digits would make 50 bytes,
// but a span of 10 stores 10.
TEST(ParseHexTextBoundsTest, StoresOnlyTheCountAndLeavesTheRestOfDest) {
    const struct {
        std::string text;
        std::size_t destSize;
        std::size_t count;
    } cases[] = {
        {std::string(99, 'F'), 50, 50}, {std::string(200, '7'), 50, 50}, {"01", 50, 1}, {"", 50, 0},
        {std::string(99, 'F'), 10, 10},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 64> buffer;
        // No case produces the byte 0xEE, so a place that no longer holds it was written to.
        buffer.fill(0xEE);
        const std::uint8_t count = hex::ParseHexText(c.text, std::span(buffer).first(c.destSize));
        EXPECT_EQ(count, c.count) << c.text;
        // Starts at the returned count and runs past the end of the span handed over, so it
        // catches both stray writes inside the span and writes beyond it.
        for (std::size_t i = count; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xEE) << c.text << " byte " << i;
    }
}

}  // namespace
