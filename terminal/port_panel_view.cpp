#include "terminal/port_panel_view.h"

#include "terminal/colours.h"

namespace terminal {

PortPanelView OpenedView() {
    return {.stateCaption = QStringLiteral("串口已打开"), .stateColour = kGreen, .portOpen = true};
}

PortPanelView OpenFailedView() {
    return {.stateCaption = QStringLiteral("打开失败"), .stateColour = kRed};
}

PortPanelView ClosedView(bool deviceLost) {
    if (deviceLost) {
        return {
            .stateCaption = QStringLiteral("串口已断开"), .stateColour = kRed, .portOpen = false};
    }
    return {.stateCaption = QStringLiteral("串口已关闭"), .portOpen = false};
}

PortPanelView SendFailedView() {
    return {.stateCaption = QStringLiteral("发送失败"), .stateColour = kRed};
}

}  // namespace terminal
