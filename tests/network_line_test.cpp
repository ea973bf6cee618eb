/*
 * Tests a serial line reached over the network, by raw TCP or by RFC 2217, from its opening to the
 * loss of its connection. Most tests put a real ser2net between the line and a device that they
 * read and write themselves, so the bytes can be compared at both ends; two use a scripted peer
 * that runs on its own thread. BeginOpen either finishes within the call or, when given a
 * callback, leaves the rest to FinishOpen. Tests that open one server several times close the line
 * first and wait until the device is released.
 */
#include "serial/network_line.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/ser2net_server.h"

namespace {

using serial::LineSettings;
using serial::NetworkLine;
using serial::OpenFailureCause;
using serial::OpenState;
using test_support::Ser2netServer;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The byte 0xFF starts a command in telnet and has to be doubled to pass as data, so runs of odd
// and even length are sent, each closed by a dot that shows where a byte was lost or added. The
// last eight bytes look like telnet commands but must arrive as plain data. In all 256 + 1261 + 5
// + 8 = 1530 bytes.
Bytes EveryByteAndRunsOfFF() {
    Bytes bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    for (int run : {1, 2, 3, 255, 1000}) {
        bytes.insert(bytes.end(), static_cast<std::size_t>(run), 0xFF);
        bytes.push_back('.');
    }
    bytes.insert(bytes.end(), {0xFF, 0xFA, 0x2C, 0xFF, 0xF0, 0xFF, 0xFD, 0x00});
    return bytes;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Everything the line gives within the wait after the last byte came.
Bytes ReadFor(NetworkLine& line, std::size_t expected) {
    Bytes received;
    // Set once, so the five seconds cover the whole call however the bytes trickle in.
    const auto until = std::chrono::steady_clock::now() + 5s;
    std::vector<std::uint8_t> buffer(60000);
    while (received.size() < expected && std::chrono::steady_clock::now() < until) {
        const std::size_t n = line.Read(buffer);
        // A read can bring more than was still expected; the surplus is kept, so that the caller's
        // comparison fails on it.
        received.insert(received.end(), buffer.begin(), buffer.begin() + n);
        if (n == 0) std::this_thread::sleep_for(5ms);
        // Looked at only after the bytes of this read are stored, so the last data before a loss
        // is not dropped.
        if (line.DeviceLost()) break;
    }
    return received;
}

// What the device is sent, gathered until `count` bytes came or nothing more comes.
std::string DeviceReads(const Ser2netServer& server, std::size_t count) {
    std::string received;
    while (received.size() < count) {
        // The wait starts anew for each piece, so a slow but steady device is read to the end, and
        // a short result means that it fell silent.
        const std::string more = server.device().ReadAvailable(2000);
        if (more.empty()) break;
        received += more;
    }
    return received;
}

// The empty callback makes BeginOpen finish the connection within the call, so Opened is the only
// good result here and Pending would be a failure.
void Open(NetworkLine& line, const std::string& name, std::int32_t rate = 115200) {
    ASSERT_EQ(line.BeginOpen(LineSettings{name, rate, 8}, {}), OpenState::Opened)
        << name << ": cause " << static_cast<int>(line.LastOpenFailure().cause);
}

TEST(NetworkLine, EveryByteValuePassesBothWaysThroughSer2net) {
    Ser2netServer server;
    const Bytes bytes = EveryByteAndRunsOfFF();
    for (const std::string& name : {server.Rfc2217Name(), server.TcpName()}) {
        NetworkLine line;
        Open(line, name);
        // The count is of data bytes: the 0xFF bytes doubled for telnet on the RFC 2217 name must
        // not raise it.
        EXPECT_EQ(line.Write(bytes), bytes.size()) << name;
        EXPECT_EQ(DeviceReads(server, bytes.size()), AsString(bytes)) << name;
        server.device().Write(AsString(bytes));
        EXPECT_EQ(ReadFor(line, bytes.size()), bytes) << name;
        EXPECT_FALSE(line.DeviceLost()) << name;
        line.Close();
        // The next round reaches the same device through the other name, so it must be free again.
        server.WaitDeviceReleased();
    }
}

TEST(NetworkLine, TheRateReachesTheFarDeviceAndTheServersAnswerIsShown) {
    Ser2netServer server;
    for (const std::int32_t rate : {14400, 500000, 9600}) {
        NetworkLine line;
        Open(line, server.Rfc2217Name(), rate);
        // The rate is checked twice, at the far device itself and in the server's answer, since
        // either could be right without the other.
        EXPECT_EQ(server.DeviceSpeed(), static_cast<std::uint32_t>(rate));
        const std::optional<serial::ComPortReport> report = line.ServerReport();
        ASSERT_TRUE(report);
        EXPECT_EQ((*report)[serial::ComPortSetting::BaudRate].reported,
                  static_cast<std::uint32_t>(rate));
        // In RFC 2217 the value 1 stands for no flow control, which the description below words as
        // RTS/CTS off.
        EXPECT_EQ((*report)[serial::ComPortSetting::FlowControl].reported, 1u);
        // Searching backwards from position 0 can only match at the start, so this tests the
        // beginning of the text and leaves the rest open.
        EXPECT_EQ(line.Description().rfind(std::to_string(rate) + " 8N1, RTS/CTS off", 0), 0u)
            << line.Description();
        line.Close();
        server.WaitDeviceReleased();
    }
}

TEST(NetworkLine, ModemLinesGoToTheServerUnconfirmedAndRawTcpHasNone) {
    Ser2netServer server;
    NetworkLine rfc2217;
    Open(rfc2217, server.Rfc2217Name());
    for (const auto line : {serial::ModemLine::Dtr, serial::ModemLine::Rts}) {
        const serial::LineAnswer answer = rfc2217.SetModemLine(line, true);
        EXPECT_EQ(answer.outcome, serial::LineAnswer::Outcome::Unconfirmed);
        EXPECT_FALSE(answer.reason.empty());
    }
    std::string reason;
    const std::optional<serial::ModemLines> lines = rfc2217.ReadModemLines(reason);
    ASSERT_TRUE(lines) << reason;
    // Both lines read as set although the server confirmed neither request.
    EXPECT_TRUE(lines->dtr);
    EXPECT_TRUE(lines->rts);
    // Data still flows after the requests.
    EXPECT_EQ(rfc2217.Write(Bytes{'o', 'k'}), 2u);
    EXPECT_EQ(DeviceReads(server, 2), "ok");
    rfc2217.Close();
    server.WaitDeviceReleased();

    NetworkLine tcp;
    Open(tcp, server.TcpName());
    // Raw TCP carries nothing but the data, so these requests are refused, and the reason has to
    // point to the scheme that can carry them.
    EXPECT_TRUE(tcp.SetModemLine(serial::ModemLine::Dtr, true).refused());
    EXPECT_TRUE(tcp.SetBreak(true).refused());
    EXPECT_FALSE(tcp.ReadModemLines(reason));
    EXPECT_NE(reason.find("rfc2217://"), std::string::npos);
}

TEST(NetworkLine, AServerKilledMidStreamIsALostLineAndARestartedOneOpensAgain) {
    Ser2netServer server;
    NetworkLine line;
    Open(line, server.Rfc2217Name());
    server.device().Write("before");
    EXPECT_EQ(AsString(ReadFor(line, 6)), "before");
    server.Kill();
    // The wait ends with the connection, and the line says it is gone.
    EXPECT_EQ(line.WaitForData(serial::ArrivalClock::time_point::max()).event,
              serial::LineWake::Event::HungUp);
    std::vector<std::uint8_t> buffer(100);
    EXPECT_EQ(line.Read(buffer), 0u);
    EXPECT_TRUE(line.DeviceLost());
    EXPECT_EQ(line.Write(Bytes{1, 2, 3}), 0u);
    line.Close();

    server.Restart();
    Open(line, server.Rfc2217Name());
    // The same object is opened again, so the loss noted on the old connection must not stick to
    // the new one.
    EXPECT_FALSE(line.DeviceLost());
    server.device().Write("after");
    EXPECT_EQ(AsString(ReadFor(line, 5)), "after");
}

TEST(NetworkLine, OpenFailuresTellTheCause) {
    // A port that was free a moment ago has no listener, so loopback refuses the connection at
    // once.
    const std::uint16_t nobody = test_support::FreeTcpPort();
    // The first and third rows are used again by index below, so their places in the table matter.
    const struct {
        std::string name;
        OpenFailureCause cause;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(nobody), OpenFailureCause::ConnectionRefused},
        {"tcp://127.0.0.1:" + std::to_string(nobody), OpenFailureCause::ConnectionRefused},
        {"tcp://no-such-host.invalid:2000", OpenFailureCause::HostNotFound},
        {"tcp://127.0.0.1", OpenFailureCause::BadNetworkName},
        {"ftp://127.0.0.1:21", OpenFailureCause::BadNetworkName},
    };
    for (const auto& c : cases) {
        NetworkLine line;
        EXPECT_EQ(line.BeginOpen(LineSettings{c.name, 9600, 8}, {}), OpenState::Failed) << c.name;
        EXPECT_EQ(line.LastOpenFailure().cause, c.cause) << c.name;
        EXPECT_FALSE(line.IsOpen()) << c.name;
    }
    NetworkLine refused;
    refused.BeginOpen(LineSettings{cases[0].name, 9600, 8}, {});
    // The failure names host and port without the scheme.
    EXPECT_EQ(refused.LastOpenFailure().device, "127.0.0.1:" + std::to_string(nobody));
    EXPECT_NE(refused.LastOpenFailure().systemError, 0);
    NetworkLine unknown;
    unknown.BeginOpen(LineSettings{cases[2].name, 9600, 8}, {});
    EXPECT_FALSE(unknown.LastOpenFailure().systemText.empty());
}

TEST(NetworkLine, AnOpenWithAReadyCallEndsOnAThreadOfItsOwn) {
    Ser2netServer server;
    NetworkLine line;
    std::mutex lock;
    std::condition_variable readyCalled;
    bool ready = false;
    std::thread::id readyThread;
    // Passing a callback is what makes the open return Pending. The lambda holds references to
    // locals of this test and runs on another thread, hence the lock around the flag and the
    // thread id.
    const OpenState state = line.BeginOpen(LineSettings{server.Rfc2217Name(), 115200, 8}, [&] {
        const std::lock_guard<std::mutex> hold(lock);
        ready = true;
        readyThread = std::this_thread::get_id();
        readyCalled.notify_all();
    });
    ASSERT_EQ(state, OpenState::Pending);
    std::unique_lock<std::mutex> hold(lock);
    // The predicate also covers a callback that ran before this wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(readyCalled.wait_for(hold, 10s, [&] { return ready; }));
    EXPECT_NE(readyThread, std::this_thread::get_id());
    hold.unlock();
    EXPECT_EQ(line.FinishOpen(), OpenState::Opened);
    EXPECT_TRUE(line.IsOpen());
    EXPECT_EQ(line.Write(Bytes{'h', 'i'}), 2u);
    EXPECT_EQ(DeviceReads(server, 2), "hi");
}

// A telnet peer that the test scripts: it opens as ser2net does, then sends what the test
// gives it and keeps what the client sends. ser2net sends neither broken telnet nor flow
// control commands, so the tests play them.
class TelnetPeer {
  public:
    // The port is left at zero, so the system picks a free one, and getsockname then tells which.
    // The thread starts last, when the socket already listens.
    TelnetPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            listen(listener_, 1) != 0) {
            throw std::runtime_error("no listening socket for the peer");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int peer = accept(listener_, nullptr, nullptr);
            if (peer < 0) return;
            // ser2net's own opening, so that the negotiation settles.
            const Bytes opening = {255, 251, 3,   255, 253, 3,   255, 253,
                                   0,   255, 251, 0,   255, 253, 44};
            send(peer, opening.data(), opening.size(), MSG_NOSIGNAL);
            {
                // peer_ is published only after the opening went out, so nothing that a test sends
                // can overtake it.
                const std::lock_guard<std::mutex> hold(lock_);
                peer_ = peer;
            }
            connected_.notify_all();
            // Stay until the client goes, keeping what it sends.
            char sink[4096];
            // Received without the lock, so that Send and Received() work while this blocks; the
            // loop ends when the client closes or the connection fails.
            for (ssize_t n = 0; (n = recv(peer, sink, sizeof sink, 0)) > 0;) {
                const std::lock_guard<std::mutex> hold(lock_);
                received_.append(sink, static_cast<std::size_t>(n));
            }
            const std::lock_guard<std::mutex> hold(lock_);
            // Cleared under the lock together with the close, so Send cannot use a closed
            // descriptor.
            close(std::exchange(peer_, -1));
        });
    }
    ~TelnetPeer() {
        // Wakes the thread if it still waits in accept. With a client connected, the join lasts
        // until that client goes, so a line has to be declared after its peer or closed before the
        // peer is destroyed.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

    void Send(const Bytes& bytes) {
        std::unique_lock<std::mutex> hold(lock_);
        ASSERT_TRUE(connected_.wait_for(hold, 5s, [this] { return peer_ >= 0; }));
        ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Holds the raw stream, telnet requests included, which is why tests compare only what follows
    // the length noted after the open.
    std::string Received() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::condition_variable connected_;
    int peer_ = -1;
    std::string received_;
    std::thread thread_;
};

// Waits, within a bound, until `done` holds.
bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(NetworkLine, DataWaitsWhileTheServerSuspendsItAndGoesWhenItResumes) {
    const Bytes suspend = {255, 250, 44, 108, 255, 240};
    const Bytes resume = {255, 250, 44, 109, 255, 240};
    TelnetPeer peer;
    NetworkLine line;
    Open(line, peer.Name());
    // The suspend and the mark go out together and are taken in order, so once '<' has been read
    // the suspend is in force.
    Bytes first = suspend;
    first.push_back('<');
    peer.Send(first);
    EXPECT_EQ(ReadFor(line, 1), Bytes{'<'});
    const std::size_t opened = peer.Received().size();  // the open's requests
    // Nothing resumes: the write waits its usual bound, and later ones do not wait.
    EXPECT_EQ(line.Write(Bytes{'x'}), 0u);
    EXPECT_TRUE(line.WriteStalled());
    EXPECT_FALSE(line.TakesMore(1));
    // Neither 'x' nor 'y' may turn up later: the peer's data is expected to start with "ab".
    EXPECT_EQ(line.Write(Bytes{'y'}), 0u);

    // From here a reader takes in what the server sends, as the line's reader thread does.
    std::atomic<bool> stop = false;
    // The resume comes in as input, so somebody must be reading for a waiting write to learn of
    // it. From here on only EXPECT is used in the test body, as leaving it with a thread not
    // joined would end the program.
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(4096);
        while (!stop) {
            if (line.Read(buffer) == 0) std::this_thread::sleep_for(1ms);
        }
    });
    peer.Send(resume);
    EXPECT_TRUE(Eventually([&] { return !line.WriteStalled(); }));
    EXPECT_EQ(line.Write(Bytes{'a', 'b'}), 2u);

    // A write that waits is let go by the resume.
    peer.Send(suspend);
    EXPECT_TRUE(Eventually([&] { return !line.TakesMore(1); }));
    std::atomic<bool> writing = false;
    std::uint32_t written = 0;
    std::thread writer([&] {
        writing = true;
        written = line.Write(Bytes{'h', 'e', 'l', 'd'});
    });
    EXPECT_TRUE(Eventually([&] { return writing.load(); }));
    // The flag is set just before the call, so this pause lets the writer get into Write and gives
    // bytes sent too early time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peer.Received().substr(opened), "ab");
    peer.Send(resume);
    // Joined before written is read, as that variable has no lock.
    writer.join();
    EXPECT_EQ(written, 4u);
    // Six bytes are the "ab" from before and the "held" let go by the resume.
    EXPECT_TRUE(Eventually([&] { return peer.Received().size() >= opened + 6; }));
    stop = true;
    reader.join();
    EXPECT_EQ(peer.Received().substr(opened), "abheld");
    line.Close();
}

TEST(NetworkLine, BrokenTelnetFromThePeerLeavesTheDataAroundIt) {
    Bytes script = {'<'};
    script.insert(script.end(), 20000, 0xFF);  // a flood of IAC: 10000 data bytes 0xFF
    script.push_back('|');
    // Asks for and offers each of the 256 option numbers, known or not; none of it may come out as
    // data.
    for (int option = 0; option < 256; ++option) {
        script.insert(script.end(), {255, 253, static_cast<std::uint8_t>(option), 255, 251,
                                     static_cast<std::uint8_t>(option)});
    }
    // The report is complete after its one value, 0x30, so 'b' is expected as data, and the value
    // is still taken as the modem state.
    script.insert(script.end(), {'a', 255, 250, 44, 107, 0x30, 'b'});  // no IAC SE
    script.insert(script.end(), {255, 250, 24});                       // never ended
    // With the 24 before them these bytes make up kMaxSubnegotiation, where an unended command
    // must be given up: the x's are swallowed and the '>' after them is data again.
    script.insert(script.end(), serial::TelnetCodec::kMaxSubnegotiation - 1, 'x');
    script.insert(script.end(), {'>'});
    Bytes expected = {'<'};
    expected.insert(expected.end(), 10000, 0xFF);
    expected.insert(expected.end(), {'|', 'a', 'b', '>'});

    TelnetPeer peer;
    NetworkLine line;
    Open(line, peer.Name());
    peer.Send(script);
    // The closing '>' shows that the stream is back in step after all the broken parts.
    EXPECT_EQ(ReadFor(line, expected.size()), expected);
    EXPECT_FALSE(line.DeviceLost());
    const std::optional<serial::ComPortReport> report = line.ServerReport();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->modemState, 0x30);
    line.Close();
}

}  // namespace
