#pragma once

#include <array>

#include "terminal/slot_rules.h"

class QPushButton;
namespace widgets {
class ComboBox;
class EditBox;
class Timer;
}  // namespace widgets

namespace terminal {

// The controls of one send slot, owned by the main window.
struct SlotControls {
    widgets::EditBox* text;
    QPushButton* send;
    widgets::ComboBox* mode;
    widgets::EditBox* interval;
    widgets::Timer* timer;
};

using SlotControlSet = std::array<SlotControls, kSlotCount>;

}  // namespace terminal
