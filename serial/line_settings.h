#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

// Baud rates from 1 and byte sizes 5 to 8; anything else is refused before the device is asked.
bool ValidLineSettings(std::int32_t baudRate, std::uint8_t byteSize);

// What a line runs at, whatever the platform calls it.
struct LineFraming {
    std::uint32_t rate = 0;
    int dataBits = 8;
    char parity = 'N';           // N, E, O, M (mark) or S (space)
    std::string stopBits = "1";  // "1", "1.5" or "2"
    bool rtsCts = false;
};

// "115200 8N1, RTS/CTS off".
std::string DescribeLineFraming(const LineFraming& framing);
// The framing a description of DescribeLineFraming's form tells; nothing for any other text.
std::optional<LineFraming> ParseLineFraming(std::string_view description);

// What a line does with the byte size: a pseudo-terminal has no wire and always reports 8 data
// bits, whatever it was given.
enum class ByteSizeRule { Honoured, Ignored };

// Makes the line raw at the given rate and byte size: no input or output processing and no
// software flow control, whatever the device had, so that every byte passes unchanged both
// ways. Stop bits, parity and RTS/CTS stay. Fails, restoring the settings the line had, when
// the device does not take them.
bool ApplyLineSettings(int fd, std::int32_t baudRate, std::uint8_t byteSize, ByteSizeRule rule);

// A line's whole settings (the kernel's termios2, HUPCL included), kept to be put back.
struct LineSnapshot {
    alignas(4) unsigned char bytes[44];
};
std::optional<LineSnapshot> ReadLineSettings(int fd);
bool RestoreLineSettings(int fd, const LineSnapshot& snapshot);

// Drops what the line holds to send.
void DiscardQueuedOutput(int fd);

// The settings as a user reads them, e.g. "115200 8N1, RTS/CTS off", from the output rate and
// the control flags (c_cflag) of a line.
std::string DescribeLineSettings(std::uint32_t rate, std::uint32_t controlFlags);
// The description of the settings that the line really has now, or nothing.
std::optional<std::string> DescribeLine(int fd);

}  // namespace serial
