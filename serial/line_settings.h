#pragma once

#include <cstdint>

namespace serial {

// Baud rates from 1 and byte sizes 5 to 8; anything else is refused before the device is asked.
bool ValidLineSettings(std::int32_t baudRate, std::uint8_t byteSize);

// What a line does with the byte size: a pseudo-terminal has no wire and always reports 8 data
// bits, whatever it was given.
enum class ByteSizeRule { Honoured, Ignored };

// Makes the line raw at the given rate and byte size, keeping stop bits, parity and flow
// control. Fails, restoring the settings the line had, when the device does not take them.
bool ApplyLineSettings(int fd, std::int32_t baudRate, std::uint8_t byteSize, ByteSizeRule rule);

}  // namespace serial
