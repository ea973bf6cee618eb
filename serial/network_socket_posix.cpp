#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "serial/network_socket.h"

namespace serial {

struct NetworkSocket::Handles {
    int socket = -1;
    int stopRead = -1;  // a pipe whose read end wakes a waiting reader
    int stopWrite = -1;
};

namespace {

// An idle connection is probed after 10 s, then every 5 s; three probes unanswered end it.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
constexpr int kKeepProbes = 3;

int MillisecondsUntil(NetworkSocket::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - NetworkSocket::Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

// A name lookup on a thread of its own, so that one that hangs can be left behind: the thread
// owns what it shares with the caller.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int error = 0;
    addrinfo* found = nullptr;

    ~Lookup() {
        if (found != nullptr) freeaddrinfo(found);
    }
};

std::shared_ptr<Lookup> LookUp(const NetworkAddress& address,
                               NetworkSocket::Clock::time_point deadline) {
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host = address.host, port = std::to_string(address.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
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
    if (!lookup->done.wait_until(hold, deadline, [&] { return lookup->finished; })) return nullptr;
    return lookup;
}

std::string Printed(const sockaddr* address) {
    char host[INET6_ADDRSTRLEN] = {};
    std::uint16_t port = 0;
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        port = ntohs(in6->sin6_port);
        return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
    port = ntohs(in4->sin_port);
    return std::string(host) + ":" + std::to_string(port);
}

OpenFailureCause CauseOfConnectError(int error) {
    switch (error) {
        case ECONNREFUSED:
            return OpenFailureCause::ConnectionRefused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN:
        case EADDRNOTAVAIL:
            return OpenFailureCause::HostUnreachable;
        case ETIMEDOUT:
            return OpenFailureCause::ConnectTimedOut;
        default:
            return OpenFailureCause::SystemError;
    }
}

void Tune(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
               sizeof kKeepIntervalSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
}

// Connects one address; the connected socket, or -1 with `error` set (ETIMEDOUT at the
// deadline).
int ConnectOne(const addrinfo& address, NetworkSocket::Clock::time_point deadline, int& error) {
    const int socket = ::socket(
        address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (socket < 0) {
        error = errno;
        return -1;
    }
    if (connect(socket, address.ai_addr, address.ai_addrlen) == 0) return socket;
    if (errno != EINPROGRESS) {
        error = errno;
        close(socket);
        return -1;
    }
    pollfd wait{socket, POLLOUT, 0};
    int ready = 0;
    do {
        ready = poll(&wait, 1, MillisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        error = ready == 0 ? ETIMEDOUT : errno;
        close(socket);
        return -1;
    }
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        close(socket);
        return -1;
    }
    return socket;
}

}  // namespace

std::unique_ptr<NetworkSocket> NetworkSocket::Connect(const NetworkAddress& address,
                                                      Clock::time_point deadline,
                                                      OpenFailure& failure) {
    const std::shared_ptr<Lookup> lookup = LookUp(address, deadline);
    if (!lookup) {
        failure = OpenFailure(OpenFailureCause::LookupTimedOut, 0);
        return nullptr;
    }
    if (lookup->error != 0) {
        failure = OpenFailure(lookup->error == EAI_SYSTEM ? OpenFailureCause::SystemError
                                                          : OpenFailureCause::HostNotFound,
                              lookup->error == EAI_SYSTEM ? errno : 0);
        if (lookup->error != EAI_SYSTEM) failure.systemText = gai_strerror(lookup->error);
        return nullptr;
    }
    failure = OpenFailure(OpenFailureCause::HostNotFound, 0);
    for (const addrinfo* candidate = lookup->found; candidate != nullptr;
         candidate = candidate->ai_next) {
        if (Clock::now() >= deadline) break;
        int error = 0;
        const int socket = ConnectOne(*candidate, deadline, error);
        const std::string peer = Printed(candidate->ai_addr);
        if (socket < 0) {
            failure = OpenFailure(CauseOfConnectError(error), error, peer);
            continue;
        }
        Tune(socket);
        int stop[2] = {-1, -1};
        if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) {
            failure = OpenFailure(OpenFailureCause::SystemError, errno, peer);
            close(socket);
            return nullptr;
        }
        auto handles = std::make_unique<Handles>();
        handles->socket = socket;
        handles->stopRead = stop[0];
        handles->stopWrite = stop[1];
        return std::unique_ptr<NetworkSocket>(new NetworkSocket(std::move(handles), peer));
    }
    if (Clock::now() >= deadline && failure.cause != OpenFailureCause::ConnectTimedOut) {
        failure = OpenFailure(OpenFailureCause::ConnectTimedOut, ETIMEDOUT, failure.device);
    }
    return nullptr;
}

NetworkSocket::NetworkSocket(std::unique_ptr<Handles> handles, std::string peer)
    : handles_(std::move(handles)), peer_(std::move(peer)) {}

NetworkSocket::~NetworkSocket() {
    close(handles_->socket);
    close(handles_->stopRead);
    close(handles_->stopWrite);
}

NetworkSocket::Io NetworkSocket::Send(std::span<const std::uint8_t> bytes, std::size_t& sent) {
    sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            send(handles_->socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Io::WouldBlock;
        } else {
            return Io::Lost;
        }
    }
    return Io::Done;
}

NetworkSocket::Io NetworkSocket::Receive(std::span<std::uint8_t> into, std::size_t& received) {
    received = 0;
    while (received < into.size()) {
        const ssize_t n = recv(handles_->socket, into.data() + received, into.size() - received, 0);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Io::WouldBlock;
        } else {
            return Io::Lost;  // 0: the peer closed; otherwise reset or timed out
        }
    }
    return Io::Done;
}

std::uint32_t NetworkSocket::Available() const {
    int count = 0;
    if (ioctl(handles_->socket, FIONREAD, &count) != 0 || count < 0) return 0;
    return static_cast<std::uint32_t>(count);
}

NetworkSocket::Wake NetworkSocket::WaitReadable(std::optional<std::chrono::milliseconds> limit) {
    pollfd waits[2] = {{handles_->socket, POLLIN, 0}, {handles_->stopRead, POLLIN, 0}};
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    while (true) {
        const int ready = poll(waits, 2, limit ? MillisecondsUntil(deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wake::Closed;
        }
        if (ready == 0) return Wake::TimedOut;
        if ((waits[1].revents & POLLIN) != 0) {
            char drained[64];
            while (read(handles_->stopRead, drained, sizeof drained) > 0) {
            }
            return Wake::Stopped;
        }
        if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Wake::Closed;
        if ((waits[0].revents & POLLIN) == 0) continue;
        // Readable with nothing to read: the peer has closed its end.
        std::uint8_t peek = 0;
        const ssize_t n = recv(handles_->socket, &peek, 1, MSG_PEEK);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return Wake::Readable;
        return Wake::Closed;
    }
}

void NetworkSocket::Stop() {
    const char one = 1;
    [[maybe_unused]] const ssize_t n = write(handles_->stopWrite, &one, 1);
}

bool NetworkSocket::WaitWritable(std::chrono::milliseconds limit) {
    pollfd wait{handles_->socket, POLLOUT, 0};
    const auto deadline = Clock::now() + limit;
    while (true) {
        const int ready = poll(&wait, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace serial
