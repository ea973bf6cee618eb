/*
 * Connects one TCP socket and then sends, receives and waits on it through POSIX calls, sleeping
 * only in poll. ConnectOne starts a non-blocking connect, polls it up to the deadline, tunes the
 * socket and adds a pipe; Handles owns these descriptors and closes them. A reader sleeps in
 * WaitReadable on the socket and the pipe together, so Stop can wake it from another thread by
 * writing a byte. After Readable the reader calls Receive, and a sender told WouldBlock can use
 * WaitWritable before it sends the rest.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "serial/network_socket_platform.h"

namespace serial {

namespace {

// An idle connection is probed after 10 s, then every 5 s; three probes unanswered end it.
constexpr int kKeepIdleSeconds = 10;
constexpr int kKeepIntervalSeconds = 5;
// With these values a silent peer is given up about 25 s after the last traffic: 10 s idle, then
// three probes with 5 s allowed for each.
constexpr int kKeepProbes = 3;

int MillisecondsUntil(NetworkSocket::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - NetworkSocket::Clock::now());
    // A deadline already passed gives 0, so poll returns at once; a negative number would make it
    // wait without end. Fractions are dropped: 2.9 ms left gives 2.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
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

// The results are not looked at: an option the system refuses does not fail the connect.
void Tune(int socket) {
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds,
               sizeof kKeepIntervalSeconds);
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepProbes, sizeof kKeepProbes);
}

}  // namespace

void StartSockets() {}

OpenFailure LookupFailure(int error) {
    if (error == EAI_SYSTEM) return OpenFailure(OpenFailureCause::SystemError, errno);
    // getaddrinfo's codes are not errno values, so the code stays 0 and the words come from
    // gai_strerror.
    OpenFailure failure(OpenFailureCause::HostNotFound, 0);
    failure.systemText = gai_strerror(error);
    return failure;
}

std::unique_ptr<NetworkSocket::Handles> NetworkSocket::ConnectOne(const addrinfo& address,
                                                                  Clock::time_point deadline,
                                                                  OpenFailure& failure) {
    // Takes the error as an argument, so errno is read before Handles closes its descriptors on
    // the way out, which could change it.
    const auto failed = [&](int error) {
        failure = OpenFailure(CauseOfConnectError(error), error);
        return nullptr;
    };
    auto handles = std::make_unique<Handles>();
    handles->socket = ::socket(
        address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    const int socket = handles->socket;
    if (socket < 0) return failed(errno);
    if (connect(socket, address.ai_addr, address.ai_addrlen) != 0) {
        // EINPROGRESS is the usual answer of a non-blocking connect; the outcome comes later,
        // through poll.
        if (errno != EINPROGRESS) return failed(errno);
        pollfd wait{socket, POLLOUT, 0};
        int ready = 0;
        do {
            // The time left is worked out again after each signal, so that repeated signals cannot
            // stretch the wait past the deadline.
            ready = poll(&wait, 1, MillisecondsUntil(deadline));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return failed(ready == 0 ? ETIMEDOUT : errno);
        int error = 0;
        socklen_t length = sizeof error;
        // Writable only means that the connect has ended, well or badly; SO_ERROR tells which.
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return failed(error);
    }
    Tune(socket);
    int stop[2] = {-1, -1};
    // Both ends are non-blocking: the drain in WaitReadable must end when the pipe is empty, and
    // Stop must not hang on a full one.
    if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return failed(errno);
    handles->stopRead = stop[0];
    handles->stopWrite = stop[1];
    return handles;
}

// A descriptor still at -1 was never obtained, so this also cleans up after a ConnectOne that
// failed halfway.
NetworkSocket::Handles::~Handles() {
    if (socket >= 0) close(socket);
    if (stopRead >= 0) close(stopRead);
    if (stopWrite >= 0) close(stopWrite);
}

NetworkSocket::Io NetworkSocket::Send(std::span<const std::uint8_t> bytes, std::size_t& sent) {
    sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error here; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n =
            send(handles_->socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The count in sent holds here too: if 600 of 1000 bytes were taken, the caller still
            // owes the last 400.
            return Io::WouldBlock;
        } else {
            return Io::Lost;
        }
    }
    return Io::Done;
}

// Reads until the span is full or the socket is dry. Done therefore means a full span, with
// perhaps more waiting, while WouldBlock and Lost can both come with bytes in received that the
// caller must still use.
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
        // Looked at before the socket, so that steady traffic cannot hold back a stop.
        if ((waits[1].revents & POLLIN) != 0) {
            char drained[64];
            // Empties the pipe, so several Stops made before this point end one wait, not several.
            while (read(handles_->stopRead, drained, sizeof drained) > 0) {
            }
            return Wake::Stopped;
        }
        if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return Wake::Closed;
        if ((waits[0].revents & POLLIN) == 0) continue;
        // Readable with nothing to read: the peer has closed its end.
        std::uint8_t peek = 0;
        const ssize_t n = recv(handles_->socket, &peek, 1, MSG_PEEK);
        // A peek that settles nothing counts as Readable; the Receive that follows can then simply
        // report WouldBlock.
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return Wake::Readable;
        return Wake::Closed;
    }
}

void NetworkSocket::Stop() {
    const char one = 1;
    // The result can be ignored when the pipe is full: the bytes already in it will end the wait
    // just as well.
    [[maybe_unused]] const ssize_t n = write(handles_->stopWrite, &one, 1);
}

bool NetworkSocket::WaitWritable(std::chrono::milliseconds limit) const {
    pollfd wait{handles_->socket, POLLOUT, 0};
    const auto deadline = Clock::now() + limit;
    while (true) {
        const int ready = poll(&wait, 1, MillisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Errors and hang-ups count as ready too, since poll reports them unasked; the next Send
        // then brings them to light.
        return ready > 0;
    }
}

}  // namespace serial
