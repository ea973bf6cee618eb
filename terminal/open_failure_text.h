#pragma once

#include <cstdint>
#include <string>

#include "serial/open_failure.h"

namespace terminal {

// What the user is told about why port `name` could not be opened at the given rate and byte
// size: the cause in words, the system's own reason, and what to do where there is something.
std::string DescribeOpenFailure(const std::string& name, const serial::OpenFailure& failure,
                                std::int32_t baudRate = 0, std::uint8_t byteSize = 0);

// The same text for a tooltip: each sentence on a line of its own, so that a long one stays on
// the screen.
std::string AsToolTip(const std::string& description);

}  // namespace terminal
