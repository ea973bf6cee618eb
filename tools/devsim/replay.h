#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devsim/device.h"
#include "tools/devsim/options.h"

namespace devsim {

// One record of a comdebug log file ("2026-12-22 09:10:11.123 接收：  01 02 0A"): what the
// device sent ("接收：", received by the terminal) or what the terminal sent ("发送："), and
// when, in milliseconds of the log's local time.
struct ReplayRecord {
    enum class From { Device, Terminal };
    From from = From::Device;
    Bytes bytes;
    std::int64_t atMs = 0;
    int line = 0;
};

struct ParsedReplay {
    std::vector<ReplayRecord> records;
    // When the port was opened before the first record, if the log says.
    std::optional<std::int64_t> openedAtMs;
    // The log's last stamp (the port's close or loss, say): the replay lasts until then.
    std::optional<std::int64_t> endedAtMs;
    std::string error;  // "line 3: ..." for a line that looks like a record and is not one
};

// Takes the records, the first open of the port and the last stamp; other lines are passed
// over.
ParsedReplay ParseReplay(std::string_view text);

// Watches the simulated port for the program on the other end opening it. Made before the
// port is announced, so that no open is missed.
class PeerOpenWatch {
  public:
    explicit PeerOpenWatch(const std::string& slavePath);
    ~PeerOpenWatch();
    PeerOpenWatch(const PeerOpenWatch&) = delete;
    PeerOpenWatch& operator=(const PeerOpenWatch&) = delete;

    // Waits until a peer has held the port open for a moment (a probe that opens and closes at
    // once does not count) and gives the time it opened it; nothing when devsim has to end
    // first.
    std::optional<Clock::time_point> WaitForPeer(Device& device);

  private:
    int inotify_ = -1;
};

// Plays the records: the device's with the gaps between their stamps, so that frames split as
// they did; with answer, each of the terminal's is waited for before going on. Returns the
// exit code.
int RunReplay(const ParsedReplay& replay, bool answer, PeerOpenWatch& peer, Device& device,
              std::FILE* err);

}  // namespace devsim
