#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/com_names.h"
#include "serial/terminal_device.h"

namespace serial {

// A line found by name, with the path it was named by (a lock file may use either name).
struct NamedLine {
    std::string given;
    TerminalLine line;
};

// One look at the system for a whole port list: the COM name space and the kernel's serial
// drivers are read once, so that finding the lines of all 29 numbers costs a single scan.
class PortScan {
  public:
    static PortScan Take();

    // The serial line behind COM<n>; nothing when no device is there or it is no serial line.
    std::optional<NamedLine> Line(unsigned n) const;

  private:
    ComNameSpace names_;
    std::vector<DriverRange> serialDrivers_;
};

}  // namespace serial
