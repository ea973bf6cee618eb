#pragma once

// The TCP socket beneath a network line, over POSIX sockets or Winsock: the connect with its
// failure reasons, non-blocking sends and receives, and a wait that another thread can end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "serial/network_address.h"
#include "serial/open_failure.h"

struct addrinfo;

namespace serial {

class NetworkSocket {
  public:
    using Clock = std::chrono::steady_clock;

    // Looks the host up and connects to each address it gives in turn until one takes the
    // connection or `deadline` passes; blocks meanwhile (a name lookup that hangs is left
    // behind at the deadline). The socket is non-blocking, sends at once (TCP_NODELAY) and
    // probes an idle connection (TCP keepalive), so that a network gone away is noticed.
    // On failure, nothing and the reason in `failure`.
    static std::unique_ptr<NetworkSocket> Connect(const NetworkAddress& address,
                                                  Clock::time_point deadline, OpenFailure& failure);
    ~NetworkSocket();
    NetworkSocket(const NetworkSocket&) = delete;
    NetworkSocket& operator=(const NetworkSocket&) = delete;

    enum class Io { Done, WouldBlock, Lost };
    // Sends what the socket takes now, without waiting; `sent` says how much.
    Io Send(std::span<const std::uint8_t> bytes, std::size_t& sent);
    // Receives what is there now, without waiting. Lost once the peer has closed or reset the
    // connection, or the network has gone.
    Io Receive(std::span<std::uint8_t> into, std::size_t& received);
    // The bytes received and not read yet.
    std::uint32_t Available() const;

    enum class Wake { Readable, Closed, Stopped, TimedOut };
    // Waits until bytes can be read, the connection ends, Stop is called (before or during
    // the wait: a stop is kept until a wait returns Stopped), or `limit` has passed.
    Wake WaitReadable(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    void Stop();
    // Waits at most `limit` for room to send; false when there is none by then.
    bool WaitWritable(std::chrono::milliseconds limit) const;

    // The peer as connected, "127.0.0.1:2000" or "[::1]:2000".
    const std::string& PeerAddress() const { return peer_; }

  private:
    struct Handles;
    NetworkSocket(std::unique_ptr<Handles> handles, std::string peer);
    // Connects one address the lookup gave: non-blocking and tuned, or nothing and why.
    static std::unique_ptr<Handles> ConnectOne(const addrinfo& address, Clock::time_point deadline,
                                               OpenFailure& failure);

    std::unique_ptr<Handles> handles_;
    std::string peer_;
};

}  // namespace serial
