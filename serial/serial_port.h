#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "serial/line.h"
#include "serial/line_reader.h"
#include "serial/line_settings.h"
#include "serial/open_failure.h"
#include "serial/port_scan.h"

namespace serial {

enum class ProbeResult : std::uint8_t { PortFree = 0, PortAbsent = 1, PortInUse = 2 };

// A probe's result, and for a port that is absent or in use, why.
struct ProbeReport {
    ProbeResult result;
    OpenFailure reason;
};

inline constexpr std::size_t kTransferBufferSize = 60000;
using TransferBuffer = std::array<std::uint8_t, kTransferBufferSize>;

// One line at most, of the kind its name selects (a local serial line is opened raw and marked
// as held: lock file, flock, exclusive mode, so that other programs see it taken). Every failure
// is told by the result; nothing is thrown.
class SerialPort {
  public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Probes "COM<n>".
    ProbeResult ProbePort(unsigned n) const;
    // Probes a COM name or a device path. Leaves the line settings and the open port alone.
    ProbeResult ProbeName(std::string_view name) const;
    ProbeReport ProbeNameWithReason(std::string_view name) const;
    // Probes a line found by a PortScan; this program's own open line is in use unopened.
    ProbeReport ProbeLine(const NamedLine& named) const;
    // Whether the open port is that line.
    bool Holds(const NamedLine& named) const;

    // Fails while a port is open, for a name that names no free line, and for a rate or byte
    // size the device refuses; a failed open leaves nothing open and no mark behind. Ends
    // before it returns, whatever the kind of line.
    bool OpenPort(std::string_view name, std::int32_t baudRate, std::uint8_t byteSize);
    // Starts an open that a kind of line may finish later (Line::BeginOpen): `ready` is then
    // called from another thread, and FinishOpen ends the open on this one.
    OpenState BeginOpen(const LineSettings& settings, std::function<void()> ready);
    OpenState FinishOpen();
    // Why the last open failed; cause None after a success.
    const OpenFailure& LastOpenFailure() const;
    // Puts back the line settings the device had before the open, then lets the port go.
    void ClosePort();

    std::uint32_t InputQueueCount();
    // Reads what is queued into the start of `into`, again and again until nothing is queued
    // or `into` is full; returns the number of bytes read.
    std::size_t ReadPort(std::span<std::uint8_t> into);
    // Writes the first count bytes of buffer, waiting at most kWriteWaitMs in all; returns the
    // number of bytes the port accepted. Once a write has run out of time, later writes take
    // what the line accepts without waiting, until its output queue moves or drains.
    std::uint32_t WritePort(const TransferBuffer& buffer, std::uint32_t count);

    bool IsOpen() const;
    // Set once a read, write or queue query finds the device gone; the port stays open until
    // ClosePort. Cleared by the next successful OpenPort.
    bool DeviceLost() const;
    // A write ran out of time and the output queue has not moved since it was last looked at.
    bool WriteStalled() const;
    // The open line's real settings, e.g. "115200 8N1, RTS/CTS off"; empty when closed.
    std::string LineDescription() const;
    // Whether the line takes count more bytes without them piling up in the driver's output
    // queue.
    bool TakesMore(std::size_t count) const;

    // The modem lines of the open port; refused with kNotOpenReason while it is closed.
    std::optional<ModemLines> ReadModemLines(std::string& reason);
    LineAnswer SetModemLine(ModemLine line, bool on);
    LineAnswer SetBreak(bool on);
    // Why the open line can never send a break; nothing when it may or no line is open.
    std::optional<std::string> BreakUnavailable() const;

    TransferBuffer& Buffer();

    // A reader of the open line (see LineReader), for as long as the line stays open: it must
    // be gone before the close, which the open-state hook tells.
    std::unique_ptr<LineReader> WatchLine(std::mutex& lock, LineReader::Drain drain);
    // Called with true right after a successful open and with false right before the close
    // gives the line back, so that nothing waits on a closed line.
    void SetOpenStateHook(std::function<void(bool open)> hook);

    static constexpr int kWriteWaitMs = Line::kWriteWaitMs;

  private:
    // The open line, or the one being opened, or the one closed last.
    std::unique_ptr<Line> line_;
    bool opening_ = false;
    // What DeviceLost said before the open under way or failed last.
    bool lostBefore_ = false;
    // The failure of an open refused before any line was made.
    OpenFailure openFailure_;
    std::function<void(bool)> openStateHook_;
    TransferBuffer buffer_{};
};

}  // namespace serial
