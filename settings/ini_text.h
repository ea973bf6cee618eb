#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The INI format worked on the file's bytes (GBK) in memory. Lines end with "\r\n" or "\n";
// a line whose first non-blank byte is ';' or '#' is a comment; "[name]" opens a section;
// "key=value" inside a section is a key. Names match without regard to ASCII letter case.
// Only the first section of a name counts, and in it the first key of a name.
namespace settings {

// The most bytes a value reads as; a longer one is cut between two characters.
inline constexpr std::size_t kMaxIniValueBytes = 2047;

// The key's value with blanks (space, tab) at both ends and one enclosing pair of matching
// quotes removed, or nothing when the section or the key is missing.
std::optional<std::string> FindIniValue(std::string_view ini, std::string_view section,
                                        std::string_view key);

// The bytes with the key set to value: an existing key's value is replaced on its line, a new
// key goes right after the last key line of its section (or after the section line when the
// section has none), and a new section goes to the end. New lines end with "\r\n"; every other
// byte stays as it was. A value ends at its first line break, which the format cannot hold.
// section and key are names without line breaks, ']' or '='.
std::string SetIniValue(std::string_view ini, std::string_view section, std::string_view key,
                        std::string_view value);

// A whole text as an optionally signed integer: decimal, or hexadecimal after "0x", "0X" or
// "$". Nothing when it does not convert or does not fit 32 bits.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

}  // namespace settings
