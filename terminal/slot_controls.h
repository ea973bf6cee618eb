#pragma once

#include <QPushButton>
#include <array>

#include "widgets/combo_box.h"
#include "widgets/edit_box.h"
#include "widgets/label.h"
#include "widgets/timer.h"

namespace terminal {

inline constexpr int kSlotCount = 4;

// The controls of one send slot, owned by the main window.
struct SlotControls {
    widgets::EditBox* text;
    QPushButton* send;
    widgets::ComboBox* mode;
    widgets::EditBox* interval;
    widgets::Timer* timer;
};

using SlotControlSet = std::array<SlotControls, kSlotCount>;

// Item indexes of a slot's mode box.
enum SendMode : int { Manual = 0, Timed = 1, Reply = 2 };

}  // namespace terminal
