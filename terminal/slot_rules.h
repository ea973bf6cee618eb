#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "terminal/colours.h"

namespace terminal {

inline constexpr int kSlotCount = 4;

// Item indexes of a slot's mode box; -1, nothing chosen, is no mode.
enum SendMode : int { Manual = 0, Timed = 1, Reply = 2 };

// What a slot's timer and interval box are to do, in this order; what is not set stays.
struct SlotTimerChange {
    std::optional<std::uint32_t> interval = std::nullopt;
    std::optional<bool> timerRunning = std::nullopt;
    bool disableIntervalBox = false;

    bool operator==(const SlotTimerChange&) const = default;
};

// The slot's interval text as a number; raises the conversion error when it is none.
using IntervalReader = std::function<std::int32_t()>;

// The mode box of slot n (1 to 4) changed to mode. The interval is read only for Timed, and
// what reading it raises leaves timer and box as they were. Slot 1 keeps its timer in Reply
// and disables its interval box in Manual and Reply, for good.
SlotTimerChange ModeChange(int n, int mode, const IntervalReader& readInterval);

// The interval text changed: only a Timed slot takes it, and its timer keeps running or not.
SlotTimerChange IntervalChange(int mode, const IntervalReader& readInterval);

// A slot's record: its colour and whether the log scrolls to it.
struct SendStyle {
    RecordColour colour;
    bool scroll;

    bool operator==(const SendStyle&) const = default;
};

// A press of slot n's button, a reply of slot n, and a tick of slot 1's timer (which is bound
// to the button): slots 3 and 4 blue, only slot 1 scrolls.
SendStyle ButtonSendStyle(int n);
// A tick of the timer of slot 2, 3 or 4: no colour of its own, scrolls.
SendStyle TimerSendStyle();

inline bool RepliesToFrames(int mode) { return mode == Reply; }

}  // namespace terminal
