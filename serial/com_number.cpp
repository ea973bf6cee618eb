/*
 * Turns a port name into its COM number digit by digit, case-sensitively, and gives nothing for
 * any other spelling.
 */
#include <limits>

#include "serial/com_names.h"

namespace serial {

std::optional<unsigned> ParseComName(std::string_view name) {
    constexpr std::string_view kComPrefix = "COM";
    if (!name.starts_with(kComPrefix)) return std::nullopt;
    const std::string_view digits = name.substr(kComPrefix.size());
    if (digits.empty() || digits.front() == '0') return std::nullopt;
    unsigned long long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the wider n never wraps itself: COM4294967296 ends here.
        if (n > std::numeric_limits<unsigned>::max()) return std::nullopt;
    }
    return static_cast<unsigned>(n);
}

}  // namespace serial
