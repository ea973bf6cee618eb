#pragma once

// Port names that lead over the network instead of to a local device: "rfc2217://HOST:PORT"
// (telnet with the com port option, as device servers and ser2net speak it) and
// "tcp://HOST:PORT" (the bytes as they are). HOST is a name, an IPv4 address or an IPv6 address
// in brackets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace serial {

enum class NetworkProtocol { Rfc2217, RawTcp };

struct NetworkAddress {
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;

    // "rfc2217://host:port", "tcp://[::1]:port": the name as the user reads it.
    std::string Name() const;
    // "host:port", "[::1]:port".
    std::string HostAndPort() const;
};

// What is wrong with a name that has a network scheme.
enum class NetworkNameProblem {
    None,
    UnknownScheme,  // "xyz://..."
    NoHost,         // "tcp://:2000"
    BadHost,        // a character no host name has, or an unclosed or empty "[...]"
    NoPort,         // "tcp://host" or "tcp://host:"
    BadPort,        // not a decimal number from 1 to 65535
    TrailingText,   // "tcp://host:2000/path"
};

struct ParsedNetworkName {
    std::optional<NetworkAddress> address;
    NetworkNameProblem problem = NetworkNameProblem::None;
};

// Whether the name is meant as a network address: it has the form "scheme://...". Such a name
// is parsed by ParseNetworkName and never looked for as a device.
bool HasNetworkScheme(std::string_view name);

// The address in "rfc2217://HOST:PORT" or "tcp://HOST:PORT" (the scheme in any case), or what
// is wrong with it.
ParsedNetworkName ParseNetworkName(std::string_view name);

}  // namespace serial
