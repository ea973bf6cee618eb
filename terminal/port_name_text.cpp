/*
 * Converts port names between raw bytes and Qt text without losing bytes that are not UTF-8.
 * PortNameText decodes one character at a time and escapes each byte that fails, and PortNameBytes
 * turns the escapes back into single bytes. The round trip relies on Utf8Character refusing
 * anything that would decode to an escape.
 */
#include "terminal/port_name_text.h"

#include <cstdint>

namespace terminal {
namespace {

// A stray byte 0xE9 becomes U+DCE9.
constexpr char32_t kEscapeBase = 0xDC00;

// The length of the well-formed UTF-8 character at the start of bytes, 0 for none; code holds
// it.
std::size_t Utf8Character(std::string_view bytes, char32_t& code) {
    // The caller must pass at least one byte, since the first is read unchecked.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t lowest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // Without the surrogate test the bytes ED B3 A9 would decode to U+DCE9, the escape for the
    // byte E9, and come back as one byte. The test against lowest refuses overlong forms, such as
    // C0 AF for "/".
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < lowest || code > 0x10FFFF || surrogate) return 0;
    return length;
}

}  // namespace

QString PortNameText(std::string_view name) {
    QString text;
    while (!name.empty()) {
        char32_t code = 0;
        std::size_t length = Utf8Character(name, code);
        if (length == 0) {
            // Only one byte is consumed, so decoding picks up again at the next. Bytes below 0x80
            // always decode, so escapes start at U+DC80.
            code = kEscapeBase + static_cast<std::uint8_t>(name[0]);
            length = 1;
        }
        if (code > 0xFFFF) {
            text += QChar(QChar::highSurrogate(code));
            text += QChar(QChar::lowSurrogate(code));
        } else {
            text += QChar(static_cast<char16_t>(code));
        }
        name.remove_prefix(length);
    }
    return text;
}

std::string PortNameBytes(const QString& text) {
    std::string bytes;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const bool paired = QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                            QChar::isLowSurrogate(text[i + 1].unicode());
        if (!paired && unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            bytes += static_cast<char>(unit - kEscapeBase);
            continue;
        }
        const qsizetype length = paired ? 2 : 1;
        bytes += QStringView(text).mid(i, length).toUtf8().toStdString();
        // Steps over the low half of a pair, which could pass for an escape: U+10080 is D800 DC80
        // in UTF-16.
        i += length - 1;
    }
    return bytes;
}

}  // namespace terminal
