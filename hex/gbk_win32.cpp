// GBK conversions through the Windows code page 936.
#include <windows.h>

#include "hex/gbk.h"

namespace hex {
namespace {

constexpr UINT kGbk = 936;
const std::string kReplacement = "\xEF\xBF\xBD";

// The UTF-16 form of text in the code page, or nothing when some part of it does not convert.
bool ToWide(UINT codePage, std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(),
                               length) == length;
}

// Appends wide in the code page; false when a character had no exact counterpart (it is then
// written as '?').
bool AppendFromWide(UINT codePage, std::wstring_view wide, std::string& out) {
    if (wide.empty()) return true;
    const int size = static_cast<int>(wide.size());
    // UTF-8 takes neither flag nor default character.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const char* defaultChar = codePage == CP_UTF8 ? nullptr : "?";
    const int length = WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0,
                                           defaultChar, usedDefaultOut);
    if (length <= 0) return false;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(length));
    WideCharToMultiByte(codePage, flags, wide.data(), size, out.data() + at, length, defaultChar,
                        usedDefaultOut);
    return !usedDefault;
}

// The byte count of a well-formed UTF-8 character at the start of text, or 0.
std::size_t Utf8CharLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (lead < 0x80)
        length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || length > text.size()) return 0;
    // The system's decoder refuses overlong forms, surrogates and values past U+10FFFF.
    std::wstring wide;
    return ToWide(CP_UTF8, text.substr(0, length), wide) ? length : 0;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    std::wstring wide;
    std::string out;
    if (ToWide(CP_UTF8, utf8, wide) && AppendFromWide(kGbk, wide, out)) return out;
    // Character by character: each one GBK lacks becomes one '?', whatever its UTF-16 length,
    // and so does each byte that is not part of a well-formed character.
    out.clear();
    while (!utf8.empty()) {
        const std::size_t length = Utf8CharLength(utf8);
        if (length == 0) {
            out += '?';
            utf8.remove_prefix(1);
            continue;
        }
        ToWide(CP_UTF8, utf8.substr(0, length), wide);
        std::string piece;
        out += AppendFromWide(kGbk, wide, piece) ? piece : "?";
        utf8.remove_prefix(length);
    }
    return out;
}

std::string GbkToUtf8(std::string_view gbk) {
    std::wstring wide;
    std::string out;
    if (ToWide(kGbk, gbk, wide)) {
        AppendFromWide(CP_UTF8, wide, out);
        return out;
    }
    while (!gbk.empty()) {
        const std::size_t length = GbkCharLength(gbk);
        if (ToWide(kGbk, gbk.substr(0, length), wide)) {
            AppendFromWide(CP_UTF8, wide, out);
        } else {
            out += kReplacement;
        }
        gbk.remove_prefix(length);
    }
    return out;
}

}  // namespace hex
