#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// One serial line at most, opened raw and marked as held (lock file, flock, exclusive mode) so
// that other programs see it taken. Every failure is told by the result; nothing is thrown.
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

    // Fails while a port is open, for a name that names no free terminal line, and for a rate
    // or byte size the device refuses; a failed open leaves nothing open and no mark behind.
    bool OpenPort(std::string_view name, std::int32_t baudRate, std::uint8_t byteSize);
    // Why the last OpenPort failed; cause None after a success.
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

    TransferBuffer& Buffer();

#ifdef _WIN32
    // The event that is set when data arrive or the device goes away, for waiting on it;
    // nullptr while closed. Set until the next ReadPort.
    void* ReadEvent() const;
    // No descriptor on Windows: the line-control calls that take one fail.
    int Descriptor() const { return -1; }
#else
    // The open line's descriptor, for waiting on it; -1 while closed.
    int Descriptor() const { return fd_; }
#endif
    // Whether the line takes count more bytes without them piling up in the driver's output
    // queue.
    bool TakesMore(std::size_t count) const;
    // Called with true right after a successful open and with false right before the close
    // gives the descriptor back, so that nothing waits on a closed descriptor.
    void SetOpenStateHook(std::function<void(bool open)> hook);

    static constexpr int kWriteWaitMs = 1000;

  private:
#ifdef _WIN32
    struct Win32Line;
    void NoteFailure(unsigned long error);
    // The bytes the device has queued behind the pending read's.
    std::uint32_t QueuedCount();
    std::uint32_t ReadQueued(std::uint8_t* into, std::uint32_t count);
    std::optional<unsigned long> OutputQueued() const;

    std::unique_ptr<Win32Line> line_;
    OpenFailure openFailure_;
    bool deviceLost_ = false;
    std::function<void(bool)> openStateHook_;
#else
    void NoteFailure(int error);
    void CheckHangUp();
    std::optional<std::uint32_t> OutputQueueCount() const;
    bool OutputMoved() const;

    int fd_ = -1;
    dev_t openDevice_ = 0;
    std::string lockFile_;
    std::optional<LineSnapshot> foundLine_;
    OpenFailure openFailure_;
    bool deviceLost_ = false;
    std::function<void(bool)> openStateHook_;
    // The output queue's count when a write last ran out of time; nothing while writes wait.
    std::optional<std::uint32_t> stalledQueue_;
#endif
    TransferBuffer buffer_{};
};

}  // namespace serial
