/*
 * Lets the terminal session work on the window through abstract controls. The small adapter
 * classes pass each call on to a widget they hold by reference, turning text into numbers or
 * colours into Qt's on the way. They store no values of their own, so a read gives what the widget
 * holds at that moment. TerminalControls builds the adapters from the form's members and the slot
 * table, and session() then hands out pointers to them.
 */
#include "app/terminal_controls.h"

#include <QPushButton>

#include "app/Tz483_uart.h"
#include "app/window_layout.h"
#include "terminal/colours_qt.h"
#include "widgets/combo_box.h"
#include "widgets/edit_box.h"
#include "widgets/error_display.h"
#include "widgets/integer_text.h"
#include "widgets/label.h"
#include "widgets/timer.h"

namespace app {

PortPanelWidgets::PortPanelWidgets(widgets::ComboBox& port, widgets::ComboBox& baudRate,
                                   widgets::ComboBox& dataBits, widgets::Label& state,
                                   QPushButton& open, QPushButton& close)
    : port_(port),
      baudRate_(baudRate),
      dataBits_(dataBits),
      state_(state),
      open_(open),
      close_(close) {}

void PortPanelWidgets::ClearList() { port_.clearItems(); }

void PortPanelWidgets::AddPort(const QString& name, const QString& tip) {
    port_.appendItem(name, tip);
}

QString PortPanelWidgets::portText() const { return port_.text(); }

QString PortPanelWidgets::baudRateText() const { return baudRate_.text(); }

// Converted anew at each call. StrToInt raises widgets::Exception for text that is no integer, so
// callers of this, dataBits() and a slot's interval() must be ready for it.
std::int32_t PortPanelWidgets::baudRate() const { return widgets::StrToInt(baudRate_.text()); }

std::int32_t PortPanelWidgets::dataBits() const { return widgets::StrToInt(dataBits_.text()); }

void PortPanelWidgets::SetStateCaption(const QString& caption) { state_.setCaption(caption); }

void PortPanelWidgets::SetStateColour(terminal::Rgb colour) {
    state_.setFontColour(terminal::QColorOf(colour));
}

void PortPanelWidgets::SetStateTip(const QString& tip) { state_.setToolTip(tip); }

void PortPanelWidgets::EnableOpenOrClose(bool portOpen) {
    // The two buttons are set to opposite states in one call, so an open port leaves only closing
    // available and a closed one only opening.
    open_.setEnabled(!portOpen);
    close_.setEnabled(portOpen);
}

void PortPanelWidgets::RunHandler(const std::function<void()>& handler) {
    // The widgets:: qualifier matters: without it the name would find this method, and the call
    // would recurse without end.
    widgets::RunHandler(handler);
}

SlotWidgets::SlotWidgets(widgets::EditBox& text, QPushButton& send, widgets::ComboBox& mode,
                         widgets::EditBox& interval, widgets::Timer& timer)
    : text_(text), send_(send), mode_(mode), interval_(interval), timer_(timer) {}

QString SlotWidgets::text() const { return text_.text(); }

// The position in the box's list, so what a number means rests on the order of the entries in the
// window layout.
int SlotWidgets::mode() const { return mode_.itemIndex(); }

std::int32_t SlotWidgets::interval() const { return widgets::StrToInt(interval_.text()); }

void SlotWidgets::SetTimerInterval(std::uint32_t ms) { timer_.setInterval(ms); }

void SlotWidgets::SetTimerRunning(bool running) { timer_.setEnabled(running); }

void SlotWidgets::DisableIntervalBox() { interval_.setEnabled(false); }

void SlotWidgets::EnableSendButton(bool enabled) { send_.setEnabled(enabled); }

void SlotWidgets::EnableModeBox(bool enabled) { mode_.setEnabled(enabled); }

// The mode's numeric value is used as the position in the list, so the values of
// terminal::SendMode have to follow the order of the box's entries.
void SlotWidgets::SetMode(terminal::SendMode mode) { mode_.setItemIndex(mode); }

CounterLabelWidget::CounterLabelWidget(widgets::Label& label) : label_(label) {
    label_.setPaintsParentBeneath();
}

void CounterLabelWidget::SetCaption(const QString& caption) { label_.setCaption(caption); }

void CounterLabelWidget::SetToolTip(const QString& tip) { label_.setToolTip(tip); }

bool TimerTicker::isTicking() const { return timer_.isTicking(); }

std::chrono::milliseconds TimerTicker::period() const {
    return std::chrono::milliseconds(timer_.interval());
}

bool TimerTicker::asleep() const { return timer_.asleep(); }

void TimerTicker::Sleep() { timer_.Sleep(); }

void TimerTicker::WakeNow() { timer_.WakeNow(); }

TerminalControls::TerminalControls(TForm1& form)
    : panel_(*form.ComboBox1, *form.ComboBox2, *form.ComboBox3, *form.Label6, *form.Button1,
             *form.Button7),
      log_(*form.Memo),
      receivedFrames_(*form.Label_rec_strs),
      receivedBytes_(*form.Label_rec_bytes),
      sends_(*form.Label_send_strs),
      sentBytes_(*form.Label_send_bytes),
      pollTicks_(*form.Timer1) {
    // Room for every row up front, so that adding a slot does not move those already built.
    slots_.reserve(SlotRows().size());
    for (const SlotRow& slot : SlotRows()) {
        // form.*slot.text reads the widget pointer that the row names in this form, and the outer
        // * dereferences it. The form's widgets must therefore exist before this constructor runs.
        slots_.emplace_back(*(form.*slot.text), *(form.*slot.send), *(form.*slot.mode),
                            *(form.*slot.interval), *(form.*slot.timer));
    }
}

terminal::SessionControls TerminalControls::session() {
    terminal::SlotControlSet sendSlots{};
    // Entry i stands for row i of SlotRows. The loop counts by the set's size, so slots_ must hold
    // at least that many elements; the constructor adds one for each row.
    for (std::size_t i = 0; i < sendSlots.size(); ++i) sendSlots[i] = &slots_[i];
    return {
        .panel = &panel_,
        .sendSlots = sendSlots,
        .log = &log_,
        .receivedFrames = &receivedFrames_,
        .receivedBytes = &receivedBytes_,
        .sends = &sends_,
        .sentBytes = &sentBytes_,
        .pollTicks = &pollTicks_,
    };
}

}  // namespace app
