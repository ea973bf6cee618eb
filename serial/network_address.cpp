#include "serial/network_address.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace serial {
namespace {

constexpr std::string_view kSchemeEnd = "://";
// The longest host name DNS carries.
constexpr std::size_t kMaxHostLength = 253;

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters for bytes above 0x7F: where char is signed they would be
               // negative, which tolower does not accept.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool IsSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Letters, digits, '-', '.' and '_' (some local names carry one); IPv4 addresses pass as well.
bool ValidHostName(std::string_view host) {
    return !host.empty() && host.size() <= kMaxHostLength &&
           std::all_of(host.begin(), host.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                      c == '_';
           });
}

// Hex digits, ':' and '.' (an IPv4 tail), and a zone after '%' ("fe80::1%eth0").
bool ValidIpv6(std::string_view host) {
    // Without a '%' `zone` is npos, and substr(0, npos) then yields the whole host.
    const std::size_t zone = host.find('%');
    const std::string_view address = host.substr(0, zone);
    if (address.find(':') == std::string_view::npos || address.size() > 45) return false;
    const bool addressOk = std::all_of(address.begin(), address.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!addressOk) return false;
    if (zone == std::string_view::npos) return true;
    const std::string_view zoneName = host.substr(zone + 1);
    // A '%' must be followed by a name: "fe80::1%" fails here.
    return !zoneName.empty() && zoneName.size() <= 32 &&
           std::all_of(zoneName.begin(), zoneName.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                      c == '.';
           });
}

ParsedNetworkName Problem(NetworkNameProblem problem) { return {std::nullopt, problem}; }

}  // namespace

std::string NetworkAddress::HostAndPort() const {
    // A colon is a sure sign of IPv6 in a parsed host, since ValidHostName admits none and
    // ValidIpv6 demands one.
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string NetworkAddress::Name() const {
    return (protocol == NetworkProtocol::Rfc2217 ? "rfc2217://" : "tcp://") + HostAndPort();
}

bool HasNetworkScheme(std::string_view name) {
    const std::size_t end = name.find(kSchemeEnd);
    // The test for 0 turns "://x" away and so keeps scheme.front() below from reading an empty
    // view.
    if (end == std::string_view::npos || end == 0) return false;
    const std::string_view scheme = name.substr(0, end);
    return std::isalpha(static_cast<unsigned char>(scheme.front())) &&
           std::all_of(scheme.begin(), scheme.end(), IsSchemeCharacter);
}

ParsedNetworkName ParseNetworkName(std::string_view name) {
    if (!HasNetworkScheme(name)) return Problem(NetworkNameProblem::UnknownScheme);
    const std::size_t schemeEnd = name.find(kSchemeEnd);
    const std::string_view scheme = name.substr(0, schemeEnd);
    NetworkAddress address;
    if (EqualIgnoringCase(scheme, "rfc2217")) {
        address.protocol = NetworkProtocol::Rfc2217;
    } else if (EqualIgnoringCase(scheme, "tcp")) {
        address.protocol = NetworkProtocol::RawTcp;
    } else {
        return Problem(NetworkNameProblem::UnknownScheme);
    }

    std::string_view rest = name.substr(schemeEnd + kSchemeEnd.size());
    std::string_view host;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return Problem(NetworkNameProblem::BadHost);
        // For "[::1]:2000" `close` is 4, so the host is the 3 characters "::1" and `rest` becomes
        // ":2000".
        host = rest.substr(1, close - 1);
        if (!ValidIpv6(host)) return Problem(NetworkNameProblem::BadHost);
        rest = rest.substr(close + 1);
    } else {
        const std::size_t colon = rest.find(':');
        // An IPv6 address without its brackets: its colons cannot be told from the port's.
        if (colon != std::string_view::npos &&
            rest.find(':', colon + 1) < rest.find_first_of("/?#")) {
            return Problem(NetworkNameProblem::BadHost);
        }
        host = rest.substr(0, colon);
        // Anything after the port ("/", "?") starts the trailing text, not the host.
        const std::size_t hostEnd = host.find_first_of("/?#");
        if (hostEnd != std::string_view::npos) {
            if (hostEnd == 0) return Problem(NetworkNameProblem::NoHost);
            // No port was given before the delimiter: "host/x" is NoPort, but "ho st/x" is
            // BadHost, as the host is judged first.
            return Problem(ValidHostName(host.substr(0, hostEnd)) ? NetworkNameProblem::NoPort
                                                                  : NetworkNameProblem::BadHost);
        }
        if (host.empty()) return Problem(NetworkNameProblem::NoHost);
        if (!ValidHostName(host)) return Problem(NetworkNameProblem::BadHost);
        // `rest` is now empty or starts at the port's colon, the same position the bracket branch
        // leaves it in.
        rest = rest.substr(host.size());
    }

    // Text straight after the bracket, as in "[::1]x", lands here as BadHost.
    if (rest.empty() || rest.front() != ':') {
        return Problem(rest.empty() ? NetworkNameProblem::NoPort : NetworkNameProblem::BadHost);
    }
    rest.remove_prefix(1);
    const std::size_t portEnd = std::min(rest.find_first_not_of("0123456789"), rest.size());
    const std::string_view portText = rest.substr(0, portEnd);
    // "host:" has no port, while "host:abc" has one that is not a number.
    if (portText.empty()) {
        return Problem(rest.empty() ? NetworkNameProblem::NoPort : NetworkNameProblem::BadPort);
    }
    unsigned port = 0;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The error covers digits too many for an unsigned, the range test covers values such as
    // 65536. Leading zeros are accepted: "0080" is port 80.
    if (error != std::errc() || port == 0 || port > 65535) {
        return Problem(NetworkNameProblem::BadPort);
    }
    rest.remove_prefix(portEnd);
    if (!rest.empty()) {
        // "tcp://host:20x0" is a bad port, "tcp://host:2000/x" a port with text after it.
        return Problem(rest.front() == '/' || rest.front() == '?' || rest.front() == '#'
                           ? NetworkNameProblem::TrailingText
                           : NetworkNameProblem::BadPort);
    }
    // `host` is a view into the caller's `name`, so the address takes its own copy.
    address.host = std::string(host);
    address.port = static_cast<std::uint16_t>(port);
    return {address, NetworkNameProblem::None};
}

}  // namespace serial
