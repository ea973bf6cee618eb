#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hex {

// A send text holds at most this many bytes; ParseHexText ignores the rest.
inline constexpr std::size_t kMaxHexTextBytes = 99;
// The most bytes ParseHexText stores from a text of kMaxHexTextBytes.
inline constexpr std::size_t kMaxParsedBytes = 50;

// Writes the two upper-case hex digits of b and a terminating zero into out.
void ByteToHex(char out[3], std::uint8_t b);

// Appends the two upper-case hex digits of b to text.
void AppendHexPair(std::string& text, std::uint8_t b);

// 1..9, A..F and a..f give their value; every other byte, the digit 0 included, gives 0.
std::uint8_t HexDigitValue(char ch);

// Reads the GBK text two characters at a time into dest and returns how many bytes it stored.
// One space before a pair is skipped, trailing spaces are ignored, and any character that is
// not a hex digit reads as 0. Only the first kMaxHexTextBytes of the text count, and the text
// ends at its first zero byte. dest must hold kMaxParsedBytes; no more than dest.size() bytes
// are stored, and bytes past the count keep what they held.
std::uint8_t ParseHexText(std::string_view gbkText, std::span<std::uint8_t> dest);

}  // namespace hex
