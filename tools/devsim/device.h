#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "tools/devsim/options.h"

namespace devsim {

using Clock = std::chrono::steady_clock;

// SIGINT, SIGTERM and SIGHUP ask devsim to end; they are taken only while it waits, so every
// wait wakes up for them and the link is removed on the normal way out.
void InstallStopSignals();

class PeerWatch;

struct Frame {
    Bytes bytes;
    Clock::time_point firstByte;
};

// The device end of the line: gathers received bytes into frames (ended by the gap, or at
// kMaxFrameBytes), logs each frame, and writes without blocking on a peer that does not read.
// Every wait also takes the peers' opens and closes, when it is given a watch.
class Device {
  public:
    static constexpr std::size_t kMaxFrameBytes = 4096;

    struct Limits {
        std::optional<Clock::time_point> deadline;
        std::optional<std::uint64_t> frames;
    };

    // pace: the baud rate whose byte times sends keep to; none for as fast as the line takes.
    Device(int master, int slave, Milliseconds gap, Limits limits, std::FILE* log, PeerWatch* peers,
           std::optional<std::uint32_t> pace = std::nullopt);

    // The next received frame; nothing when devsim has to end first or `until` passes.
    std::optional<Frame> NextFrame(std::optional<Clock::time_point> until = std::nullopt);
    // Writes every byte; false when devsim has to end first.
    bool Send(std::span<const std::uint8_t> bytes);
    // Writes what the line takes at once and gives its count; never waits.
    std::size_t Offer(std::span<const std::uint8_t> bytes);
    // Keeps receiving until `until`; false when devsim has to end first.
    bool Idle(Clock::time_point until);
    // Gives the peer up to `most` to read what devsim sent, so that ending loses none of it.
    void Drain(Milliseconds most);
    // Throws away frames received so far (they are logged already).
    void DropFrames() { frames_.clear(); }

    // A signal came, the deadline passed or the line failed.
    bool Stopped() const;
    // Stopped, or the frame limit has been reached and every frame handed out.
    bool Finished() const;
    const std::string& failure() const { return failure_; }

  private:
    // One wait for input (or for room to write, when asked) until `until` or the end of the
    // frame being gathered.
    void Poll(std::optional<Clock::time_point> until, bool wantWrite);
    void EndFrame();
    // Writes bytes as the line takes them; false when devsim has to end first.
    bool Write(std::span<const std::uint8_t> bytes);

    int master_;
    int slave_;
    Milliseconds gap_;
    Limits limits_;
    std::FILE* log_;
    PeerWatch* peers_;
    std::optional<Clock::duration> byteTime_;
    Bytes gathering_;
    Clock::time_point firstByte_{};
    Clock::time_point lastByte_{};
    std::deque<Frame> frames_;
    std::uint64_t framesHandedOut_ = 0;
    std::string failure_;
};

}  // namespace devsim
