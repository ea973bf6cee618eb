#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "terminal/port_list.h"
#include "terminal/port_panel_view.h"
#include "terminal/slot_controls.h"

namespace terminal {

// The port panel's controls as it uses them: the port box with its list, the rate and
// byte-size boxes, the state text and the open and close buttons.
class PortPanelControls : public PortListBox {
  public:
    virtual QString portText() const = 0;
    virtual QString baudRateText() const = 0;
    // The rate and byte-size boxes' texts as numbers; each raises the conversion error when
    // its text is none.
    virtual std::int32_t baudRate() const = 0;
    virtual std::int32_t dataBits() const = 0;

    virtual void SetStateCaption(const QString& caption) = 0;
    virtual void SetStateColour(Rgb colour) = 0;
    virtual void SetStateTip(const QString& tip) = 0;
    // The open button off and the close button on while a port is open or opening; the
    // reverse otherwise.
    virtual void EnableOpenOrClose(bool portOpen) = 0;

    // Runs an event of the panel's own (a connecting open that ended) as the window runs its
    // handlers: what it raises is shown.
    virtual void RunHandler(const std::function<void()>& handler) = 0;

  protected:
    ~PortPanelControls() = default;
};

// BreakSent: the line was held in the break state (ShowBreakSent).
enum class PortEvent { Opened, Closed, Lost, BreakSent };

// What a port was opened with.
struct OpenSettings {
    std::string name;
    std::int32_t baudRate = 0;
    std::uint8_t byteSize = 0;
};

// The port box, the open and close buttons and the state text.
class PortPanel {
  public:
    PortPanel(PortPanelControls& controls, const SlotControlSet& sendSlots,
              serial::SerialPort& port);

    PortPanel(const PortPanel&) = delete;
    PortPanel& operator=(const PortPanel&) = delete;
    // Calls off an open that is still connecting.
    ~PortPanel();

    // The open button. A line whose open takes long (a network line connects) opens off the
    // window thread: the window goes on meanwhile, and the open ends in a later event.
    void Open();
    void Close();  // the close button; it also calls off an open that is connecting
    // Opens as the open button does, with these settings instead of the boxes'; on failure
    // nothing changes, the state text included. False when the open failed at once or another
    // is still connecting; a connecting open tells its success by the Opened event.
    bool OpenWith(const OpenSettings& settings);
    // An open is connecting.
    bool opening() const { return pending_.has_value(); }
    // The settings of the last successful open.
    const std::optional<OpenSettings>& lastOpen() const { return lastOpen_; }
    // Probes every port afresh.
    void RebuildPortList();
    // For the port box's list about to open: probes only the ports new to it.
    void RefreshPortList();

    // When the device went away under the open port: closes as the close button does, says so,
    // and returns true.
    bool CloseIfDeviceLost();
    // A send that the port did not take whole.
    void ShowSendFailed();
    // The port and the rate as their boxes show them.
    QString shownPort() const;
    QString shownBaudRate() const;
    // What the open line runs at and, for a network line, whom it reached.
    QString lineDescription() const { return QString::fromStdString(port_.LineDescription()); }
    // A word on what the state text means now, as its tooltip.
    void ShowStateTip(const QString& tip);
    // The open line was held in the break state for ms: said in the state's tooltip, and
    // told to the event hooks.
    void ShowBreakSent(int ms);

    // Called after each successful open, each close, each loss of the device and each break.
    using EventHook = std::function<void(PortEvent)>;
    void AddEventHook(EventHook hook) { eventHooks_.push_back(std::move(hook)); }

  private:
    // What a connecting open ends with, and whether its failure is shown.
    struct PendingOpen {
        OpenSettings settings;
        bool showFailure = false;
    };

    bool StartOpen(const OpenSettings& settings, bool showFailure);
    void FinishPendingOpen();
    void Opened(const OpenSettings& settings);
    void Show(const PortPanelView& view);
    // The state label's tip and a line on standard error say why the open failed.
    void ShowWhyOpenFailed(const QString& name, std::int32_t baudRate, std::uint8_t byteSize);

    PortPanelControls& controls_;
    SlotControlSet sendSlots_;
    void CloseAs(PortEvent event);
    void Tell(PortEvent event) const;

    serial::SerialPort& port_;
    PortList portList_;
    std::optional<OpenSettings> lastOpen_;
    std::vector<EventHook> eventHooks_;
    std::optional<PendingOpen> pending_;
    // The line's ready call comes from another thread; the open ends on this object's.
    QObject openEnded_;
};

}  // namespace terminal
