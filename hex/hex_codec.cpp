/*
 * Converts bytes to upper-case hex text and loosely written hex text back to bytes; the parser has
 * no failure result, because a character it can't use becomes a zero digit instead of stopping it.
 */
#include "hex/hex_codec.h"

#include <algorithm>

namespace hex {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

void ByteToHex(char out[3], std::uint8_t b) {
    out[0] = kDigits[b >> 4];
    out[1] = kDigits[b & 0x0F];
    out[2] = '\0';
}

void AppendHexPair(std::string& text, std::uint8_t b) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
}

std::uint8_t HexDigitValue(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return 0;
}

std::uint8_t ParseHexText(std::string_view gbkText, std::span<std::uint8_t> dest) {
    const std::string_view text = gbkText.substr(0, kMaxHexTextBytes);
    // find gives npos when the text has no zero byte, and min turns that into the full size.
    std::size_t len = std::min(text.find('\0'), text.size());
    while (len > 0 && text[len - 1] == ' ') --len;

    // A pair's second character may sit at len, where the text held its terminating zero or a
    // trimmed space: both read as 0.
    const auto digitAt = [&](std::size_t i) { return i < len ? HexDigitValue(text[i]) : 0; };

    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < len && count < dest.size()) {
        // Trailing spaces are gone, so this skip can't carry pos to len. A second space is taken
        // as a digit: "1A  2B" gives 1A, 02, B0.
        if (text[pos] == ' ') ++pos;
        dest[count++] = static_cast<std::uint8_t>(digitAt(pos) * 16 + digitAt(pos + 1));
        pos += 2;
    }
    return static_cast<std::uint8_t>(count);
}

}  // namespace hex
