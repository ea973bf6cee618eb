/*
 * Drives opening and closing the port from the panel's controls and shows the outcome there. Both
 * open calls go through StartOpen, which ends at once in Opened or a failure, or leaves pending_
 * set until the port's ready call is queued back to FinishPendingOpen. Closing by button and by
 * device loss share CloseAs. Event hooks run last, after the port, lastOpen_ and the controls have
 * their new state.
 */
#include "terminal/port_panel.h"

#include <QTime>
#include <iostream>

#include "terminal/open_failure_text.h"
#include "terminal/port_name_text.h"

namespace terminal {

PortPanel::PortPanel(PortPanelControls& controls, const SlotControlSet& sendSlots,
                     serial::SerialPort& port)
    : controls_(controls), sendSlots_(sendSlots), port_(port), portList_(controls, port) {}

PortPanel::~PortPanel() {
    // The ready call captures this, so a connecting open must not outlive the panel. An open port
    // is left alone, as the panel only refers to it.
    if (pending_) port_.ClosePort();
}

void PortPanel::Open() {
    const std::int32_t baudRate = controls_.baudRate();
    const auto byteSize = static_cast<std::uint8_t>(controls_.dataBits());
    const OpenSettings settings{PortNameBytes(controls_.portText()), baudRate, byteSize};
    // False also means connecting, or refused because another open is; pending_ tells these from a
    // failure.
    if (!StartOpen(settings, true) && !pending_) {
        Show(OpenFailedView());
        ShowWhyOpenFailed(controls_.portText(), baudRate, byteSize);
    }
}

bool PortPanel::OpenWith(const OpenSettings& settings) { return StartOpen(settings, false); }

bool PortPanel::StartOpen(const OpenSettings& settings, bool showFailure) {
    if (pending_) return false;
    const serial::OpenState state =
        port_.BeginOpen({settings.name, settings.baudRate, settings.byteSize}, [this] {
            // Queuing also guarantees that pending_ is set below before FinishPendingOpen can run.
            // Once openEnded_ is destroyed, Qt drops calls still queued to it.
            QMetaObject::invokeMethod(
                &openEnded_, [this] { controls_.RunHandler([this] { FinishPendingOpen(); }); },
                Qt::QueuedConnection);
        });
    if (state == serial::OpenState::Pending) {
        pending_ = PendingOpen{settings, showFailure};
        // Only the close button, which calls the open off, until it ends.
        controls_.EnableOpenOrClose(true);
        if (showFailure) {
            controls_.SetStateTip(QStringLiteral("正在连接 %1（最多 5 秒）")
                                      .arg(QString::fromStdString(settings.name)));
        }
        return false;
    }
    if (state == serial::OpenState::Failed) return false;
    Opened(settings);
    return true;
}

void PortPanel::FinishPendingOpen() {
    if (!pending_) return;  // closed meanwhile
    const serial::OpenState state = port_.FinishOpen();
    // A call left over from an open called off earlier can arrive while a newer one connects; that
    // one stays pending.
    if (state == serial::OpenState::Pending) return;
    const PendingOpen ended = *pending_;
    // Cleared before the hooks run, since StartOpen refuses any open while this is set.
    pending_.reset();
    if (state == serial::OpenState::Opened) {
        Opened(ended.settings);
        return;
    }
    // OpenFailedView leaves the buttons alone, so the close button enabled for connecting is
    // turned back here.
    controls_.EnableOpenOrClose(false);
    if (!ended.showFailure) return;
    Show(OpenFailedView());
    // The name comes from the settings because the port box may have changed while connecting.
    ShowWhyOpenFailed(QString::fromStdString(ended.settings.name), ended.settings.baudRate,
                      ended.settings.byteSize);
}

void PortPanel::Opened(const OpenSettings& settings) {
    lastOpen_ = settings;
    port_.InputQueueCount();
    Show(OpenedView());
    // What the line really runs at: parity and stop bits stay as the device had them.
    controls_.SetStateTip(QString::fromStdString(port_.LineDescription()));
    Tell(PortEvent::Opened);
}

void PortPanel::Close() { CloseAs(PortEvent::Closed); }

void PortPanel::Tell(PortEvent event) const {
    for (const EventHook& hook : eventHooks_) hook(event);
}

void PortPanel::CloseAs(PortEvent event) {
    // Taken before ClosePort, so calling off an attempt on an unopened port tells no Closed event.
    const bool wasOpen = port_.IsOpen();
    pending_.reset();
    port_.ClosePort();
    // Cleared before Tell: on a loss, Reconnect's hook may set its own tip, which a later clear
    // would wipe.
    controls_.SetStateTip(QString());
    Show(ClosedView(event == PortEvent::Lost));
    if (wasOpen) Tell(event);
}

void PortPanel::RebuildPortList() { portList_.Rebuild(); }

void PortPanel::RefreshPortList() { portList_.Refresh(); }

void PortPanel::ShowWhyOpenFailed(const QString& name, std::int32_t baudRate,
                                  std::uint8_t byteSize) {
    const std::string why =
        DescribeOpenFailure(name.toStdString(), port_.LastOpenFailure(), baudRate, byteSize);
    controls_.SetStateTip(QString::fromStdString(AsToolTip(why)));
    std::cerr << "comdebug: 打开失败：" << why << std::endl;
}

bool PortPanel::CloseIfDeviceLost() {
    // True tells SendSlots::SendBuffer that the loss is already shown, so it doesn't replace it
    // with a send failure.
    if (!port_.IsOpen() || !port_.DeviceLost()) return false;
    CloseAs(PortEvent::Lost);
    return true;
}

QString PortPanel::shownPort() const { return controls_.portText(); }

QString PortPanel::shownBaudRate() const { return controls_.baudRateText(); }

void PortPanel::ShowStateTip(const QString& tip) { controls_.SetStateTip(tip); }

void PortPanel::ShowBreakSent(int ms) {
    ShowStateTip(QStringLiteral("%1\n%2 发送中断 %3 毫秒")
                     .arg(QString::fromStdString(port_.LineDescription()),
                          QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
                     .arg(ms));
    Tell(PortEvent::BreakSent);
}

void PortPanel::ShowSendFailed() { Show(SendFailedView()); }

void PortPanel::Show(const PortPanelView& view) {
    if (view.stateColour) controls_.SetStateColour(*view.stateColour);
    if (view.stateCaption) controls_.SetStateCaption(QString::fromStdString(*view.stateCaption));
    // Failure views stop here, so a failed send leaves slot modes and timers running.
    if (!view.portOpen) return;
    const bool open = *view.portOpen;
    controls_.EnableOpenOrClose(open);
    for (SlotControls* slot : sendSlots_) slot->EnableSendButton(open);
    for (SlotControls* slot : sendSlots_) slot->EnableModeBox(open);
    if (open) return;
    for (SlotControls* slot : sendSlots_) slot->SetMode(Manual);
    for (SlotControls* slot : sendSlots_) slot->SetTimerRunning(false);
}

}  // namespace terminal
