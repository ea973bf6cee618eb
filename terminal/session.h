#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/checksum.h"
#include "protocol/framer.h"
#include "protocol/options.h"
#include "serial/serial_port.h"
#include "terminal/file_sender.h"
#include "terminal/port_panel.h"
#include "terminal/receive_poller.h"
#include "terminal/reconnect.h"
#include "terminal/send_slots.h"
#include "terminal/ticker.h"
#include "terminal/traffic_log.h"

namespace terminal {

// The window's controls that the terminal's parts show themselves in, as each part uses them.
struct SessionControls {
    PortPanelControls* panel;
    SlotControlSet sendSlots;
    LogBox* log;
    CounterLabel* receivedFrames;
    CounterLabel* receivedBytes;
    CounterLabel* sends;
    CounterLabel* sentBytes;
    Ticker* pollTicks;
};

// The terminal below the window: the port and every part that acts on it, wired among
// themselves. A received frame goes from the poller to the log, the counters and the replies
// here; the window only passes its events on.
class Session {
  public:
    explicit Session(const SessionControls& controls);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The window's first activation, once the settings are shown: counters to 0, ports probed.
    void Activated();
    // The clear button: the log and the counters.
    void ClearLog();
    // A tick of the poll timer.
    void Tick();
    // comdebug's own options, in force from now on: the time in the log, each slot's checksum
    // and pattern, how frames end and what they are checked with.
    void ApplyOptions(const protocol::Options& options);

    serial::SerialPort& port() { return port_; }
    TrafficLog& log() { return log_; }
    TrafficCounters& counters() { return counters_; }
    PortPanel& panel() { return panel_; }
    SendSlots& sendSlots() { return slots_; }
    ReceivePoller& poller() { return poller_; }
    Reconnect& reconnect() { return reconnect_; }
    FileSender& fileSender() { return fileSender_; }

  private:
    void FrameReceived(const protocol::Frame& frame);

    serial::SerialPort port_;
    TrafficLog log_;
    TrafficCounters counters_;
    PortPanel panel_;
    SendSlots slots_;
    ReceivePoller poller_;
    Reconnect reconnect_;
    FileSender fileSender_;
    std::optional<protocol::ChecksumOption> checkReceived_;
};

}  // namespace terminal
