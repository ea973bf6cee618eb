// The Win32 serial driver on real COM ports: scripts/test-windows.sh links COM5 and COM6 to
// two pseudo-terminals joined like a null-modem cable, and COM7 to one whose far end closes
// when it receives the text HANGUP.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/serial_port.h"

namespace {

using serial::ProbeResult;
using serial::SerialPort;
using std::chrono::steady_clock;

// Drives SerialPort through open, probe, read, write, modem-line and close calls on linked COM
// ports and checks what comes out the far end. Most tests open COM5 and COM6 as a pair: Send
// places bytes in one port's own buffer and writes them, and Receive polls the other until enough
// have come or time runs out. LineRate and SetLineRate go straight to the Win32 API, so the rate
// can be set and checked independently of the driver. The tests share the same ports, so each must
// leave them closed for the next, which the local SerialPort objects see to.
constexpr char kPortA[] = "COM5";
constexpr char kPortB[] = "COM6";
constexpr char kHangupPort[] = "COM7";
// Must be a number with no COM port behind it on the test machine, as the probe test expects it to
// be absent.
constexpr unsigned kAbsentNumber = 29;

// The port's own buffer serves for both directions, so a Send overwrites whatever the last read
// left there. The copy checks no bounds: bytes must fit the buffer. The result is the count the
// driver reports as written, 0 on a closed or lost port.
std::uint32_t Send(SerialPort& port, const std::string& bytes) {
    std::copy(bytes.begin(), bytes.end(), port.Buffer().begin());
    return port.WritePort(port.Buffer(), static_cast<std::uint32_t>(bytes.size()));
}

// Everything that arrives until count bytes are there or the time is up.
std::string Receive(SerialPort& port, std::size_t count, int waitMs = 5000) {
    std::string received;
    const auto deadline = steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (received.size() < count && steady_clock::now() < deadline) {
        const std::uint32_t n = port.ReadPort(port.Buffer());
        // Each read starts again at the front of the buffer, so its bytes are saved before the
        // next one. A read is appended whole, so the result can exceed count, and the callers'
        // exact comparisons then catch surplus bytes.
        received.append(port.Buffer().begin(), port.Buffer().begin() + n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return received;
}

std::string AllByteValues() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
    return bytes;
}

// The rate the line has, read past the driver.
DWORD LineRate(const char* name) {
    const std::string path = std::string("\\\\.\\") + name;
    // Share mode 0 asks for exclusive use, so this works only while no SerialPort holds the port.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    // Zeroed first, so a failed query also yields 0, the same answer as a failed open and never a
    // rate the tests expect.
    DCB state{};
    state.DCBlength = sizeof state;
    GetCommState(handle, &state);
    CloseHandle(handle);
    return state.BaudRate;
}

// Returns void because gtest's ASSERT macros need that. A failed assertion leaves only this
// helper, and the calling test carries on.
void SetLineRate(const char* name, DWORD rate) {
    const std::string path = std::string("\\\\.\\") + name;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << name;
    DCB state{};
    state.DCBlength = sizeof state;
    ASSERT_TRUE(GetCommState(handle, &state));
    // The rest of the state is what the driver just reported, so only the rate changes.
    state.BaudRate = rate;
    ASSERT_TRUE(SetCommState(handle, &state));
    CloseHandle(handle);
}

TEST(SerialPortWin32, ProbesTellAbsentFreeAndOurOwnPortInUse) {
    SerialPort port;
    EXPECT_EQ(port.ProbePort(kAbsentNumber), ProbeResult::PortAbsent);
    EXPECT_EQ(port.ProbeName(kPortA), ProbeResult::PortFree);
    ASSERT_TRUE(port.OpenPort(kPortA, 115200, 8));
    EXPECT_EQ(port.ProbeName(kPortA), ProbeResult::PortInUse);
    // The number 5 and the name COM5 must lead to the same port and the same answer.
    EXPECT_EQ(port.ProbePort(5), ProbeResult::PortInUse);

    // The probe left the open port alone.
    SerialPort other;
    ASSERT_TRUE(other.OpenPort(kPortB, 115200, 8));
    EXPECT_EQ(Send(port, "\x5A"), 1u);
    EXPECT_EQ(Receive(other, 1), "\x5A");
}

TEST(SerialPortWin32, NamesThatAreNoComPortOpenNothing) {
    const std::vector<std::string> names = {
        "",        "COM5(used)", "COM05",    "COM0",        "com",
        "C:",      "..\\COM5",   "COM5\\..", "\\\\.\\COM5", "PhysicalDrive0",
        "CONOUT$", "NUL",        "COM5:",    "/dev/null",   std::string("COM5\0x", 6),
        "\xFF\xFE"};
    SerialPort port;
    // Rate and byte size are valid here, so the name alone must cause each refusal. The list has
    // near misses such as COM05 and COM0, path forms, other devices, and a six-byte string that
    // reads as COM5 if cut at its embedded zero.
    for (const std::string& name : names) {
        EXPECT_FALSE(port.OpenPort(name, 9600, 8)) << name;
        EXPECT_FALSE(port.IsOpen()) << name;
        EXPECT_EQ(port.ProbeName(name), ProbeResult::PortAbsent) << name;
    }
}

TEST(SerialPortWin32, EveryByteValuePassesUnchangedBothWays) {
    SerialPort a;
    SerialPort b;
    ASSERT_TRUE(a.OpenPort(kPortA, 115200, 8));
    ASSERT_TRUE(b.OpenPort(kPortB, 115200, 8));
    // Includes bytes that line handling could swallow or rewrite, such as XON and XOFF (0x11,
    // 0x13), carriage return, line feed and zero.
    const std::string bytes = AllByteValues();
    EXPECT_EQ(Send(a, bytes), bytes.size());
    EXPECT_EQ(Receive(b, bytes.size()), bytes);
    EXPECT_EQ(Send(b, bytes), bytes.size());
    EXPECT_EQ(Receive(a, bytes.size()), bytes);
}

TEST(SerialPortWin32, ReadsGiveWhatIsQueuedAtTheBufferStart) {
    SerialPort a;
    SerialPort b;
    ASSERT_TRUE(a.OpenPort(kPortA, 9600, 8));
    ASSERT_TRUE(b.OpenPort(kPortB, 9600, 8));
    EXPECT_EQ(b.ReadPort(b.Buffer()), 0u);
    EXPECT_EQ(b.InputQueueCount(), 0u);

    // Again and again: the bytes counted as queued are the ones the next read gives.
    for (int round = 0; round < 50; ++round) {
        // The first byte is the round number, so bytes left over from an earlier round cannot pass
        // for this one's. In round 0 it is a zero byte, which the character list keeps where a C
        // string would end.
        const std::string bytes = {static_cast<char>(round), '\x02', '\x03', '\x04', '\x05'};
        ASSERT_EQ(Send(a, bytes), 5u);
        const auto deadline = steady_clock::now() + std::chrono::seconds(5);
        // The five bytes may arrive in pieces, so the exact checks wait until all are queued.
        while (b.InputQueueCount() < 5 && steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(b.InputQueueCount(), 5u) << round;
        ASSERT_EQ(b.ReadPort(b.Buffer()), 5u) << round;
        EXPECT_EQ(std::string(b.Buffer().begin(), b.Buffer().begin() + 5), bytes) << round;
        EXPECT_EQ(b.ReadPort(b.Buffer()), 0u) << round;
    }
    // The 51 empty reads above must not be mistaken for a vanished device.
    EXPECT_FALSE(b.DeviceLost());
}

TEST(SerialPortWin32, AFullBufferGoesOutWhole) {
    SerialPort a;
    SerialPort b;
    ASSERT_TRUE(a.OpenPort(kPortA, 115200, 8));
    ASSERT_TRUE(b.OpenPort(kPortB, 115200, 8));
    std::string bytes(serial::kTransferBufferSize, '\0');
    // Since 7 is odd, any 256 neighbouring bytes all differ: index 36 gives 252 and index 37 gives
    // 259, stored as 3. Lost or swapped bytes therefore show up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    // Reading runs alongside the write, so the write need not rely on the line holding a whole
    // buffer. The thread borrows b and bytes by reference and must be joined before they go.
    std::thread reader([&] { EXPECT_EQ(Receive(b, bytes.size(), 10000), bytes); });
    EXPECT_EQ(Send(a, bytes), bytes.size());
    reader.join();
}

TEST(SerialPortWin32, TheRateIsAppliedAndGivenBackAtTheClose) {
    // A rate unlike the 57600 opened below, so that a restored rate can be told from one left
    // behind.
    SetLineRate(kPortA, 4800);
    {
        SerialPort port;
        ASSERT_TRUE(port.OpenPort(kPortA, 57600, 8));
        // rfind from position 0 matches only at the start, and the trailing space keeps a rate
        // like 576000 from passing.
        EXPECT_EQ(port.LineDescription().rfind("57600 ", 0), 0u) << port.LineDescription();
        EXPECT_EQ(port.ProbeName(kPortA), ProbeResult::PortInUse);
        port.ClosePort();
        EXPECT_EQ(port.LineDescription(), "");
    }
    EXPECT_EQ(LineRate(kPortA), 4800u);
}

TEST(SerialPortWin32, RefusedSettingsOpenNothingAndALaterOpenWorks) {
    SerialPort port;
    // Each pair has one bad value beside a good one, so a refusal can be traced to either the rate
    // or the byte size.
    for (const auto& [rate, byteSize] :
         std::vector<std::pair<int, int>>{{0, 8}, {-9600, 8}, {9600, 4}, {9600, 9}}) {
        EXPECT_FALSE(port.OpenPort(kPortA, rate, static_cast<std::uint8_t>(byteSize)))
            << rate << " " << byteSize;
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_TRUE(port.OpenPort(kPortA, 9600, 8));
    EXPECT_FALSE(port.OpenPort(kPortB, 9600, 8)) << "a second port while one is open";
}

TEST(SerialPortWin32, OpenCloseAndOpenAgainAnyNumberOfTimes) {
    SerialPort a;
    SerialPort b;
    ASSERT_TRUE(b.OpenPort(kPortB, 115200, 8));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(a.OpenPort(kPortA, 115200, 8)) << round;
        a.ClosePort();
        EXPECT_FALSE(a.IsOpen());
        // Closing a port that is already closed must do no harm.
        a.ClosePort();
    }
    ASSERT_TRUE(a.OpenPort(kPortA, 115200, 8));
    // The far end stayed open through all 20 rounds and must still get data from the reopened
    // port.
    EXPECT_EQ(Send(a, "ok"), 2u);
    EXPECT_EQ(Receive(b, 2), "ok");
}

TEST(SerialPortWin32, AClosedPortReadsAndWritesNothing) {
    SerialPort port;
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
    EXPECT_EQ(Send(port, "x"), 0u);
    EXPECT_EQ(port.InputQueueCount(), 0u);
    ASSERT_TRUE(port.OpenPort(kPortA, 9600, 8));
    port.ClosePort();
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
    EXPECT_EQ(Send(port, "x"), 0u);
    // A port closed on request is not a lost one, even after reads and writes that gave 0.
    EXPECT_FALSE(port.DeviceLost());
}

// Wine drives a pseudo-terminal's modem lines through the same ioctls as Linux, and the
// pseudo-terminal refuses them with the same reason; the break goes through.
TEST(SerialPortWin32, APseudoTerminalRefusesItsModemLinesWithTheReasonAndTakesABreak) {
    SerialPort port;
    ASSERT_TRUE(port.OpenPort(kPortA, 9600, 8));
    std::string reason;
    EXPECT_FALSE(port.ReadModemLines(reason));
    EXPECT_EQ(reason, serial::kNoModemLinesReason);
    for (const serial::ModemLine line : {serial::ModemLine::Dtr, serial::ModemLine::Rts}) {
        for (const bool on : {true, false}) {
            const serial::LineAnswer answer = port.SetModemLine(line, on);
            EXPECT_TRUE(answer.refused());
            EXPECT_EQ(answer.reason, serial::kNoModemLinesReason);
        }
    }
    EXPECT_FALSE(port.SetBreak(true).refused()) << port.SetBreak(true).reason;
    EXPECT_FALSE(port.SetBreak(false).refused()) << port.SetBreak(false).reason;
    SerialPort farEnd;
    ASSERT_TRUE(farEnd.OpenPort(kPortB, 9600, 8));
    // Data must still pass once the break has been ended.
    ASSERT_EQ(Send(port, "\x01\x02"), 2u);
    EXPECT_EQ(Receive(farEnd, 2), "\x01\x02");
}

TEST(SerialPortWin32, AClosedPortRefusesEveryModemLineRequest) {
    SerialPort port;
    std::string reason;
    EXPECT_FALSE(port.ReadModemLines(reason));
    EXPECT_EQ(reason, serial::kNotOpenReason);
    EXPECT_EQ(port.SetModemLine(serial::ModemLine::Dtr, true).reason, serial::kNotOpenReason);
    EXPECT_EQ(port.SetBreak(true).reason, serial::kNotOpenReason);
}

// The reader's thread waits on the line's pending read: it is woken by what arrives, hands it
// over with the time it was seen, and stops when it is ended.
TEST(SerialPortWin32, AReaderIsWokenByWhatArrivesAndStopsAtOnce) {
    SerialPort port;
    SerialPort farEnd;
    ASSERT_TRUE(port.OpenPort(kPortA, 115200, 8));
    ASSERT_TRUE(farEnd.OpenPort(kPortB, 115200, 8));
    // Guards received and lastArrival, which the reader's callback writes and the test reads. The
    // callback takes no lock itself; the mutex is handed to WatchLine for that.
    std::mutex lock;
    std::string received;
    serial::ArrivalClock::time_point lastArrival{};
    // Taken before the bytes are sent, so the time of the wake that brings them cannot be earlier.
    const auto sent = serial::ArrivalClock::now();
    auto reader = port.WatchLine(lock, [&](const serial::LineWake& wake) {
        const std::size_t n = port.ReadPort(port.Buffer());
        received.append(port.Buffer().begin(), port.Buffer().begin() + n);
        lastArrival = wake.at;
        return std::optional<serial::LineReader::Drained>({.taken = n});
    });
    ASSERT_TRUE(reader);
    ASSERT_EQ(Send(farEnd, "wake"), 4u);
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        {
            // Held only for the check and released before the sleep, so that the callback can get
            // in between polls.
            const std::scoped_lock hold(lock);
            if (received.size() >= 4 || steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        const std::scoped_lock hold(lock);
        EXPECT_EQ(received, "wake");
        EXPECT_GE(lastArrival, sent);
    }
    // The reader ends before the port closes, as its callback reads from that port. It is also
    // declared after everything the callback uses, so an early return from a failed assertion
    // destroys it first.
    reader.reset();
    port.ClosePort();
}

// Last: the far end of COM7 is gone afterwards.
TEST(SerialPortWin32, AVanishedDeviceIsToldAndNeverHangs) {
    SerialPort port;
    ASSERT_TRUE(port.OpenPort(kHangupPort, 115200, 8));
    ASSERT_EQ(Send(port, "HANGUP"), 6u);
    const auto deadline = steady_clock::now() + std::chrono::seconds(5);
    while (!port.DeviceLost() && steady_clock::now() < deadline) {
        // Reading goes on while waiting, so the loss may come to light through a read; what the
        // read returns does not matter here.
        port.ReadPort(port.Buffer());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(port.DeviceLost());
    EXPECT_TRUE(port.IsOpen()) << "the port stays open until it is closed";
    // A lost port answers like a closed one, with 0 and without blocking, though IsOpen stays true
    // until ClosePort.
    EXPECT_EQ(port.ReadPort(port.Buffer()), 0u);
    EXPECT_EQ(Send(port, "x"), 0u);
    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
}

}  // namespace
