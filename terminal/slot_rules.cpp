/*
 * Decides, without touching any control, how a slot's timer, interval box and log record behave;
 * fields left unset mean no change.
 */
#include "terminal/slot_rules.h"

namespace terminal {

SlotTimerChange ModeChange(int n, int mode, const IntervalReader& readInterval) {
    const bool firstSlot = n == 1;
    switch (mode) {
        case Manual:
            return {.timerRunning = false, .disableIntervalBox = firstSlot};
        case Timed:
            return {.interval = static_cast<std::uint32_t>(readInterval()), .timerRunning = true};
        case Reply:
            if (firstSlot) return {.disableIntervalBox = true};
            return {.timerRunning = false};
        default:
            // Covers -1, nothing chosen: the empty change leaves a running timer running.
            return {};
    }
}

SlotTimerChange IntervalChange(int mode, const IntervalReader& readInterval) {
    // Returning before the read keeps unreadable text from raising outside Timed.
    if (mode != Timed) return {};
    return {.interval = static_cast<std::uint32_t>(readInterval())};
}

SendStyle ButtonSendStyle(int n) {
    // None keeps the log's current colour, so slot 2 writes red after a received frame.
    return {.colour = n >= 3 ? RecordColour::Blue : RecordColour::None, .scroll = n == 1};
}

SendStyle TimerSendStyle() { return {.colour = RecordColour::None, .scroll = true}; }

}  // namespace terminal
