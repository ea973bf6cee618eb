#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "protocol/options.h"
#include "serial/serial_port.h"
#include "terminal/port_panel.h"
#include "terminal/slot_controls.h"
#include "terminal/traffic_log.h"

namespace terminal {

// The four send slots. Slots are numbered 1 to 4; each keeps its state in its controls.
class SendSlots {
  public:
    SendSlots(const SlotControlSet& sendSlots, serial::SerialPort& port, TrafficLog& log,
              TrafficCounters& counters, PortPanel& panel);

    // A press of slot n's button; slot 1's timer and the replies send this way too.
    void SlotSend(int n);
    // A tick of slot n's timer, n = 2..4.
    void SlotTimedSend(int n);
    // Once per received frame: every slot in reply mode whose pattern the frame matches sends,
    // in slot order.
    void SendReplies(std::span<const std::uint8_t> frame);

    // The checksum each slot appends to what it sends and the frames each answers.
    void SetSlotOptions(const std::array<protocol::SlotOptions, kSlotCount>& options) {
        options_ = options;
    }

    // Sends the first count bytes of the port's transfer buffer as a slot's send does: the
    // bytes the port took are counted and logged, a short write shows "发送失败", a lost device
    // closes the port. Returns the count the port took.
    std::uint32_t SendBuffer(std::uint32_t count, RecordColour colour, bool scroll);

    // The change events of slot n's mode box and interval box.
    void ModeChanged(int n);
    void IntervalChanged(int n);

  private:
    // What a press of slot n's button sends and writes, without committing the log.
    void ButtonSend(int n);
    void Send(int n, SendStyle style);
    IntervalReader IntervalOf(int n) const;
    void Apply(int n, const SlotTimerChange& change);
    SlotControls& slot(int n) const { return *slots_[static_cast<std::size_t>(n - 1)]; }

    SlotControlSet slots_;
    std::array<protocol::SlotOptions, kSlotCount> options_;
    serial::SerialPort& port_;
    TrafficLog& log_;
    TrafficCounters& counters_;
    PortPanel& panel_;
};

}  // namespace terminal
