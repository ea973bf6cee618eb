#pragma once

#include <optional>
#include <string>

namespace serial {

// The modem control lines that the program drives, and the break condition, on an open line
// (SerialPort::Descriptor()). A failure gives the reason in words; a pseudo-terminal has no
// modem lines, and its reason says so.
enum class ModemLine { Dtr, Rts };

struct ModemLines {
    bool dtr = false;
    bool rts = false;
};

std::optional<ModemLines> ReadModemLines(int fd, std::string& reason);
bool SetModemLine(int fd, ModemLine line, bool on, std::string& reason);
// Holds the line at space (the break condition) until it is set off again.
bool SetBreak(int fd, bool on, std::string& reason);

}  // namespace serial
