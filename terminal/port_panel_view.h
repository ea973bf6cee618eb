#pragma once

#include <optional>
#include <string>

#include "terminal/colours.h"

namespace terminal {

// What the port panel shows after one of its events; what is not set stays as it is.
struct PortPanelView {
    std::optional<std::string> stateCaption = std::nullopt;
    std::optional<Rgb> stateColour = std::nullopt;
    // Open: the open button off, the close button on, the slots' send buttons and mode boxes
    // on. Closed: the reverse, every mode back to manual and every slot timer stopped.
    std::optional<bool> portOpen = std::nullopt;

    bool operator==(const PortPanelView&) const = default;
};

// "串口已打开" in green.
PortPanelView OpenedView();
// "打开失败" in red; nothing else changes.
PortPanelView OpenFailedView();
// "串口已关闭" in whatever colour the state had; a lost device "串口已断开" in red.
PortPanelView ClosedView(bool deviceLost);
// "发送失败" in red; the port stays open.
PortPanelView SendFailedView();

}  // namespace terminal
