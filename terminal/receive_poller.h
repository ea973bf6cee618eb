#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "serial/serial_port.h"
#include "terminal/port_panel.h"
#include "terminal/send_slots.h"
#include "terminal/traffic_log.h"

namespace terminal {

inline constexpr std::size_t kFrameCapacity = 252;

// Reads the port on every tick and gathers the bytes into frames. A frame ends on the poll
// that reads nothing after one that read nothing, after one that read something; a frame that
// fills its buffer ends at once, and the bytes after it start the next frame.
class ReceivePoller {
  public:
    ReceivePoller(serial::SerialPort& port, TrafficLog& log, TrafficCounters& counters,
                  SendSlots& sendSlots, PortPanel& panel);

    void Tick();

    std::size_t frameLength() const { return frameLength_; }

  private:
    void EndFrame();

    serial::SerialPort& port_;
    TrafficLog& log_;
    TrafficCounters& counters_;
    SendSlots& slots_;
    PortPanel& panel_;

    std::array<std::uint8_t, kFrameCapacity> frameBuffer_{};
    std::size_t frameLength_ = 0;
    std::uint32_t lastPollCount_ = 0;
    std::uint32_t prevPollCount_ = 0;
    // A poll's bytes, copied out of the transfer buffer that replies reuse.
    std::vector<std::uint8_t> pollBytes_;
};

}  // namespace terminal
