#include "terminal/send_slots.h"

#include "hex/gbk.h"
#include "hex/hex_codec.h"
#include "widgets/integer_text.h"

namespace terminal {

SendSlots::SendSlots(const SlotControlSet& sendSlots, serial::SerialPort& port, TrafficLog& log,
                     TrafficCounters& counters, PortPanel& panel)
    : slots_(sendSlots), port_(port), log_(log), counters_(counters), panel_(panel) {}

void SendSlots::SlotSend(int n) {
    ButtonSend(n);
    // A send is a use of the log: its record shows at once, with everything before it.
    log_.CommitPending();
}

void SendSlots::SlotTimedSend(int n) {
    Send(n, RecordColour::None, true);
    log_.CommitPending();
}

void SendSlots::SendReplies() {
    // Replies go with the frame they answer, at the log's own pace.
    for (int n = 1; n <= kSlotCount; ++n) {
        if (slot(n).mode->itemIndex() == Reply) ButtonSend(n);
    }
}

void SendSlots::ButtonSend(int n) {
    const bool buttonOfLowerSlots = n >= 3;
    Send(n, buttonOfLowerSlots ? RecordColour::Blue : RecordColour::None, n == 1);
}

void SendSlots::Send(int n, RecordColour colour, bool scroll) {
    serial::TransferBuffer& buffer = port_.Buffer();
    const std::string text = hex::Utf8ToGbk(slot(n).text->text().toStdString());
    SendBuffer(hex::ParseHexText(text, buffer), colour, scroll);
}

std::uint32_t SendSlots::SendBuffer(std::uint32_t count, RecordColour colour, bool scroll) {
    serial::TransferBuffer& buffer = port_.Buffer();
    // What is counted and logged is what the port took, so the log never shows bytes that
    // did not go out.
    const std::uint32_t written = count ? port_.WritePort(buffer, count) : 0;
    counters_.CountSent(written);
    log_.WriteTrafficRecord(SendPrefix(), std::span(buffer.data(), written), colour, scroll);
    if (!panel_.CloseIfDeviceLost() && written < count) {
        panel_.ShowSendFailed();
    }
    return written;
}

void SendSlots::ModeChanged(int n) {
    const int mode = slot(n).mode->itemIndex();
    switch (mode) {
        case Manual:
            slot(n).timer->setEnabled(false);
            if (n == 1) slot(n).interval->setEnabled(false);
            break;
        case Timed:
            StartTimedSending(n);
            break;
        case Reply:
            // Slot 1 keeps its timer running in reply mode; the other slots stop theirs.
            if (n == 1) {
                slot(n).interval->setEnabled(false);
            } else {
                slot(n).timer->setEnabled(false);
            }
            break;
        default:
            break;
    }
}

void SendSlots::IntervalChanged(int n) {
    if (slot(n).mode->itemIndex() == Timed) SetIntervalFromText(n);
}

void SendSlots::StartTimedSending(int n) {
    SetIntervalFromText(n);
    slot(n).timer->setEnabled(true);
}

void SendSlots::SetIntervalFromText(int n) {
    const std::int32_t interval = widgets::StrToInt(slot(n).interval->text());
    slot(n).timer->setInterval(static_cast<std::uint32_t>(interval));
}

}  // namespace terminal
