// The socket of a network line over Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "serial/network_socket_platform.h"

namespace serial {
namespace {

// An idle connection is probed after 10 s, then every 5 s (Windows gives up after ten probes).
constexpr ULONG kKeepIdleMs = 10000;
// With ten probes this gives up a silent peer after about 60 s: 10 s idle, then ten times 5 s.
constexpr ULONG kKeepIntervalMs = 5000;

DWORD MillisecondsUntil(NetworkSocket::Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - NetworkSocket::Clock::now());
    // The floor of 0 matters because the result is unsigned: -1 would turn into 0xFFFFFFFF, which
    // is WSA_INFINITE, and a passed deadline would become an endless wait.
    return static_cast<DWORD>(std::max<std::int64_t>(0, left.count()));
}

// Winsock's words for an error, as UTF-8.
std::string WinsockText(int error) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer passed as a buffer, hence the cast; LocalFree below gives it back. IGNORE_INSERTS
    // leaves placeholders in the message alone, as there are no arguments to fill them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words;
    if (length > 0) {
        // The first call only measures. The length leaves out the terminating zero, so the size
        // does too and the string gets no stray zero at its end.
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                             nullptr, nullptr);
        words.resize(static_cast<std::size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), words.data(), size, nullptr,
                            nullptr);
    }
    LocalFree(text);
    // System messages end in a line break, which would split the text they are shown in.
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) {
        words.pop_back();
    }
    // Without a system text the number is kept: 10061 gives "Winsock error 10061".
    return words.empty() ? "Winsock error " + std::to_string(error) : words;
}

// Sorts a connect error into a cause. The code is passed as 0 and Winsock's own words go into
// systemText, so the number itself survives only when there are no words for it.
OpenFailure ConnectFailure(int error) {
    OpenFailureCause cause = OpenFailureCause::SystemError;
    switch (error) {
        case WSAECONNREFUSED:
            cause = OpenFailureCause::ConnectionRefused;
            break;
        case WSAENETUNREACH:
        case WSAEHOSTUNREACH:
        case WSAENETDOWN:
        case WSAEHOSTDOWN:
        case WSAEADDRNOTAVAIL:
            cause = OpenFailureCause::HostUnreachable;
            break;
        case WSAETIMEDOUT:
            cause = OpenFailureCause::ConnectTimedOut;
            break;
        default:
            break;
    }
    OpenFailure failure(cause, 0);
    failure.systemText = WinsockText(error);
    return failure;
}

void Tune(SOCKET socket) {
    const BOOL on = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    // One call sets the switch, the idle time and the interval, both times in milliseconds. As
    // with TCP_NODELAY, a failure is not looked at and leaves the connection in use.
    tcp_keepalive keepAlive{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    WSAIoctl(socket, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned,
             nullptr, nullptr);
}

// select's count for a socket that has room to send or has failed (a connect refused).
int WaitSendable(SOCKET socket, DWORD waitMs) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    // Winsock reports a failed connect in this set and not among the writable sockets; without it
    // a refusal would look like a timeout.
    FD_SET(socket, &failed);
    // Splits the wait into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A wait of
    // 0 only looks and returns.
    timeval limit{static_cast<long>(waitMs / 1000), static_cast<long>((waitMs % 1000) * 1000)};
    // Winsock ignores the first argument, which POSIX needs as the highest descriptor plus one.
    return select(0, nullptr, &writable, &failed, &limit);
}

}  // namespace

void StartSockets() {
    static std::once_flag started;
    // Threads that open lines at the same moment wait here until the first has finished the
    // startup, so none makes a socket before it.
    std::call_once(started, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// On Windows getaddrinfo returns Winsock codes, so WinsockText can word them as well. Codes
// outside these four, such as one for a bad argument, count as a system error.
OpenFailure LookupFailure(int error) {
    OpenFailure failure(error == WSAHOST_NOT_FOUND || error == WSATRY_AGAIN ||
                                error == WSANO_DATA || error == WSANO_RECOVERY
                            ? OpenFailureCause::HostNotFound
                            : OpenFailureCause::SystemError,
                        0);
    failure.systemText = WinsockText(error);
    return failure;
}

std::unique_ptr<NetworkSocket::Handles> NetworkSocket::ConnectOne(const addrinfo& address,
                                                                  Clock::time_point deadline,
                                                                  OpenFailure& failure) {
    // Takes the error as an argument, so it is read before Handles closes the socket and can
    // change the thread's last error.
    const auto failed = [&](int error) {
        failure = ConnectFailure(error);
        return nullptr;
    };
    auto handles = std::make_unique<Handles>();
    handles->socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    const SOCKET socket = handles->socket;
    if (socket == INVALID_SOCKET) return failed(WSAGetLastError());
    u_long nonBlocking = 1;
    // Must come before connect, which would otherwise block for as long as the system likes,
    // whatever the deadline.
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) return failed(WSAGetLastError());
    if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        // WSAEWOULDBLOCK is the usual answer here: the connect is under way and select waits for
        // its outcome.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return failed(WSAGetLastError());
        const int ready = WaitSendable(socket, MillisecondsUntil(deadline));
        if (ready == 0) return failed(WSAETIMEDOUT);
        if (ready < 0) return failed(WSAGetLastError());
        int error = 0;
        int length = sizeof error;
        // select's count does not tell success from failure, as both sets add to it; SO_ERROR
        // does.
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
            0) {
            error = WSAGetLastError();
        }
        if (error != 0) return failed(error);
    }
    Tune(socket);
    // Both are manual-reset events and stay set until reset, so a Stop made while nobody waits is
    // kept for the next wait.
    handles->readable = WSACreateEvent();
    handles->stop = WSACreateEvent();
    // From here on Windows sets the event when data arrives or the connection closes. The call
    // also keeps the socket non-blocking, which Send and Receive rely on.
    if (handles->readable == WSA_INVALID_EVENT || handles->stop == WSA_INVALID_EVENT ||
        WSAEventSelect(socket, handles->readable, FD_READ | FD_CLOSE) != 0) {
        return failed(WSAGetLastError());
    }
    return handles;
}

// Members still at their invalid value were never obtained, so this also cleans up after a
// ConnectOne that failed halfway.
NetworkSocket::Handles::~Handles() {
    if (socket != INVALID_SOCKET) closesocket(socket);
    if (readable != WSA_INVALID_EVENT) WSACloseEvent(readable);
    if (stop != WSA_INVALID_EVENT) WSACloseEvent(stop);
}

NetworkSocket::Io NetworkSocket::Send(std::span<const std::uint8_t> bytes, std::size_t& sent) {
    sent = 0;
    while (sent < bytes.size()) {
        // Winsock takes the length as an int, so large spans go out in pieces of at most 1 MiB:
        // 2.5 MiB takes at least three calls.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
        const int n =
            send(handles_->socket, reinterpret_cast<const char*>(bytes.data() + sent), chunk, 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            // What went out before the socket filled up is counted in sent; the caller keeps the
            // rest for later.
            return Io::WouldBlock;
        } else {
            return Io::Lost;
        }
    }
    return Io::Done;
}

// Reads until the span is full or the socket is dry. WouldBlock and Lost can both come with bytes
// in received, which the caller must use before it acts on the result.
NetworkSocket::Io NetworkSocket::Receive(std::span<std::uint8_t> into, std::size_t& received) {
    received = 0;
    while (received < into.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(into.size() - received, 1 << 20));
        const int n =
            recv(handles_->socket, reinterpret_cast<char*>(into.data() + received), chunk, 0);
        if (n > 0) {
            received += static_cast<std::size_t>(n);
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            return Io::WouldBlock;
        } else {
            return Io::Lost;  // 0: the peer closed; otherwise reset or timed out
        }
    }
    return Io::Done;
}

std::uint32_t NetworkSocket::Available() const {
    u_long count = 0;
    if (ioctlsocket(handles_->socket, FIONREAD, &count) != 0) return 0;
    return static_cast<std::uint32_t>(count);
}

NetworkSocket::Wake NetworkSocket::WaitReadable(std::optional<std::chrono::milliseconds> limit) {
    const Clock::time_point deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const WSAEVENT events[2] = {handles_->stop, handles_->readable};
    while (true) {
        // A look without waiting, made first on each round: a stop from before the call counts,
        // and it goes ahead of data. The reset uses the stop up, so it ends one wait only.
        if (WSAWaitForMultipleEvents(1, &handles_->stop, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0) {
            WSAResetEvent(handles_->stop);
            return Wake::Stopped;
        }
        // Needed before the wait: FD_READ is not signalled again for bytes left over until a recv
        // has been made, so waiting on the event alone could sleep beside unread data.
        if (Available() > 0) return Wake::Readable;
        const DWORD waited = WSAWaitForMultipleEvents(
            2, events, FALSE, limit ? MillisecondsUntil(deadline) : WSA_INFINITE, FALSE);
        if (waited == WSA_WAIT_TIMEOUT) return Wake::TimedOut;
        // Index 0 is the stop event; the top of the loop resets it and returns.
        if (waited == WSA_WAIT_EVENT_0) continue;
        // Whatever is left here is a failed wait, reported as the end of the connection so that
        // the reader does not spin.
        if (waited != WSA_WAIT_EVENT_0 + 1) return Wake::Closed;
        WSANETWORKEVENTS happened{};
        // Fetches what happened and resets the readable event in one step, so an arrival in
        // between is not lost.
        if (WSAEnumNetworkEvents(handles_->socket, handles_->readable, &happened) != 0) {
            return Wake::Closed;
        }
        if (Available() > 0) return Wake::Readable;
        // Comes after the byte count, so that data which arrived ahead of the close is reported
        // first.
        if ((happened.lNetworkEvents & FD_CLOSE) != 0) return Wake::Closed;
        // Readable with nothing to read: the peer has closed its end, or the bytes were taken.
        char peek = 0;
        const int n = recv(handles_->socket, &peek, 1, MSG_PEEK);
        // A peek of 0 bytes is an orderly close. WSAEWOULDBLOCK means the event was out of date,
        // and the loop waits again for the time that is left.
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) return Wake::Closed;
        if (n > 0) return Wake::Readable;
    }
}

void NetworkSocket::Stop() { WSASetEvent(handles_->stop); }

bool NetworkSocket::WaitWritable(std::chrono::milliseconds limit) const {
    // A socket in select's failed set also counts as ready here, not only one with room.
    return WaitSendable(handles_->socket, static_cast<DWORD>(limit.count())) > 0;
}

}  // namespace serial
