#pragma once

#include <optional>
#include <string>

#include "serial/line.h"

namespace serial {

// The modem control lines and the break condition of an open local line's descriptor. A failure
// gives the reason in words; a pseudo-terminal has no modem lines, and its reason says so.
std::optional<ModemLines> ReadModemLines(int fd, std::string& reason);
bool SetModemLine(int fd, ModemLine line, bool on, std::string& reason);
// Holds the line at space (the break condition) until it is set off again.
bool SetBreak(int fd, bool on, std::string& reason);

}  // namespace serial
