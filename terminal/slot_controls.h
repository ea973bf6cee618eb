#pragma once

#include <QString>
#include <array>
#include <cstdint>

#include "terminal/slot_rules.h"

namespace terminal {

// One send slot's boxes, button and timer, as the slots and the port panel use them; the
// slot keeps its state there.
class SlotControls {
  public:
    // The hex text to send.
    virtual QString text() const = 0;
    // The mode box's item index: a SendMode, or -1 with nothing chosen.
    virtual int mode() const = 0;
    // The interval box's text as a number; raises the conversion error when it is none.
    virtual std::int32_t interval() const = 0;

    virtual void SetTimerInterval(std::uint32_t ms) = 0;
    virtual void SetTimerRunning(bool running) = 0;
    virtual void DisableIntervalBox() = 0;
    virtual void EnableSendButton(bool enabled) = 0;
    virtual void EnableModeBox(bool enabled) = 0;
    // Chooses the mode as code does: no change event follows.
    virtual void SetMode(SendMode mode) = 0;

  protected:
    ~SlotControls() = default;
};

using SlotControlSet = std::array<SlotControls*, kSlotCount>;

}  // namespace terminal
