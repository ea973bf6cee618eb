/*
 * Tells when another program holds the pseudo-terminal open, by pairing inotify with a scan of
 * /proc. The events only say that something was opened or closed; who holds the path now is
 * decided by comparing the descriptor links of other processes with it. Take drains the events and
 * scans, HeldSince scans again for a while after an open, and both go through Look, which keeps
 * the start of the present hold. WaitForPeer polls HeldSince and calls Device::Idle between polls.
 */
#include "tools/devsim/peer_watch.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <utility>

namespace devsim {
namespace {

constexpr Milliseconds kPeerSettle{100};
constexpr Milliseconds kPeerPoll{10};
constexpr Milliseconds kLookAgain{100};

bool LinksTo(const std::string& link, const std::string& path) {
    char target[4096];
    // readlink adds no terminating zero, so the length is compared before the bytes. On failure n
    // is -1, which equals no size, and memcmp is not reached.
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    return n == static_cast<ssize_t>(path.size()) && std::memcmp(target, path.data(), n) == 0;
}

bool HoldsOpen(const std::string& process, const std::string& path) {
    const std::string folder = "/proc/" + process + "/fd";
    DIR* fds = opendir(folder.c_str());
    // A process may have ended since it was listed, or belong to another user; it then counts as
    // not holding the path.
    if (!fds) return false;
    bool holds = false;
    while (const dirent* fd = readdir(fds)) {
        if (fd->d_name[0] != '.' && LinksTo(folder + "/" + fd->d_name, path)) {
            holds = true;
            break;
        }
    }
    closedir(fds);
    return holds;
}

// Whether a process other than devsim has the path open. Counting the watch's opens and
// closes cannot tell: inotify joins events that follow one another unread, such as the opens
// of two programs. Only the processes this user may look into are seen, which are the ones
// that may open the pseudo-terminal.
bool OthersHoldOpen(const std::string& path) {
    DIR* processes = opendir("/proc");
    if (!processes) return false;
    const pid_t self = getpid();
    bool held = false;
    while (const dirent* entry = readdir(processes)) {
        pid_t pid = 0;
        const char* end = entry->d_name + std::strlen(entry->d_name);
        const auto [stop, error] = std::from_chars(entry->d_name, end, pid);
        // The whole name has to be a number, which drops entries such as "self". Devsim's own
        // process is left out because it keeps a slave descriptor open itself.
        if (error != std::errc() || stop != end || pid == self) continue;
        if (HoldsOpen(entry->d_name, path)) {
            held = true;
            break;
        }
    }
    closedir(processes);
    return held;
}

}  // namespace

PeerWatch::PeerWatch(std::string slavePath, int slave)
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      slavePath_(std::move(slavePath)),
      slave_(slave) {
    // A failed watch is turned into -1, the one sign that Take and WaitForPeer test for.
    if (inotify_ >= 0 && inotify_add_watch(inotify_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(inotify_);
        inotify_ = -1;
    }
}

PeerWatch::~PeerWatch() {
    if (inotify_ >= 0) ::close(inotify_);
}

void PeerWatch::Take() {
    if (inotify_ < 0) return;
    bool opened = false;
    bool closed = false;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(inotify_, events, sizeof events)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opened = opened || (event->mask & IN_OPEN);
            closed = closed || (event->mask & IN_CLOSE);
            // Events vary in size: len bytes of name may follow the fixed part.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!opened && !closed) return;
    if (opened) lookAgainUntil_ = Clock::now() + kLookAgain;
    Look();
    // Look has just refreshed heldSince_, so when one of two programs closes the port, the mode
    // stays as it is.
    if (closed && !heldSince_) ioctl(slave_, TIOCNXCL);
}

std::optional<Clock::time_point> PeerWatch::HeldSince() {
    if (!heldSince_ && lookAgainUntil_) {
        if (Clock::now() < *lookAgainUntil_) {
            Look();
        } else {
            // Ends the scans on each call; from here on only Take notices a change.
            lookAgainUntil_.reset();
        }
    }
    return heldSince_;
}

void PeerWatch::Look() {
    if (!OthersHoldOpen(slavePath_)) {
        heldSince_.reset();
    } else if (!heldSince_) {
        // Set only when a hold begins: a second program opening the port does not restart the
        // time.
        heldSince_ = Clock::now();
    }
}

std::optional<Clock::time_point> WaitForPeer(PeerWatch& peers, Device& device) {
    // Without a watch nothing can be seen: play at once.
    if (peers.fd() < 0) return Clock::now();
    for (;;) {
        const std::optional<Clock::time_point> since = peers.HeldSince();
        // For a hold first seen at 0 ms, a poll at 100 ms or later returns, and it gives the 0 ms
        // time.
        if (since && Clock::now() - *since >= kPeerSettle) return since;
        if (!device.Idle(Clock::now() + kPeerPoll)) return std::nullopt;
    }
}

}  // namespace devsim
