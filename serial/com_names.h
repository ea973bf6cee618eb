#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace serial {

// $XDG_CONFIG_HOME/comdebug/ports (default ~/.config/comdebug/ports): links COMn -> device that
// give a device a fixed COM number.
std::filesystem::path PortDirectory();

// The n of "COM<n>": n from 1, decimal without leading zeros.
std::optional<unsigned> ParseComName(std::string_view name);

// The device path behind a port name: a COM name through its link or the scan, a name starting
// with "/" as it stands. Any other name names no port.
std::optional<std::string> ResolvePortName(std::string_view name);

// The links of the port directory: COM number -> target path (made absolute, not resolved).
std::map<unsigned, std::string> ReadPortLinks();

// The serial devices present: /dev/ttyS* with hardware behind them and every other terminal
// line that has a device driver (/dev/ttyUSB*, /dev/ttyACM*, /dev/ttyAMA*, ...).
std::vector<std::string> ScanPortDevices();

// The COM numbers in use now: the links of the port directory (targets as given, made
// absolute) and the numbers the scan gives to the serial devices (resolved paths). One call
// looks at the system once; everything that numbers ports goes through it.
struct ComNameSpace {
    std::map<unsigned, std::string> links;
    std::map<unsigned, std::string> scanned;

    // The device path behind COM<n>: its link, else the scanned device of that number.
    std::optional<std::string> DeviceOf(unsigned n) const;
};
ComNameSpace ScanComNameSpace();

// COM numbers for the scanned devices, in the order ttyS, ttyUSB, ttyACM, then the rest, each
// group in numeric order. Numbers used by a link are skipped, and a device that a link names
// gets no second number. Link targets and devices are compared as given, so pass both resolved.
std::map<unsigned, std::string> NumberScannedPorts(const std::map<unsigned, std::string>& links,
                                                   std::vector<std::string> devices);

}  // namespace serial
