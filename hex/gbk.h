#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// GBK (code page 936) is the encoding of every text the terminal sends, shows and stores.
namespace hex {

// Characters GBK lacks, and each byte of invalid UTF-8, become '?'.
std::string Utf8ToGbk(std::string_view utf8);

// Each invalid GBK character (a stray byte, or a byte pair GBK does not assign) becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// The first maxBytes bytes of gbk or fewer, ending between two characters.
std::string CutGbk(std::string_view gbk, std::size_t maxBytes);

// How many bytes the UTF-8 text takes in GBK, as Utf8ToGbk gives it.
std::size_t GbkLength(std::string_view utf8);

// The byte count of the character gbk starts with: 2 for a lead byte (0x81..0xFE) followed by
// a trail byte (0x40..0xFE but 0x7F), 1 for any other byte, 0 for an empty text.
std::size_t GbkCharLength(std::string_view gbk);

}  // namespace hex
