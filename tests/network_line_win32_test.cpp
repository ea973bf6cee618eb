// The network line over Winsock, against a real ser2net on the host whose device echoes
// (tests/windows/ser2net_echo.py; scripts/test-windows.sh names its ports).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "serial/network_line.h"

namespace {

using serial::LineSettings;
using serial::NetworkLine;
using serial::OpenState;
using Bytes = std::vector<std::uint8_t>;

// An unset variable comes back as an empty string, since a std::string must not be built from a
// null pointer. The caller tests for empty and skips.
std::string Ser2netPort(const char* variable) {
    const char* port = std::getenv(variable);
    return port != nullptr ? port : "";
}

// Polls until enough bytes have come, ten seconds have passed or the line is lost, and returns
// whatever arrived by then. The last read may bring more than expected, so comparing the whole
// result catches surplus bytes as well as missing ones.
Bytes ReadBack(NetworkLine& line, std::size_t expected) {
    Bytes received;
    std::vector<std::uint8_t> buffer(60000);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.size() < expected && std::chrono::steady_clock::now() < until &&
           !line.DeviceLost()) {
        const std::size_t n = line.Read(buffer);
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return received;
}

TEST(NetworkLineWin32, EveryByteValueComesBackThroughSer2netOnBothKinds) {
    const std::string rfc2217 = Ser2netPort("COMDEBUG_SER2NET_RFC2217");
    const std::string tcp = Ser2netPort("COMDEBUG_SER2NET_TCP");
    if (rfc2217.empty() || tcp.empty()) GTEST_SKIP() << "no ser2net named by the test script";
    Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    // 0xFF introduces Telnet commands and has to be doubled as data on an RFC 2217 connection. The
    // run, 756 bytes in all with the 256 before it, would show one that is lost or left doubled.
    bytes.insert(bytes.end(), 500, 0xFF);
    for (const std::string& name : {"rfc2217://127.0.0.1:" + rfc2217, "tcp://127.0.0.1:" + tcp}) {
        NetworkLine line;
        // ser2net lets the device go in its own time after the last client left.
        OpenState state = OpenState::Failed;
        // An accepted connection does not yet prove that the device is behind it, so a one-byte
        // echo decides. Only an open without that echo is tried again; any state other than Opened
        // ends the loop at once.
        for (int attempt = 0; attempt < 50; ++attempt) {
            state = line.BeginOpen(LineSettings{name, 115200, 8}, {});
            if (state != OpenState::Opened) break;
            Bytes probe{'?'};
            if (line.Write(probe) == 1 && ReadBack(line, 1) == probe) break;
            line.Close();
            // Without this reset, fifty attempts with no echo would leave Opened behind and pass
            // the assertion below.
            state = OpenState::Failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(state, OpenState::Opened) << name;
        EXPECT_EQ(line.Write(bytes), bytes.size()) << name;
        EXPECT_EQ(ReadBack(line, bytes.size()), bytes) << name;
        EXPECT_FALSE(line.DeviceLost()) << name;
        line.Close();
    }
}

TEST(NetworkLineWin32, RefusedAndUnknownHostsTellTheirCauseInWinsocksWords) {
    const struct {
        std::string name;
        serial::OpenFailureCause cause;
    } cases[] = {
        {"tcp://127.0.0.1:1", serial::OpenFailureCause::ConnectionRefused},
        {"rfc2217://no-such-host.invalid:2000", serial::OpenFailureCause::HostNotFound},
    };
    for (const auto& c : cases) {
        NetworkLine line;
        // No wait follows, so the cause is read straight after BeginOpen returns. Names under
        // .invalid are reserved never to resolve.
        EXPECT_EQ(line.BeginOpen(LineSettings{c.name, 9600, 8}, {}), OpenState::Failed) << c.name;
        EXPECT_EQ(line.LastOpenFailure().cause, c.cause) << c.name;
        EXPECT_FALSE(line.LastOpenFailure().systemText.empty()) << c.name;
    }
}

}  // namespace
