/*
 * Converts decimal text to a signed 32-bit value, as an optional or with an exception.
 */
#include "widgets/integer_text.h"

#include "widgets/error_display.h"

namespace widgets {

std::optional<std::int32_t> ParseInteger(const QString& text) {
    qsizetype pos = 0;
    while (pos < text.size() && text[pos] == u' ') ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    // Spaces or a sign alone are no number.
    if (pos == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t ch = text[pos].unicode();
        if (ch < u'0' || ch > u'9') return std::nullopt;
        value = value * 10 + (ch - u'0');
        // One past INT32_MAX is let through, as "-2147483648" needs it before the sign is applied;
        // checking at each digit keeps the 64-bit value from overflowing.
        if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Refuses 2147483648 without a minus sign.
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(const QString& text) {
    if (const auto value = ParseInteger(text)) return *value;
    throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

}  // namespace widgets
