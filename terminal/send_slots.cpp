#include "terminal/send_slots.h"

#include <algorithm>

#include "hex/gbk.h"
#include "hex/hex_codec.h"
#include "protocol/checksum.h"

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
    Send(n, TimerSendStyle());
    log_.CommitPending();
}

void SendSlots::SendReplies(std::span<const std::uint8_t> frame) {
    // Replies go with the frame they answer, at the log's own pace.
    for (int n = 1; n <= kSlotCount; ++n) {
        if (RepliesToFrames(slot(n).mode()) &&
            options_[static_cast<std::size_t>(n - 1)].match.Matches(frame)) {
            ButtonSend(n);
        }
    }
}

void SendSlots::ButtonSend(int n) { Send(n, ButtonSendStyle(n)); }

void SendSlots::Send(int n, SendStyle style) {
    serial::TransferBuffer& buffer = port_.Buffer();
    const std::string text = hex::Utf8ToGbk(slot(n).text().toStdString());
    std::uint32_t count = hex::ParseHexText(text, buffer);
    const std::optional<protocol::ChecksumOption>& checksum =
        options_[static_cast<std::size_t>(n - 1)].checksum;
    // A checksum goes after the slot's bytes; a slot without bytes sends nothing still.
    if (checksum && count > 0) {
        const std::vector<std::uint8_t> sum =
            protocol::ChecksumBytes(*checksum, std::span(buffer.data(), count));
        std::copy(sum.begin(), sum.end(), buffer.begin() + count);
        count += static_cast<std::uint32_t>(sum.size());
    }
    SendBuffer(count, style.colour, style.scroll);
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

void SendSlots::ModeChanged(int n) { Apply(n, ModeChange(n, slot(n).mode(), IntervalOf(n))); }

void SendSlots::IntervalChanged(int n) { Apply(n, IntervalChange(slot(n).mode(), IntervalOf(n))); }

IntervalReader SendSlots::IntervalOf(int n) const {
    return [&controls = slot(n)] { return controls.interval(); };
}

void SendSlots::Apply(int n, const SlotTimerChange& change) {
    if (change.interval) slot(n).SetTimerInterval(*change.interval);
    if (change.timerRunning) slot(n).SetTimerRunning(*change.timerRunning);
    if (change.disableIntervalBox) slot(n).DisableIntervalBox();
}

}  // namespace terminal
