#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "serial/serial_port.h"

namespace widgets {
class ComboBox;
}

namespace terminal {

// The port box's list: "COM<n>" for each free port, "COM<n>(used)" with a tip saying why for
// each port that exists but may not be opened. The shown text stays and no item is selected
// after either rebuild.
class PortList {
  public:
    PortList(widgets::ComboBox& box, serial::SerialPort& port);

    // Probes every port afresh, as the activation does.
    void Rebuild();
    // For the list about to open: ports new to the list are probed; a port already listed
    // keeps its entry unless it is gone, since opening a device raises DTR and resets many
    // boards. Only this program's own port changes state without a probe.
    void Refresh();

  private:
    struct Entry {
        dev_t device = 0;
        std::string path;
        bool ours = false;  // this program had the port open when it was probed
        serial::ProbeReport report;
    };

    void List(bool probeListed);

    widgets::ComboBox& box_;
    serial::SerialPort& port_;
    std::map<unsigned, Entry> entries_;
};

}  // namespace terminal
