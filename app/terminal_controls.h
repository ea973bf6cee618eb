/*
 * Declares adapters that put the terminal code's abstract controls on top of one window's widgets,
 * and the holder that owns them. The adapters declared here keep only references, so the widgets
 * stay the window's and have to outlive them. Calls run from the session through interface
 * pointers to the adapters and on to the widgets. The holder must therefore be made after the
 * widgets and before the session that uses it.
 */
#pragma once

#include <vector>

#include "app/log_view_box.h"
#include "terminal/port_panel.h"
#include "terminal/session.h"
#include "terminal/slot_controls.h"
#include "terminal/ticker.h"
#include "terminal/traffic_log.h"

class QPushButton;
class TForm1;
namespace widgets {
class ComboBox;
class EditBox;
class Label;
class Timer;
}  // namespace widgets

namespace app {

// The port panel's controls over the window's widgets.
class PortPanelWidgets final : public terminal::PortPanelControls {
  public:
    PortPanelWidgets(widgets::ComboBox& port, widgets::ComboBox& baudRate,
                     widgets::ComboBox& dataBits, widgets::Label& state, QPushButton& open,
                     QPushButton& close);

    void ClearList() override;
    void AddPort(const QString& name, const QString& tip) override;
    QString portText() const override;
    QString baudRateText() const override;
    std::int32_t baudRate() const override;
    std::int32_t dataBits() const override;
    void SetStateCaption(const QString& caption) override;
    void SetStateColour(terminal::Rgb colour) override;
    void SetStateTip(const QString& tip) override;
    void EnableOpenOrClose(bool portOpen) override;
    void RunHandler(const std::function<void()>& handler) override;

  private:
    // References, so each widget must exist when the adapter is made, and the adapter cannot be
    // pointed at another one later.
    widgets::ComboBox& port_;
    widgets::ComboBox& baudRate_;
    widgets::ComboBox& dataBits_;
    widgets::Label& state_;
    QPushButton& open_;
    QPushButton& close_;
};

// A send slot's controls over the window's widgets.
class SlotWidgets final : public terminal::SlotControls {
  public:
    SlotWidgets(widgets::EditBox& text, QPushButton& send, widgets::ComboBox& mode,
                widgets::EditBox& interval, widgets::Timer& timer);

    QString text() const override;
    // A plain int where SetMode takes a terminal::SendMode: it is the box's index, passed on
    // without a check against the enumeration.
    int mode() const override;
    std::int32_t interval() const override;
    void SetTimerInterval(std::uint32_t ms) override;
    void SetTimerRunning(bool running) override;
    // One way only: this class has no call that enables the box again, unlike the send button and
    // the mode box, which take a flag.
    void DisableIntervalBox() override;
    void EnableSendButton(bool enabled) override;
    void EnableModeBox(bool enabled) override;
    void SetMode(terminal::SendMode mode) override;

  private:
    widgets::EditBox& text_;
    QPushButton& send_;
    widgets::ComboBox& mode_;
    widgets::EditBox& interval_;
    widgets::Timer& timer_;
};

// A counter's label. It changes at every commit of the log, so it paints its group box
// beneath it from a copy.
class CounterLabelWidget final : public terminal::CounterLabel {
  public:
    explicit CounterLabelWidget(widgets::Label& label);

    void SetCaption(const QString& caption) override;
    void SetToolTip(const QString& tip) override;

  private:
    widgets::Label& label_;
};

// The poll timer as the receive poller's ticker.
class TimerTicker final : public terminal::Ticker {
  public:
    explicit TimerTicker(widgets::Timer& timer) : timer_(timer) {}

    bool isTicking() const override;
    // Reads the timer's interval as milliseconds on each call, so a changed interval shows here at
    // once.
    std::chrono::milliseconds period() const override;
    bool asleep() const override;
    void Sleep() override;
    void WakeNow() override;

  private:
    widgets::Timer& timer_;
};

// The session's controls over the widgets of one window; they outlive its session.
class TerminalControls {
  public:
    explicit TerminalControls(TForm1& form);
    // session() gives out addresses of the members, and those would still point into the first
    // object if a copy took its place.
    TerminalControls(const TerminalControls&) = delete;
    TerminalControls& operator=(const TerminalControls&) = delete;

    // The result points at this object's own members. Nothing is allocated for it, and the caller
    // must not delete the controls or use them after this object ends.
    terminal::SessionControls session();

  private:
    PortPanelWidgets panel_;
    // Filled in the constructor and not resized after it, since a reallocation would leave the
    // pointers from session() dangling.
    std::vector<SlotWidgets> slots_;
    LogViewBox log_;
    // The four counters share one class; only the label each is bound to in the constructor tells
    // them apart.
    CounterLabelWidget receivedFrames_;
    CounterLabelWidget receivedBytes_;
    CounterLabelWidget sends_;
    CounterLabelWidget sentBytes_;
    TimerTicker pollTicks_;
};

}  // namespace app
