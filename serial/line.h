#pragma once

// A line that carries the terminal's bytes, whatever stands behind it: a local serial port (POSIX
// or Win32), or a line of another kind that is no file descriptor at all. Everything above
// serial/ reaches a line through SerialPort, which holds one Line chosen by the port's name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "serial/open_failure.h"

namespace serial {

struct NamedLine;

// What a line is opened with: the name as the port box shows it, the rate and the byte size.
struct LineSettings {
    std::string name;
    std::int32_t baudRate = 0;
    std::uint8_t byteSize = 0;

    bool operator==(const LineSettings&) const = default;
};

// The clock of arrivals: each wake of a line's reader carries the time it was seen.
using ArrivalClock = std::chrono::steady_clock;

// The modem control lines that the program drives.
enum class ModemLine { Dtr, Rts };

// The modem lines as the line last knew them: the two it drives and the four it reads.
struct ModemLines {
    bool dtr = false;
    bool rts = false;
    bool cts = false;
    bool dsr = false;
    bool ri = false;
    bool dcd = false;

    bool operator==(const ModemLines&) const = default;
};

// What became of a request to drive a modem line or the break.
struct LineAnswer {
    enum class Outcome {
        Done,         // the line is set so
        Unconfirmed,  // asked of the far end, which has not said it took it (yet)
        Refused,      // nothing changed
    };
    Outcome outcome = Outcome::Done;
    // Why it was refused, or what is not known, in words the user reads; empty when done.
    std::string reason;

    bool refused() const { return outcome == Outcome::Refused; }
    static LineAnswer Refusal(std::string why) { return {Outcome::Refused, std::move(why)}; }
};

// How an open stands.
enum class OpenState {
    Opened,
    Failed,   // LastOpenFailure says why; nothing is held
    Pending,  // the open goes on off the caller's thread; FinishOpen ends it
};

// What a reader's wait on the line ended with, and when it was seen.
struct LineWake {
    enum class Event {
        Data,      // bytes are queued
        HungUp,    // the far end or the device has gone; stays so until the close
        Stopped,   // StopWaiting was called
        TimedOut,  // the wait's time was up with nothing queued
    };
    Event event = Event::Stopped;
    ArrivalClock::time_point at{};
    // The line was empty when the wait began, so `at` is when its bytes came (within the
    // wake-up's latency). Otherwise they were queued already and came at some time before.
    bool waited = false;
};

// One kind of line, as an open line of it. Threads: Read, QueuedCount, WaitForData and
// DeviceLost may be called from a reader's thread while the owner's thread does the rest, as
// long as no two threads read at once (the caller holds one lock around its reads); StopWaiting
// from any thread. Everything else, and the open and the close, on the owner's thread.
class Line {
  public:
    Line() = default;
    virtual ~Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Starts to open the line; fails for a line that is open. Without `ready`, the open ends
    // before this returns (Opened or Failed). With it, a kind whose open takes long (a network
    // line connects) may answer Pending and call `ready` once, from a thread of its own, when
    // the open has ended either way; the owner then calls FinishOpen on its own thread. A local
    // serial line never answers Pending.
    virtual OpenState BeginOpen(const LineSettings& settings, std::function<void()> ready) = 0;
    // Ends a pending open: Opened or Failed. Pending while `ready` has not been called.
    virtual OpenState FinishOpen() = 0;
    // Why the last open failed; cause None after a success.
    virtual const OpenFailure& LastOpenFailure() const = 0;
    // Puts back what the open changed and lets the line go; calls off a pending open. No
    // reader may wait on the line any more.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // The bytes queued to be read now.
    virtual std::uint32_t QueuedCount() = 0;
    // Reads what is queued into the start of `into`, again and again until nothing is queued
    // or `into` is full; returns the number of bytes read. Never waits for more.
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
    // Waits until bytes are queued, the line hangs up, StopWaiting is called (also when that
    // came before the wait began: a stop is kept until a wait returns Stopped), or `until` has
    // passed; time_point::max() waits for as long as it takes.
    virtual LineWake WaitForData(ArrivalClock::time_point until) = 0;
    virtual void StopWaiting() = 0;

    // Writes bytes, waiting at most kWriteWaitMs in all; returns the number of bytes the line
    // accepted. Once a write has run out of time, later writes take what the line accepts
    // without waiting, until its output moves again.
    virtual std::uint32_t Write(std::span<const std::uint8_t> bytes) = 0;
    // A write ran out of time and the output has not moved since it was last looked at.
    virtual bool WriteStalled() const = 0;
    // Whether the line takes count more bytes without them piling up in its output queue.
    virtual bool TakesMore(std::size_t count) const = 0;

    // Set once a read, write or queue query finds the line gone; cleared by the next open.
    virtual bool DeviceLost() const = 0;
    // The open line's real settings, e.g. "115200 8N1, RTS/CTS off"; empty when closed.
    virtual std::string Description() const = 0;
    // Whether the open line is the local line named (a probe then finds it in use by us).
    virtual bool Holds(const NamedLine& named) const = 0;

    // Nothing, and why, for a line without modem lines. With the lines, `reason` may carry a
    // note on them for the user (what a far end has not confirmed yet).
    virtual std::optional<ModemLines> ReadModemLines(std::string& reason) = 0;
    virtual LineAnswer SetModemLine(ModemLine line, bool on) = 0;
    // Holds the line at space (the break condition) until it is set off again.
    virtual LineAnswer SetBreak(bool on) = 0;
    // Why this kind of line can never send a break; nothing when it may.
    virtual std::optional<std::string> BreakUnavailable() const { return std::nullopt; }

    static constexpr int kWriteWaitMs = 1000;
};

// The kind of line a port name selects, closed: a local serial line unless the name is one of
// another kind (each kind has a row in line_kinds.cpp).
std::unique_ptr<Line> MakeLine(std::string_view name);

// Why a modem-line request is refused while no line is open, and on a line without modem lines.
inline constexpr char kNotOpenReason[] = "串口未打开";
inline constexpr char kNoModemLinesReason[] =
    "这个设备没有调制解调器控制线（例如伪终端），不能读写 DTR 和 RTS";

}  // namespace serial
