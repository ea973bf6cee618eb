#pragma once

#include <sys/types.h>

#include <QString>
#include <map>
#include <string>

#include "serial/serial_port.h"

namespace terminal {

// The port box's list as the port list fills it. The shown text stays and no item is
// selected whatever the list does.
class PortListBox {
  public:
    virtual void ClearList() = 0;
    // tip: shown over the item; none when empty.
    virtual void AddPort(const QString& name, const QString& tip) = 0;

  protected:
    ~PortListBox() = default;
};

// The port box's list: "COM<n>" for each free port, "COM<n>(used)" with a tip saying why for
// each port that exists but may not be opened.
class PortList {
  public:
    PortList(PortListBox& box, serial::SerialPort& port);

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

    PortListBox& box_;
    serial::SerialPort& port_;
    std::map<unsigned, Entry> entries_;
};

}  // namespace terminal
