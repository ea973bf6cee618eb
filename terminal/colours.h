#pragma once

#include <cstdint>

namespace terminal {

// A colour as its red, green and blue parts.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kGreen{0, 128, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kMaroon{128, 0, 0};

// The colour a record is written in; None keeps whatever colour was chosen last.
enum class RecordColour { None, Red, Blue };

}  // namespace terminal
