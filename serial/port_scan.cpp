/*
 * Turns a COM number into a serial line in two steps, number to device path and path to terminal
 * line, using names and driver ranges that Take reads beforehand.
 */
#include "serial/port_scan.h"

namespace serial {

PortScan PortScan::Take() {
    PortScan scan;
    scan.names_ = ScanComNameSpace();
    scan.serialDrivers_ = ReadSerialDriverRanges();
    return scan;
}

std::optional<NamedLine> PortScan::Line(unsigned n) const {
    std::optional<std::string> given = names_.DeviceOf(n);
    if (!given) return std::nullopt;
    std::optional<TerminalLine> line = FindTerminalLine(*given, serialDrivers_);
    if (!line) return std::nullopt;
    return NamedLine{std::move(*given), std::move(*line)};
}

}  // namespace serial
