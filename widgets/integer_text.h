#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace widgets {

// Optional leading spaces, an optional sign, then decimal digits; the whole text must convert
// and fit a signed 32-bit value.
std::optional<std::int32_t> ParseInteger(const QString& text);

// As ParseInteger, raising "'<text>' is not a valid integer value" when the text does not convert.
std::int32_t StrToInt(const QString& text);

}  // namespace widgets
