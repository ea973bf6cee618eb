/*
 * Checks the rules for the sending slots and the port panel's captions as plain functions, with no
 * window or timer. ModeChange and IntervalChange take the interval as a callable, which lets the
 * tests count the reads, forbid them or make them fail. Their result describes what to do to a
 * timer and its box, and the tests compare it whole.
 */
#include "terminal/slot_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "terminal/port_panel_view.h"

namespace {

using terminal::SlotTimerChange;

TEST(SlotRules, AModeChangeSaysWhatTheTimerAndTheIntervalBoxDo) {
    constexpr std::int32_t kInterval = 250;
    // A field left out means that part stays as it is. Reply stops the timers of slots 3 and 4 but
    // not that of slot 1, and in these cases only slot 1 has its interval box disabled. Modes -1
    // and 3 are no known modes and change nothing.
    const struct {
        int slot;
        int mode;
        SlotTimerChange change;
    } cases[] = {
        {1, terminal::Manual, {.timerRunning = false, .disableIntervalBox = true}},
        {1, terminal::Timed, {.interval = 250u, .timerRunning = true}},
        {1, terminal::Reply, {.disableIntervalBox = true}},  // slot 1's timer keeps running
        {1, -1, {}},
        {2, terminal::Manual, {.timerRunning = false}},
        {2, terminal::Timed, {.interval = 250u, .timerRunning = true}},
        {3, terminal::Reply, {.timerRunning = false}},
        {4, terminal::Reply, {.timerRunning = false}},
        {4, 3, {}},
    };
    for (const auto& c : cases) {
        int reads = 0;
        const auto interval = [&] {
            ++reads;
            return kInterval;
        };
        EXPECT_EQ(terminal::ModeChange(c.slot, c.mode, interval), c.change)
            << "slot " << c.slot << ", mode " << c.mode;
        // The interval is read once for Timed and not at all otherwise, so text that is no number
        // cannot get in the way of the other modes.
        EXPECT_EQ(reads, c.mode == terminal::Timed ? 1 : 0) << "slot " << c.slot;
    }
}

TEST(SlotRules, OnlyATimedSlotTakesANewIntervalAndItsTimerStaysAsItWas) {
    // The interval is unsigned in the result, so -1 wraps to 0xFFFFFFFF, or 4294967295; it is not
    // rejected.
    const auto interval = [] { return -1; };
    EXPECT_EQ(terminal::IntervalChange(terminal::Timed, interval),
              SlotTimerChange{.interval = 0xFFFFFFFFu});
    // A callable that throws proves the interval is not read, since a read would end the test with
    // an exception.
    for (const int mode : {int{terminal::Manual}, int{terminal::Reply}, -1}) {
        EXPECT_EQ(
            terminal::IntervalChange(
                mode, []() -> std::int32_t { throw std::logic_error("read while not timed"); }),
            SlotTimerChange{})
            << mode;
    }
}

TEST(SlotRules, AnIntervalThatDoesNotConvertStopsTheChangeBeforeAnything) {
    const auto bad = []() -> std::int32_t {
        throw std::runtime_error("'x' is not a valid integer");
    };
    // The exception leaves before a result exists, so the caller has nothing half done to apply.
    EXPECT_THROW(terminal::ModeChange(2, terminal::Timed, bad), std::runtime_error);
    EXPECT_THROW(terminal::IntervalChange(terminal::Timed, bad), std::runtime_error);
}

TEST(SlotRules, EachSlotAndTriggerHasItsColourAndScroll) {
    using terminal::RecordColour;
    // Colour first, then whether the record scrolls. Slots count from one, so slot 1 is at index
    // 0; the table must have kSlotCount entries, or the loop reads past its end.
    const terminal::SendStyle button[] = {
        {RecordColour::None, true},
        {RecordColour::None, false},
        {RecordColour::Blue, false},
        {RecordColour::Blue, false},
    };
    for (int n = 1; n <= terminal::kSlotCount; ++n) {
        EXPECT_EQ(terminal::ButtonSendStyle(n), button[n - 1]) << "slot " << n;
    }
    EXPECT_EQ(terminal::TimerSendStyle(), (terminal::SendStyle{RecordColour::None, true}));
    EXPECT_TRUE(terminal::RepliesToFrames(terminal::Reply));
    for (const int mode : {int{terminal::Manual}, int{terminal::Timed}, -1}) {
        EXPECT_FALSE(terminal::RepliesToFrames(mode)) << mode;
    }
}

TEST(PortPanelView, EachEventShowsItsStateAndSwitchesTheSlotsOrNot) {
    const terminal::Rgb green{0, 128, 0}, red{255, 0, 0};
    // Views without a third value leave the slots as they were: a failed open or send changes only
    // the caption and its colour. Closing and losing the device both switch the slots off, but
    // only the loss sets a colour.
    const struct {
        const char* event;
        terminal::PortPanelView view;
        terminal::PortPanelView expected;
    } cases[] = {
        {"opened", terminal::OpenedView(), {"串口已打开", green, true}},
        {"open failed", terminal::OpenFailedView(), {"打开失败", red}},
        {"closed", terminal::ClosedView(false), {"串口已关闭", std::nullopt, false}},
        {"device lost", terminal::ClosedView(true), {"串口已断开", red, false}},
        {"send failed", terminal::SendFailedView(), {"发送失败", red}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.view.stateCaption, c.expected.stateCaption) << c.event;
        EXPECT_EQ(c.view.stateColour, c.expected.stateColour) << c.event;
        EXPECT_EQ(c.view.portOpen, c.expected.portOpen) << c.event;
    }
}

}  // namespace
