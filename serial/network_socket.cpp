// The connect of a network line, the same over POSIX sockets and Winsock: a name lookup that
// may be left behind at the deadline, then each address the name gives in turn.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "serial/network_socket_platform.h"

namespace serial {
namespace {

// The lookup's thread owns what it shares with the caller, so that a lookup that hangs can be
// left behind.
struct Lookup {
    // Guards finished, error and found. The lookup's thread writes none of them once finished is
    // true, so Connect may then read error and found without the lock.
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    addrinfo* found = nullptr;

    Lookup() = default;
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;
    // Runs in whichever thread lets go last: the caller's, or the lookup's own when the caller
    // gave up at the deadline.
    ~Lookup() {
        if (found != nullptr) freeaddrinfo(found);
    }
};

std::shared_ptr<Lookup> LookUp(const NetworkAddress& address,
                               NetworkSocket::Clock::time_point deadline) {
    auto lookup = std::make_shared<Lookup>();
    // Host and port go in as copies, since the caller's address may be gone while the detached
    // lookup still runs.
    std::thread([lookup, host = address.host, port = std::to_string(address.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        const std::lock_guard<std::mutex> hold(lookup->lock);
        lookup->error = error;
        lookup->found = found;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> hold(lookup->lock);
    // The predicate covers a lookup that finished before this wait began, as well as a spurious
    // wake-up.
    if (!lookup->done.wait_until(hold, deadline, [&] { return lookup->finished; })) return nullptr;
    return lookup;
}

// "127.0.0.1:2000", "[::1]:2000".
std::string Printed(const addrinfo& address) {
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    if (getnameinfo(address.ai_addr, static_cast<socklen_t>(address.ai_addrlen), host, sizeof host,
                    port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    const std::string shown(host);
    return (address.ai_family == AF_INET6 ? "[" + shown + "]" : shown) + ":" + port;
}

}  // namespace

std::unique_ptr<NetworkSocket> NetworkSocket::Connect(const NetworkAddress& address,
                                                      Clock::time_point deadline,
                                                      OpenFailure& failure) {
    StartSockets();
    const std::shared_ptr<Lookup> lookup = LookUp(address, deadline);
    if (!lookup) {
        failure = OpenFailure(OpenFailureCause::LookupTimedOut, 0);
        return nullptr;
    }
    if (lookup->error != 0) {
        failure = LookupFailure(lookup->error);
        return nullptr;
    }
    // Stands only if the list is empty; a failed attempt below overwrites it.
    failure = OpenFailure(OpenFailureCause::HostNotFound, 0);
    for (const addrinfo* candidate = lookup->found; candidate != nullptr;
         candidate = candidate->ai_next) {
        const std::string peer = Printed(*candidate);
        // The lookup and the addresses share one deadline. Once it has passed, the timeout
        // replaces the reason an earlier address failed with.
        if (Clock::now() >= deadline) {
            failure = OpenFailure(OpenFailureCause::ConnectTimedOut, 0, peer);
            break;
        }
        std::unique_ptr<Handles> handles = ConnectOne(*candidate, deadline, failure);
        // Plain new, because make_unique cannot reach the private constructor. An earlier
        // address's reason may still be in failure here, so success shows in the pointer alone.
        if (handles)
            return std::unique_ptr<NetworkSocket>(new NetworkSocket(std::move(handles), peer));
        // ConnectOne assigns a whole new failure that does not name the peer, so the peer is added
        // afterwards. The caller ends up with the reason of the last address tried.
        failure.device = peer;
    }
    return nullptr;
}

NetworkSocket::NetworkSocket(std::unique_ptr<Handles> handles, std::string peer)
    : handles_(std::move(handles)), peer_(std::move(peer)) {}

// Defined here, where Handles is a complete type; the public header only declares it, and
// unique_ptr needs the full type to delete it.
NetworkSocket::~NetworkSocket() = default;

}  // namespace serial
