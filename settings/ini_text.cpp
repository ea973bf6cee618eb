/*
 * Finds and changes values directly in the bytes of an INI text, without building a model of it.
 * Lookup and change share one scan that yields byte offsets: the lookup slices at them, the change
 * splices at them. Both therefore agree on which duplicate counts, and bytes outside the splice
 * are copied untouched. Integer conversion stands apart and works on text already extracted.
 */
#include "settings/ini_text.h"

#include <charconv>
#include <limits>

#include "hex/gbk.h"

namespace settings {

namespace {

constexpr auto npos = std::string_view::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case is folded in single-byte characters only: a trail byte that looks like a letter belongs
// to a character that differs from the one with the other case.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size();) {
        // The sizes are equal and both sides advance by the same length, so i is at the start of a
        // character in both.
        const std::size_t length = hex::GbkCharLength(a.substr(i));
        if (length != hex::GbkCharLength(b.substr(i))) return false;
        if (length == 1 ? FoldCase(a[i]) != FoldCase(b[i]) : a.substr(i, 2) != b.substr(i, 2))
            return false;
        i += length;
    }
    return true;
}

struct Line {
    std::string_view text;  // without its line end
    std::size_t next;       // where the next line begins
};

// For "a=1\r\nb=2" from 0 the text is "a=1" and the next line begins at 5. A last line without a
// line end gives the size of the whole text, which ends the caller's loop.
Line LineAt(std::string_view ini, std::size_t begin) {
    const std::size_t newline = ini.find('\n', begin);
    const std::size_t next = newline == npos ? ini.size() : newline + 1;
    std::string_view text = ini.substr(begin, (newline == npos ? ini.size() : newline) - begin);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return {text, next};
}

std::optional<std::string_view> SectionName(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    // What follows the ']' is ignored: "[ Port ] x" names the section "Port". A '[' that is never
    // closed makes the line no section line.
    if (text.empty() || text.front() != '[') return std::nullopt;
    // ']' can be the trail byte of a double-byte character, so look for it character-wise.
    for (std::size_t i = 1; i < text.size(); i += hex::GbkCharLength(text.substr(i)))
        if (text[i] == ']') return TrimBlanks(text.substr(1, i - 1));
    return std::nullopt;
}

// Where '=' stands in a key line, or npos for a line that holds no key.
std::size_t KeyLineEquals(std::string_view text) {
    const std::string_view trimmed = TrimBlanks(text);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return npos;
    // A plain byte search is enough here, because '=' lies below the range of GBK trail bytes. The
    // position counts from the untrimmed text, so Locate can add it to the line's start.
    return text.find('=');
}

// Offsets into the whole text. The value's bounds hold only with keyFound, newKeyAt only with
// sectionFound.
struct KeyPlace {
    bool sectionFound = false;
    bool keyFound = false;
    std::size_t valueBegin = 0;  // the bytes after '=' up to the line end
    std::size_t valueEnd = 0;
    std::size_t newKeyAt = 0;  // where a new key line of the section goes
};

KeyPlace Locate(std::string_view ini, std::string_view section, std::string_view key) {
    KeyPlace place;
    bool inSection = false;
    for (std::size_t begin = 0; begin < ini.size();) {
        const Line line = LineAt(ini, begin);
        if (const auto name = SectionName(line.text)) {
            // The next section line ends the search even when it repeats the name.
            if (inSection) break;
            inSection = SameName(*name, section);
            if (inSection) {
                place.sectionFound = true;
                place.newKeyAt = line.next;
            }
        } else if (inSection) {
            const std::size_t equals = KeyLineEquals(line.text);
            if (equals != npos) {
                if (SameName(TrimBlanks(line.text.substr(0, equals)), key)) {
                    place.keyFound = true;
                    // For "key=7\r\n" beginning at 10, '=' stands at 3 and the value spans 14 to
                    // 15; the line end stays outside.
                    place.valueBegin = begin + equals + 1;
                    place.valueEnd = begin + line.text.size();
                    return place;
                }
                // Moves past key lines alone, so comments and empty lines that close a section
                // stay below a new key.
                place.newKeyAt = line.next;
            }
        }
        begin = line.next;
    }
    return place;
}

std::string_view Unquoted(std::string_view value) {
    // At least two bytes are needed, or a lone quote would count as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::optional<std::string> FindIniValue(std::string_view ini, std::string_view section,
                                        std::string_view key) {
    const KeyPlace place = Locate(ini, section, key);
    if (!place.keyFound) return std::nullopt;
    const std::string_view raw = ini.substr(place.valueBegin, place.valueEnd - place.valueBegin);
    // Blanks go before the quotes do, so blanks inside the quotes survive. The length limit
    // applies to what is left.
    return hex::CutGbk(Unquoted(TrimBlanks(raw)), kMaxIniValueBytes);
}

std::string SetIniValue(std::string_view ini, std::string_view section, std::string_view key,
                        std::string_view value) {
    value = value.substr(0, value.find_first_of("\r\n"));
    const KeyPlace place = Locate(ini, section, key);
    std::string out;
    out.reserve(ini.size() + section.size() + key.size() + value.size() + 8);
    if (place.keyFound) {
        // The splice begins right after '=', so blanks there are replaced as well: "key = 1" set
        // to 2 becomes "key =2".
        out.append(ini.substr(0, place.valueBegin));
        out.append(value);
        out.append(ini.substr(place.valueEnd));
        return out;
    }
    const std::size_t at = place.sectionFound ? place.newKeyAt : ini.size();
    out.append(ini.substr(0, at));
    // A last line without a line end is finished first, or the new line would run on from it. One
    // that stops at "\r" needs just the "\n".
    if (!out.empty() && out.back() != '\n') out += out.back() == '\r' ? "\n" : "\r\n";
    if (!place.sectionFound) {
        out += '[';
        out += section;
        out += "]\r\n";
    }
    out += key;
    out += '=';
    out += value;
    out += "\r\n";
    out.append(ini.substr(at));
    return out;
}

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    int base = 10;
    if (text.starts_with('$')) {
        base = 16;
        text.remove_prefix(1);
    } else if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // An unsigned parse takes no sign of its own, so "--1" and "$-1" fail as a whole.
    std::uint64_t magnitude = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
    if (error != std::errc{} || stop != end) return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    // The negative range reaches one further: "-2147483648" converts, "2147483648" does not.
    if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
    // Negated in 64 bits, since 2147483648 has no positive form in 32.
    return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                              : static_cast<std::int64_t>(magnitude));
}

}  // namespace settings
