#include "tools/devsim/peer_watch.h"

#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace devsim {
namespace {

constexpr Milliseconds kPeerSettle{100};
constexpr Milliseconds kPeerPoll{10};

}  // namespace

PeerWatch::PeerWatch(const std::string& slavePath, int slave)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), slave_(slave) {
    if (inotify_ >= 0 && inotify_add_watch(inotify_, slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(inotify_);
        inotify_ = -1;
    }
}

PeerWatch::~PeerWatch() {
    if (inotify_ >= 0) ::close(inotify_);
}

void PeerWatch::Take() {
    if (inotify_ < 0) return;
    bool closed = false;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(inotify_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->mask & IN_OPEN) ++held_;
            if ((event->mask & IN_CLOSE) && held_ > 0) {
                --held_;
                closed = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (held_ == 0) {
        if (closed) ioctl(slave_, TIOCNXCL);
        heldSince_.reset();
    } else if (!heldSince_) {
        heldSince_ = Clock::now();
    }
}

std::optional<Clock::time_point> WaitForPeer(const PeerWatch& peers, Device& device) {
    // Without a watch nothing can be seen: play at once.
    if (peers.fd() < 0) return Clock::now();
    for (;;) {
        const std::optional<Clock::time_point> since = peers.heldSince();
        if (since && Clock::now() - *since >= kPeerSettle) return since;
        if (!device.Idle(Clock::now() + kPeerPoll)) return std::nullopt;
    }
}

}  // namespace devsim
