#include "serial/network_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using serial::NetworkNameProblem;
using serial::NetworkProtocol;
using serial::ParseNetworkName;

TEST(NetworkAddress, NamesWithBothSchemesAndEveryKindOfHostParse) {
    const struct {
        std::string name;
        std::string host;
        std::string shown;
        NetworkProtocol protocol;
        std::uint16_t port;
    } cases[] = {
        {"rfc2217://lab-rack.example.org:2001", "lab-rack.example.org",
         "rfc2217://lab-rack.example.org:2001", NetworkProtocol::Rfc2217, 2001},
        {"tcp://192.168.1.20:4001", "192.168.1.20", "tcp://192.168.1.20:4001",
         NetworkProtocol::RawTcp, 4001},
        {"tcp://[::1]:7000", "::1", "tcp://[::1]:7000", NetworkProtocol::RawTcp, 7000},
        {"rfc2217://[fe80::1%eth0]:1", "fe80::1%eth0", "rfc2217://[fe80::1%eth0]:1",
         NetworkProtocol::Rfc2217, 1},
        {"rfc2217://[::ffff:10.0.0.1]:65535", "::ffff:10.0.0.1",
         "rfc2217://[::ffff:10.0.0.1]:65535", NetworkProtocol::Rfc2217, 65535},
        {"RFC2217://board_1:23", "board_1", "rfc2217://board_1:23", NetworkProtocol::Rfc2217, 23},
        {"TCP://localhost:2000", "localhost", "tcp://localhost:2000", NetworkProtocol::RawTcp,
         2000},
    };
    for (const auto& c : cases) {
        const serial::ParsedNetworkName parsed = ParseNetworkName(c.name);
        // The checks below dereference the address, so a name without one ends the test here.
        ASSERT_TRUE(parsed.address) << c.name;
        EXPECT_EQ(parsed.problem, NetworkNameProblem::None) << c.name;
        EXPECT_EQ(parsed.address->protocol, c.protocol) << c.name;
        EXPECT_EQ(parsed.address->host, c.host) << c.name;
        EXPECT_EQ(parsed.address->port, c.port) << c.name;
        EXPECT_EQ(parsed.address->Name(), c.shown) << c.name;
    }
}

TEST(NetworkAddress, EachFaultOfANameIsToldApart) {
    const struct {
        std::string name;
        NetworkNameProblem problem;
    } cases[] = {
        {"socket://host:2000", NetworkNameProblem::UnknownScheme},
        {"telnet://host:23", NetworkNameProblem::UnknownScheme},
        {"COM3", NetworkNameProblem::UnknownScheme},
        {"/dev/ttyUSB0", NetworkNameProblem::UnknownScheme},
        {"tcp://", NetworkNameProblem::NoHost},
        {"tcp://:2000", NetworkNameProblem::NoHost},
        {"tcp:///x", NetworkNameProblem::NoHost},
        {"tcp://host", NetworkNameProblem::NoPort},
        {"tcp://host:", NetworkNameProblem::NoPort},
        {"tcp://host/x", NetworkNameProblem::NoPort},
        {"tcp://[::1]", NetworkNameProblem::NoPort},
        {"tcp://host:0", NetworkNameProblem::BadPort},
        {"tcp://host:65536", NetworkNameProblem::BadPort},
        {"tcp://host:" + std::string(30, '9'), NetworkNameProblem::BadPort},
        {"tcp://host:-1", NetworkNameProblem::BadPort},
        {"tcp://host:20x0", NetworkNameProblem::BadPort},
        {"tcp://host:2000 ", NetworkNameProblem::BadPort},
        {"tcp://host:2000/path", NetworkNameProblem::TrailingText},
        {"tcp://host:2000?x=1", NetworkNameProblem::TrailingText},
        {"tcp:// host:2000", NetworkNameProblem::BadHost},
        {"tcp://ho st:2000", NetworkNameProblem::BadHost},
        {"tcp://user@host:2000", NetworkNameProblem::BadHost},
        {"tcp://::1:2000", NetworkNameProblem::BadHost},
        {"tcp://[::1:2000", NetworkNameProblem::BadHost},
        {"tcp://[]:2000", NetworkNameProblem::BadHost},
        {"tcp://[host]:2000", NetworkNameProblem::BadHost},
        {"tcp://[::1]x:2000", NetworkNameProblem::BadHost},
        {"tcp://[fe80::1%]:2000", NetworkNameProblem::BadHost},
        {"tcp://" + std::string(254, 'a') + ":1", NetworkNameProblem::BadHost},
    };
    for (const auto& c : cases) {
        const serial::ParsedNetworkName parsed = ParseNetworkName(c.name);
        EXPECT_FALSE(parsed.address) << c.name;
        EXPECT_EQ(parsed.problem, c.problem) << c.name;
    }
}

// The word may contain digits but not begin with one, and nothing need stand after the slashes. An
// unknown scheme such as socket passes here; it is ParseNetworkName that refuses it.
TEST(NetworkAddress, OnlyAWordFollowedByColonSlashSlashIsANetworkName) {
    EXPECT_TRUE(serial::HasNetworkScheme("tcp://x"));
    EXPECT_TRUE(serial::HasNetworkScheme("socket://x:1"));
    EXPECT_TRUE(serial::HasNetworkScheme("rfc2217://"));
    EXPECT_FALSE(serial::HasNetworkScheme("COM3"));
    EXPECT_FALSE(serial::HasNetworkScheme("/dev/ttyS0"));
    EXPECT_FALSE(serial::HasNetworkScheme("://host:1"));
    EXPECT_FALSE(serial::HasNetworkScheme("/tmp/a://b"));
    EXPECT_FALSE(serial::HasNetworkScheme("1tcp://host:1"));
}

}  // namespace
