#pragma once

#include <optional>
#include <string>

#include "tools/devsim/device.h"

namespace devsim {

// Watches the programs on the other end open and close the simulated port. Made before the
// port is announced, so that no open is missed.
class PeerWatch {
  public:
    PeerWatch(std::string slavePath, int slave);
    ~PeerWatch();
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

    // Readable when opens or closes have come; -1 when the system cannot watch.
    int fd() const { return inotify_; }

    // Takes the opens and closes that have come and looks which processes hold the port now.
    // Once none but devsim does, its exclusive mode is cleared: a peer that was killed could
    // not clear it, and devsim's own descriptor keeps the line, and with it the mode, alive for
    // the next program.
    void Take();

    // Since when other processes have held the port open without a break; nothing while none
    // does. An open is seen a moment before its descriptor is, so shortly after one this looks
    // again.
    std::optional<Clock::time_point> HeldSince();

  private:
    void Look();

    int inotify_ = -1;
    std::string slavePath_;
    int slave_;
    std::optional<Clock::time_point> heldSince_;
    std::optional<Clock::time_point> lookAgainUntil_;
};

// Waits until a peer has held the port open for a moment (a probe that opens and closes at
// once does not count) and gives the time it opened it; nothing when devsim has to end first.
std::optional<Clock::time_point> WaitForPeer(PeerWatch& peers, Device& device);

}  // namespace devsim
