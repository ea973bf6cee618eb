// The probes that read the same on every platform: each names a port and asks the platform's
// ProbeNameWithReason.
#include <string>

#include "serial/serial_port.h"

namespace serial {

ProbeResult SerialPort::ProbePort(unsigned n) const { return ProbeName("COM" + std::to_string(n)); }

ProbeResult SerialPort::ProbeName(std::string_view name) const {
    return ProbeNameWithReason(name).result;
}

}  // namespace serial
