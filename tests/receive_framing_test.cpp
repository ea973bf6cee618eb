// Frames ended by the framing options, with comdebug-devsim sending as a device would: end
// bytes, a length limit, silence in milliseconds, and silence in character times on a line that
// hands each byte on in its own time.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <QTest>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/Tz483_uart.h"
#include "app/protocol_options.h"
#include "app/terminal_controls.h"
#include "protocol/options.h"
#include "serial/serial_port.h"
#include "terminal/receive_poller.h"
#include "terminal/traffic_log.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"
#include "widgets/timer.h"

namespace {

namespace fs = std::filesystem;
using Silence = protocol::FrameOptions::Silence;

class ReceiveFraming : public testing::Test {
  protected:
    // Runs devsim with the script on COM7 and the window's port open on it, until devsim ends.
    void Play(const std::string& script, const std::vector<std::string>& more = {}) {
        const fs::path file = config.root() / "device.script";
        std::ofstream(file) << "wait 200\n" << script << "wait 300\n";
        std::vector<std::string> args = {"--script", file.string(), "--port", "COM7"};
        args.insert(args.end(), more.begin(), more.end());
        test_support::ChildProcess devsim(
            DEVSIM_PATH, args, {.stderrPath = {}, .environment = {}, .feedInput = false});
        ASSERT_FALSE(devsim.ReadLine(5000).empty());
        form.ComboBox1->setText(QStringLiteral("COM7"));
        form.ComboBox2->setText(QString::number(baud));
        form.Button1Click();
        ASSERT_TRUE(form.port().IsOpen());
        for (int waited = 0; !devsim.Ended() && waited < 20000; waited += 10) QTest::qWait(10);
        ASSERT_TRUE(devsim.Ended());
        QTest::qWait(100);
    }
    void Use(const protocol::FrameOptions& frame) {
        protocol::Options options;
        options.frame = frame;
        ASSERT_EQ(form.protocolOptions().store().Choose(options), "");
    }
    // The received records, without their prefix.
    QStringList Received() {
        form.Memo->CommitPending();
        QStringList received;
        for (const QString& line : form.Memo->toPlainText().split(u'\n')) {
            if (line.startsWith(terminal::ReceivePrefix())) {
                received << line.mid(terminal::ReceivePrefix().size() + 1);
            }
        }
        return received;
    }

    testbed::ScratchConfig config;
    TForm1 form;
    int baud = 115200;
};

std::string Counting(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += QStringLiteral(" %1").arg(i % 256, 2, 16, QChar(u'0')).toStdString();
    return text;
}

TEST_F(ReceiveFraming, EndBytesEndAFrameAndStayInIt) {
    protocol::FrameOptions frame;
    frame.end = {0x0D, 0x0A};
    Use(frame);
    Play("send 41 0D 0A 42 43 0D 0A 44\n");
    EXPECT_EQ(Received(), (QStringList{"41 0D 0A", "42 43 0D 0A", "44"}));
}

TEST_F(ReceiveFraming, TheLengthLimitEndsAFrameAndTheRestStartsTheNext) {
    protocol::FrameOptions frame;
    frame.maxLength = 4;
    Use(frame);
    Play("send 01 02 03 04 05 06 07 08 09 0A\n");
    EXPECT_EQ(Received(), (QStringList{"01 02 03 04", "05 06 07 08", "09 0A"}));
}

TEST_F(ReceiveFraming, SilenceInMillisecondsSplitsOnlyLongerGaps) {
    const struct {
        int gapMs;
        QStringList records;
    } cases[] = {{20, {"01 02", "03 04"}}, {200, {"01 02 03 04"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gapMs);
        protocol::FrameOptions frame;
        frame.silence = Silence::Milliseconds;
        frame.gapMs = c.gapMs;
        Use(frame);
        form.Button_clear_memoClick();
        Play("send 01 02\nwait 60\nsend 03 04\n");
        EXPECT_EQ(Received(), c.records);
        form.Button7Click();
    }
}

// At 9600 baud a 64-byte frame takes 67 ms on the wire and arrives a byte or a few at a time,
// each piece closer to the last than 3.5 character times (3.6 ms) but further than a resting
// reader would read them; at 115200 Modbus RTU's fixed 1.75 ms holds.
TEST_F(ReceiveFraming, AFrameThatTricklesInAtItsRateStaysWholeWithCharacterTimes) {
    const struct {
        int baud;
        bool modbusTiming;
    } cases[] = {{9600, false}, {115200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        baud = c.baud;
        protocol::FrameOptions frame;
        frame.silence = Silence::Characters;
        frame.gapChars = 3.5;
        frame.modbusTiming = c.modbusTiming;
        frame.maxLength = 256;
        Use(frame);
        form.Button_clear_memoClick();
        Play("send" + Counting(64) + "\nwait 100\nsend 01 02\n",
             {"--pace", std::to_string(c.baud)});
        EXPECT_EQ(Received(), (QStringList{QString::fromStdString(Counting(64).substr(1)).toUpper(),
                                           QStringLiteral("01 02")}));
        form.Button7Click();
    }
}

// A tick reads the line and then hands on what it has; a window thread held up in between
// (here by the polled hook, longer than the 20 ms silence) must not take the time it lost for
// silence on the line, while the bytes that came meanwhile wait unseen. At 9600 baud a byte
// comes every millisecond.
TEST(ReceivePollerFraming, ATickHeldUpAfterItsReadSplitsNoFrame) {
    testbed::ScratchConfig config;
    const fs::path file = config.root() / "device.script";
    std::ofstream(file) << "wait 300\nsend" << Counting(128) << "\nwait 300\n";
    test_support::ChildProcess devsim(
        DEVSIM_PATH, {"--script", file.string(), "--port", "COM7", "--pace", "9600"},
        {.stderrPath = {}, .environment = {}, .feedInput = false});
    ASSERT_FALSE(devsim.ReadLine(5000).empty());

    serial::SerialPort port;
    ASSERT_TRUE(port.OpenPort("COM7", 9600, 8));
    widgets::Timer timer(10, true);
    app::TimerTicker ticks(timer);
    std::vector<std::size_t> frames;
    terminal::ReceivePoller poller(
        port, ticks,
        {.polled = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
         .frameEnded =
             [&](const protocol::Frame& frame) { frames.push_back(frame.bytes.size()); }});
    QObject::connect(&timer, &widgets::Timer::tick, [&] { poller.Tick(); });
    protocol::FrameOptions gap;
    gap.silence = Silence::Milliseconds;
    gap.gapMs = 20;
    poller.SetFrameOptions(gap);
    for (int waited = 0; !devsim.Ended() && waited < 20000; waited += 10) QTest::qWait(10);
    ASSERT_TRUE(devsim.Ended());
    QTest::qWait(100);
    EXPECT_EQ(frames, std::vector<std::size_t>{128});
}

// A reader kept off the processor past the silence that finds bytes has not seen the line go
// quiet: they may have come at any time since its last read. Here the window thread, at
// real-time priority on the one processor the test may use, keeps the reader away from 5 ms
// after the first byte until long after the 20 ms silence, while the second comes 10 ms after
// the first.
TEST(ReceivePollerFraming, AReaderThatLooksLateSplitsNoFrame) {
    const sched_param realtime{.sched_priority = 1};
    const sched_param normal{.sched_priority = 0};
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) != 0) {
        GTEST_SKIP() << "real-time priority is not allowed here";
    }
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal), 0);
    cpu_set_t all;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "the device needs a processor of its own";

    testbed::ScratchConfig config;
    const fs::path file = config.root() / "device.script";
    std::ofstream(file) << "wait 300\nsend 01\nwait 10\nsend 02\nwait 300\n";
    test_support::ChildProcess devsim(DEVSIM_PATH, {"--script", file.string(), "--port", "COM7"},
                                      {.stderrPath = {}, .environment = {}, .feedInput = false});
    ASSERT_FALSE(devsim.ReadLine(5000).empty());
    const auto started = std::chrono::steady_clock::now();
    // This thread, and the reader it starts, on one processor; the device on the others.
    const int mine = sched_getcpu();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(mine, &one);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    cpu_set_t others = all;
    CPU_CLR(mine, &others);
    ASSERT_EQ(sched_setaffinity(devsim.Pid(), sizeof others, &others), 0);

    serial::SerialPort port;
    ASSERT_TRUE(port.OpenPort("COM7", 9600, 8));
    widgets::Timer timer(10, true);
    app::TimerTicker ticks(timer);
    std::vector<std::size_t> frames;
    terminal::ReceivePoller poller(port, ticks,
                                   {.polled = {}, .frameEnded = [&](const protocol::Frame& frame) {
                                        frames.push_back(frame.bytes.size());
                                    }});
    QObject::connect(&timer, &widgets::Timer::tick, [&] { poller.Tick(); });
    protocol::FrameOptions gap;
    gap.silence = Silence::Milliseconds;
    gap.gapMs = 20;
    poller.SetFrameOptions(gap);
    while (std::chrono::steady_clock::now() < started + std::chrono::milliseconds(305)) {
        QTest::qWait(1);
    }
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal), 0);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof all, &all), 0);
    for (int waited = 0; !devsim.Ended() && waited < 20000; waited += 10) QTest::qWait(10);
    ASSERT_TRUE(devsim.Ended());
    QTest::qWait(100);
    EXPECT_EQ(frames, std::vector<std::size_t>{2});
}

}  // namespace
