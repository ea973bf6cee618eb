#pragma once

// The local serial line of this platform (POSIX or Win32, chosen by CMake), and the probes that
// look at a local line without keeping it open.

#include <cerrno>
#include <memory>
#include <string_view>

#include "serial/line.h"
#include "serial/port_scan.h"
#include "serial/serial_port.h"

namespace serial {

std::unique_ptr<Line> MakeLocalLine();

// This program's process, as a holder of its own port.
pid_t CurrentProcessId();

// The failure of opening or probing the port this program holds open.
inline OpenFailure OwnPortHeld() {
    OpenFailure held{OpenFailureCause::HeldByAnother, EBUSY};
    held.holder = PortHolder{CurrentProcessId(), {}};
    return held;
}

// Whether the local line of that name is there and free; `ours`, this program's open line (or
// null), counts as in use.
ProbeReport ProbeLocalName(std::string_view name, const Line* ours);
ProbeReport ProbeLocalLine(const NamedLine& named, const Line* ours);

}  // namespace serial
