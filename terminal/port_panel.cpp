#include "terminal/port_panel.h"

#include "terminal/colours.h"
#include "widgets/integer_text.h"

namespace terminal {

namespace {
constexpr unsigned kHighestListedPort = 29;
}

PortPanel::PortPanel(const PortPanelControls& controls, serial::SerialPort& port)
    : controls_(controls), port_(port) {}

void PortPanel::Open() {
    const std::int32_t baudRate = widgets::StrToInt(controls_.baudRate->text());
    const auto byteSize = static_cast<std::uint8_t>(widgets::StrToInt(controls_.dataBits->text()));
    const std::string name = controls_.port->text().toStdString();
    if (!port_.OpenPort(name, baudRate, byteSize)) {
        controls_.state->setFontColour(kRed);
        controls_.state->setCaption(QStringLiteral("打开失败"));
        return;
    }
    port_.InputQueueCount();
    controls_.state->setCaption(QStringLiteral("串口已打开"));
    controls_.state->setFontColour(kGreen);
    // What the line really runs at: parity and stop bits stay as the device had them.
    controls_.state->setToolTip(QString::fromStdString(port_.LineDescription()));
    controls_.open->setEnabled(false);
    controls_.close->setEnabled(true);
    for (const SlotControls& slot : controls_.sendSlots) slot.send->setEnabled(true);
    for (const SlotControls& slot : controls_.sendSlots) slot.mode->setEnabled(true);
}

void PortPanel::Close() {
    port_.ClosePort();
    controls_.state->setCaption(QStringLiteral("串口已关闭"));
    controls_.state->setToolTip(QString());
    controls_.open->setEnabled(true);
    controls_.close->setEnabled(false);
    for (const SlotControls& slot : controls_.sendSlots) slot.send->setEnabled(false);
    for (const SlotControls& slot : controls_.sendSlots) slot.mode->setEnabled(false);
    for (const SlotControls& slot : controls_.sendSlots) slot.mode->setItemIndex(Manual);
    for (const SlotControls& slot : controls_.sendSlots) slot.timer->setEnabled(false);
}

void PortPanel::RebuildPortList() {
    controls_.port->clearItems();
    for (unsigned n = 1; n <= kHighestListedPort; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        switch (port_.ProbePort(n)) {
            case serial::ProbeResult::PortFree:
                controls_.port->appendItem(name);
                break;
            case serial::ProbeResult::PortInUse:
                controls_.port->appendItem(name + QStringLiteral("(used)"));
                break;
            case serial::ProbeResult::PortAbsent:
                break;
        }
    }
}

bool PortPanel::CloseIfDeviceLost() {
    if (!port_.IsOpen() || !port_.DeviceLost()) return false;
    Close();
    controls_.state->setFontColour(kRed);
    controls_.state->setCaption(QStringLiteral("串口已断开"));
    return true;
}

void PortPanel::ShowSendFailed() {
    controls_.state->setFontColour(kRed);
    controls_.state->setCaption(QStringLiteral("发送失败"));
}

}  // namespace terminal
