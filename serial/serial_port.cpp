// The port the terminal holds, over the line its name selects; the same on every platform.
#include "serial/serial_port.h"

#include <algorithm>
#include <cerrno>

#include "serial/local_line.h"

namespace serial {
SerialPort::SerialPort() = default;

// Goes through ClosePort so that the open-state hook still hears of the close before the line is
// destroyed.
SerialPort::~SerialPort() { ClosePort(); }

ProbeResult SerialPort::ProbePort(unsigned n) const { return ProbeName("COM" + std::to_string(n)); }

ProbeResult SerialPort::ProbeName(std::string_view name) const {
    return ProbeNameWithReason(name).result;
}

ProbeReport SerialPort::ProbeNameWithReason(std::string_view name) const {
    return ProbeLocalName(name, line_.get());
}

ProbeReport SerialPort::ProbeLine(const NamedLine& named) const {
    return ProbeLocalLine(named, line_.get());
}

bool SerialPort::Holds(const NamedLine& named) const { return line_ && line_->Holds(named); }

bool SerialPort::OpenPort(std::string_view name, std::int32_t baudRate, std::uint8_t byteSize) {
    return BeginOpen({std::string(name), baudRate, byteSize}, nullptr) == OpenState::Opened;
}

OpenState SerialPort::BeginOpen(const LineSettings& settings, std::function<void()> ready) {
    openFailure_ = {};
    // An open still under way refuses a second one too, since line_ would otherwise be replaced
    // beneath it.
    if (IsOpen() || opening_) {
        openFailure_ = OwnPortHeld();
        return OpenState::Failed;
    }
    // Checked before line_ is replaced, so refused settings leave the last closed line and its
    // DeviceLost answer in place.
    if (!ValidLineSettings(settings.baudRate, settings.byteSize)) {
        openFailure_ = {OpenFailureCause::SettingsRefused, EINVAL};
        return OpenState::Failed;
    }
    // Must be read before line_ is replaced, because DeviceLost asks the old line; if this open
    // fails and drops the new line, the earlier answer survives here.
    lostBefore_ = DeviceLost();
    line_ = MakeLine(settings.name);
    opening_ = true;
    const OpenState state = line_->BeginOpen(settings, std::move(ready));
    // An open that ends at once also passes through FinishOpen, which alone records the failure,
    // clears opening_ and calls the hook.
    return state == OpenState::Pending ? state : FinishOpen();
}

OpenState SerialPort::FinishOpen() {
    // With no open under way this only reports the present state, so a repeated call does not run
    // the hook again.
    if (!opening_) return IsOpen() ? OpenState::Opened : OpenState::Failed;
    const OpenState state = line_->FinishOpen();
    if (state == OpenState::Pending) return state;
    opening_ = false;
    if (state == OpenState::Failed) {
        // Taken over before the reset destroys the line that was asked for it.
        openFailure_ = line_->LastOpenFailure();
        line_.reset();
    } else {
        lostBefore_ = false;
    }
    // Runs last, with opening_ already cleared, so the hook finds the open finished.
    if (state == OpenState::Opened && openStateHook_) {
        openStateHook_(true);
    }
    return state;
}

const OpenFailure& SerialPort::LastOpenFailure() const { return openFailure_; }

// The closed line stays, to tell DeviceLost until the next open.
void SerialPort::ClosePort() {
    if (!line_) return;
    if (line_->IsOpen() && openStateHook_) openStateHook_(false);
    line_->Close();
    // Close is also called on a line whose open is pending; with the flag cleared, a late
    // FinishOpen does not ask that line again.
    opening_ = false;
}

std::uint32_t SerialPort::InputQueueCount() { return IsOpen() ? line_->QueuedCount() : 0; }

std::size_t SerialPort::ReadPort(std::span<std::uint8_t> into) {
    return IsOpen() ? line_->Read(into) : 0;
}

std::uint32_t SerialPort::WritePort(const TransferBuffer& buffer, std::uint32_t count) {
    if (!IsOpen()) return 0;
    // The count is clamped because first() must not go past the array: 70000 becomes 60000, the
    // buffer's size.
    return line_->Write(std::span(buffer).first(std::min<std::size_t>(count, buffer.size())));
}

bool SerialPort::IsOpen() const { return line_ && line_->IsOpen(); }

// Does not require an open port: a closed line still answers, and lostBefore_ counts only while
// there is no line.
bool SerialPort::DeviceLost() const { return line_ ? line_->DeviceLost() : lostBefore_; }

bool SerialPort::WriteStalled() const { return IsOpen() && line_->WriteStalled(); }

std::string SerialPort::LineDescription() const { return IsOpen() ? line_->Description() : ""; }

bool SerialPort::TakesMore(std::size_t count) const { return IsOpen() && line_->TakesMore(count); }

std::optional<ModemLines> SerialPort::ReadModemLines(std::string& reason) {
    if (!IsOpen()) {
        reason = kNotOpenReason;
        return std::nullopt;
    }
    return line_->ReadModemLines(reason);
}

LineAnswer SerialPort::SetModemLine(ModemLine line, bool on) {
    if (!IsOpen()) return LineAnswer::Refusal(kNotOpenReason);
    return line_->SetModemLine(line, on);
}

LineAnswer SerialPort::SetBreak(bool on) {
    if (!IsOpen()) return LineAnswer::Refusal(kNotOpenReason);
    return line_->SetBreak(on);
}

std::optional<std::string> SerialPort::BreakUnavailable() const {
    return IsOpen() ? line_->BreakUnavailable() : std::nullopt;
}

TransferBuffer& SerialPort::Buffer() { return buffer_; }

std::unique_ptr<LineReader> SerialPort::WatchLine(std::mutex& lock, LineReader::Drain drain) {
    if (!IsOpen()) return nullptr;
    return std::make_unique<LineReader>(*line_, lock, std::move(drain));
}

// Replaces any earlier hook without calling the new one, even if a port is already open; an empty
// function turns the calls off.
void SerialPort::SetOpenStateHook(std::function<void(bool open)> hook) {
    openStateHook_ = std::move(hook);
}

}  // namespace serial
