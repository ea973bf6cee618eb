/*
 * Builds the set of changes each port event makes to the panel; a field left out stays empty, and
 * PortPanel::Show then leaves that control as it was.
 */
#include "terminal/port_panel_view.h"

namespace terminal {

PortPanelView OpenedView() {
    return {.stateCaption = "串口已打开", .stateColour = kGreen, .portOpen = true};
}

PortPanelView OpenFailedView() { return {.stateCaption = "打开失败", .stateColour = kRed}; }

PortPanelView ClosedView(bool deviceLost) {
    if (deviceLost) {
        return {.stateCaption = "串口已断开", .stateColour = kRed, .portOpen = false};
    }
    return {.stateCaption = "串口已关闭", .portOpen = false};
}

PortPanelView SendFailedView() { return {.stateCaption = "发送失败", .stateColour = kRed}; }

}  // namespace terminal
