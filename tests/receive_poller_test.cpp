#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QScrollBar>
#include <QTextBlock>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "protocol/options.h"
#include "terminal/receive_poller.h"
#include "terminal/send_slots.h"
#include "terminal/traffic_log.h"
#include "tests/support/terminal_fixture.h"

namespace {

class ReceivePoller : public test_support::TerminalFixture {
  protected:
    // The bytes of every received record in the log, in order.
    std::string ReceivedBytes() const {
        std::string bytes;
        for (const QString& line : Log().split(u'\n')) {
            if (!line.startsWith(terminal::ReceivePrefix())) continue;
            for (const QString& pair :
                 line.mid(terminal::ReceivePrefix().size()).split(u' ', Qt::SkipEmptyParts)) {
                bytes.push_back(static_cast<char>(pair.toUInt(nullptr, 16)));
            }
        }
        return bytes;
    }
    int RecordCount() const { return static_cast<int>(Log().count(terminal::ReceivePrefix())); }
};

TEST_F(ReceivePoller, AFrameEndsOnTheSecondEmptyPollAndIsLoggedInRed) {
    DeviceSends("\x01\x02");
    Ticks(2);
    EXPECT_EQ(RecordCount(), 0);
    form.show();
    form.Memo->verticalScrollBar()->setValue(0);
    Ticks(1);
    EXPECT_EQ(Log(), QStringLiteral("接收：  01 02\n"));
    EXPECT_EQ(
        form.Memo->Document()->firstBlock().begin().fragment().charFormat().foreground().color(),
        QColor(255, 0, 0));
    EXPECT_EQ(form.counters().rxBytes(), 2u);
    EXPECT_EQ(form.counters().rxFrames(), 1u);
    EXPECT_EQ(form.Label_rec_bytes->caption(), QStringLiteral("2"));
    EXPECT_EQ(form.Label_rec_strs->caption(), QStringLiteral("1"));
    EXPECT_EQ(form.Memo->verticalScrollBar()->value(), form.Memo->verticalScrollBar()->maximum());
    Ticks(5);
    EXPECT_EQ(RecordCount(), 1);
}

TEST_F(ReceivePoller, OneEmptyPollInsideABurstKeepsOneFrameAndTwoSplitIt) {
    struct Case {
        const char* name;
        int ticksBetween;
        int records;
    };
    for (const Case& c : {Case{"one empty poll", 1, 1}, Case{"two empty polls", 2, 2}}) {
        form.Button_clear_memoClick();
        DeviceSends("\x0A");
        Ticks(1);
        Ticks(c.ticksBetween);
        DeviceSends("\x0B");
        Ticks(3);
        EXPECT_EQ(RecordCount(), c.records) << c.name;
        EXPECT_EQ(ReceivedBytes(), "\x0A\x0B") << c.name;
        Ticks(3);
    }
}

TEST_F(ReceivePoller, NoPortOpenLogsNothing) {
    form.Button7Click();
    device.Write("\x01");
    Ticks(20);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_EQ(form.counters().rxFrames(), 0u);
}

TEST_F(ReceivePoller, SlotsInReplyModeAnswerEachFrameInSlotOrder) {
    form.Edit_send2buff->setText(QStringLiteral("22"));
    form.Edit_send4buff->setText(QStringLiteral("44 45"));
    form.Edit_send3buff->setText(QStringLiteral("33"));
    for (auto* mode : {form.ComboBox_send2, form.ComboBox_send4}) emit mode->activated(2);
    DeviceSends("\x01");
    Ticks(3);
    EXPECT_EQ(Log(), QStringLiteral("接收：  01\n发送：  22\n发送：  44 45\n"));
    EXPECT_EQ(device.ReadAvailable(), "\x22\x44\x45");
    EXPECT_EQ(form.counters().txSends(), 2u);
    QTextCursor lastRecord(form.Memo->Document()->findBlockByNumber(2));
    lastRecord.movePosition(QTextCursor::EndOfBlock);
    EXPECT_EQ(lastRecord.charFormat().foreground().color(), QColor(0, 0, 255));
}

TEST_F(ReceivePoller, AReplySlotWithAPatternAnswersOnlyTheFramesThatMatch) {
    std::array<protocol::SlotOptions, 4> options{};
    options[1].match = *protocol::ParseReplyPattern("01 ?? *").value;
    options[1].checksum = protocol::DefaultOption(protocol::ChecksumKind::Xor8);
    form.sendSlots().SetSlotOptions(options);
    form.Edit_send2buff->setText(QStringLiteral("22 23"));
    form.Edit_send3buff->setText(QStringLiteral("33"));
    for (auto* mode : {form.ComboBox_send2, form.ComboBox_send3}) emit mode->activated(2);
    const struct {
        std::string frame;
        std::string answer;
    } cases[] = {
        {std::string("\x01\x05", 2), std::string("\x22\x23\x01\x33", 4)},
        {std::string("\x01\x05\x06", 3), std::string("\x22\x23\x01\x33", 4)},
        {std::string("\x02\x05", 2), "\x33"},
        {std::string("\x01", 1), "\x33"},
    };
    for (const auto& c : cases) {
        DeviceSends(c.frame);
        Ticks(3);
        EXPECT_EQ(device.ReadAvailable(), c.answer);
    }
}

// A frame that reaches 252 bytes ends on the tick that fills it, with its reply; what is left
// starts the next frame.
TEST_F(ReceivePoller, AFullFrameEndsAtOnceAndTheRestStartsTheNext) {
    form.Edit_send1buff->setText(QStringLiteral("06"));
    emit form.ComboBox_send1->activated(terminal::Reply);
    const struct {
        std::size_t bytes;
        std::size_t left;
        int records;
    } cases[] = {{252, 0, 1}, {300, 48, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        form.Button_clear_memoClick();
        std::string burst;
        for (std::size_t i = 0; i < c.bytes; ++i) burst.push_back(static_cast<char>(i));
        DeviceSends(burst);
        Ticks(1);
        EXPECT_EQ(RecordCount(), 1);
        EXPECT_EQ(form.counters().rxBytes(), 252u);
        EXPECT_EQ(form.counters().txSends(), 1u);
        EXPECT_EQ(form.poller().frameLength(), c.left);
        Ticks(2);
        EXPECT_EQ(RecordCount(), c.records);
        EXPECT_EQ(ReceivedBytes(), burst);
        EXPECT_EQ(form.counters().rxBytes(), c.bytes);
        EXPECT_EQ(device.ReadAvailable(), std::string(static_cast<std::size_t>(c.records), '\x06'));
    }
}

TEST_F(ReceivePoller, TenThousandBytesAtOnceArriveInFullAndInOrder) {
    std::string stream;
    for (int i = 0; i < 10000; ++i) stream.push_back(static_cast<char>(i * 7 + i / 256));
    device.Write(stream);
    for (int i = 0; i < 2000 && form.counters().rxBytes() < stream.size(); ++i) {
        QTest::qWait(1);
        Ticks(1);
    }
    Ticks(3);
    EXPECT_EQ(form.counters().rxBytes(), stream.size());
    // The log keeps its last 100 shown lines; the counters saw every byte.
    const std::string logged = ReceivedBytes();
    EXPECT_EQ(logged, stream.substr(stream.size() - logged.size()));
}

TEST_F(ReceivePoller, AFrameGatheredDuringAClearLandsInTheEmptiedLog) {
    form.Edit_send1buff->setText(QStringLiteral("01"));
    form.Button_send1Click();
    DeviceSends("\x09");
    Ticks(1);
    form.Button_clear_memoClick();
    Ticks(2);
    EXPECT_EQ(Log(), QStringLiteral("接收：  09\n"));
    EXPECT_EQ(form.counters().rxFrames(), 1u);
    EXPECT_EQ(form.counters().txSends(), 0u);
}

TEST_F(ReceivePoller, ClosingThePortMidFrameStillLogsTheFrame) {
    DeviceSends("\x07\x08");
    Ticks(1);
    form.Button7Click();
    Ticks(2);
    EXPECT_EQ(Log(), QStringLiteral("接收：  07 08\n"));
}

}  // namespace

namespace {

// The poll timer running as in the program, on the event loop.
class ReceivePollerRunning : public ReceivePoller {
  protected:
    void SetUp() override {
        ReceivePoller::SetUp();
        form.Timer1->setEnabled(true);
        QObject::connect(form.Timer1, &widgets::Timer::tick, [this] { ++ticks; });
    }
    // The ticks seen over a stretch of the event loop.
    int TicksDuring(int ms) {
        const int before = ticks;
        QTest::qWait(ms);
        return ticks - before;
    }
    bool Asleep() {
        return QTest::qWaitFor([&] { return form.Timer1->asleep(); }, 2000);
    }

    int ticks = 0;
};

TEST_F(ReceivePollerRunning, SleepsWithNoPortAndWithAQuietPortAndWakesOnData) {
    ASSERT_TRUE(Asleep()) << "a quiet open port";
    EXPECT_EQ(TicksDuring(200), 0);
    EXPECT_TRUE(form.Timer1->isTicking()) << "the timer keeps its settings";

    device.Write("\x01\x02");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxFrames() == 1; }, 2000));
    EXPECT_EQ(Log(), QStringLiteral("接收：  01 02\n"));
    ASSERT_TRUE(Asleep()) << "asleep again after the frame";

    form.Button7Click();
    ASSERT_TRUE(Asleep());
    device.Write("\x03");
    EXPECT_EQ(TicksDuring(200), 0) << "no port open";
    EXPECT_EQ(form.counters().rxFrames(), 1u);
}

// While a stream is gathered into frames the reader does the polls: the window wakes to take
// the first bytes and then only to hand on frames, never just to count a poll.
TEST_F(ReceivePollerRunning, WhileFramesAreGatheredTheWindowWakesOnlyToHandThemOn) {
    const struct {
        const char* name;
        std::optional<int> gapMs;
    } cases[] = {{"two empty polls", std::nullopt}, {"50 ms of silence", 50}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FrameOptions frame;
        if (c.gapMs) {
            frame.silence = protocol::FrameOptions::Silence::Milliseconds;
            frame.gapMs = *c.gapMs;
        }
        form.poller().SetFrameOptions(frame);
        form.Button_clear_memoClick();
        ASSERT_TRUE(Asleep());
        const int before = ticks;
        // 64 bytes every 8 ms, 4 KB in all: frames of 252 bytes, three polls each.
        std::thread writer([&] {
            for (int i = 0; i < 64; ++i) {
                device.Write(std::string(64, static_cast<char>(i)));
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() == 64u * 64; }, 5000));
        writer.join();
        ASSERT_TRUE(Asleep());
        // 16 frames of 252 bytes and the rest, or more where a writer held up split one.
        const auto frames = static_cast<int>(form.counters().rxFrames());
        EXPECT_GE(frames, 17);
        EXPECT_LE(ticks - before, frames + 1);
    }
}

TEST_F(ReceivePollerRunning, ClosingMidFrameTicksOnUntilTheFrameEndsThenSleeps) {
    ASSERT_TRUE(Asleep());
    form.Timer1->setEnabled(false);
    DeviceSends("\x07");
    // The reader leaves the first byte after quiet to the tick its wake-up asks for; a tick
    // before that wake finds nothing to take.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            Ticks(1);
            return form.poller().frameLength() == 1;
        },
        2000));
    form.Button7Click();
    form.Timer1->setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxFrames() == 1; }, 2000));
    EXPECT_EQ(Log(), QStringLiteral("接收：  07\n"));
    ASSERT_TRUE(Asleep());
}

TEST_F(ReceivePollerRunning, ALostDeviceIsNoticedWhileAsleep) {
    ASSERT_TRUE(Asleep());
    device.Hangup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.port().IsOpen(); }, 2000));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已断开"));
    ASSERT_TRUE(Asleep());
    EXPECT_EQ(TicksDuring(100), 0);
}

}  // namespace

namespace {

TEST_F(ReceivePoller, ASendTheClearButtonAndClosingTheWindowCommitThePendingFrame) {
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"a send's record",
         [&] {
             form.Edit_send2buff->setText(QStringLiteral("22"));
             form.Button_send2Click();
         }},
        {"the clear button", [&] { QTest::mouseClick(form.Button_clear_memo, Qt::LeftButton); }},
        {"the window closing", [&] { form.close(); }},
    };
    // The first activation loads the settings over the slot texts: let it pass first.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    for (const auto& [name, use] : uses) {
        form.show();
        form.Button_clear_memoClick();
        DeviceSends("\x05");
        for (int i = 0; i < 3; ++i) form.Timer1Timer();
        ASSERT_TRUE(form.log().HasPending()) << name;
        use();
        EXPECT_FALSE(form.log().HasPending()) << name;
    }
    // What each use then shows.
    form.show();
    form.Button_clear_memoClick();
    DeviceSends("\x05");
    for (int i = 0; i < 3; ++i) form.Timer1Timer();
    form.Button_send2Click();
    EXPECT_EQ(form.Memo->toPlainText(), QStringLiteral("接收：  05\n发送：  22\n"));
    EXPECT_EQ(form.Label_rec_bytes->caption(), QStringLiteral("1"));
}

TEST_F(ReceivePollerRunning, AFlatOutStreamArrivesWholeAndInOrder) {
    constexpr std::size_t kTotal = 8 * 1024 * 1024;
    std::string received;
    received.reserve(kTotal);
    form.log().SetRecordHook([&](const QString& prefix, std::span<const std::uint8_t> bytes,
                                 const terminal::RecordStamp&) {
        if (prefix == terminal::ReceivePrefix()) received.append(bytes.begin(), bytes.end());
    });
    std::thread writer([&] {
        std::string chunk(65536, '\0');
        for (std::size_t sent = 0; sent < kTotal; sent += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                chunk[i] = static_cast<char>((sent + i) * 7 + (sent + i) / 251);
            }
            device.Write(chunk);
        }
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() == kTotal; }, 60000));
    writer.join();
    ASSERT_EQ(received.size(), kTotal);
    for (std::size_t i = 0; i < kTotal; ++i) {
        ASSERT_EQ(received[i], static_cast<char>(i * 7 + i / 251)) << "byte " << i;
    }
    EXPECT_LE(form.Memo->ShownLineCount(), terminal::TrafficLog::kMaxShownLines);
}

// A stream that has started is taken off the line while the window thread is held up for
// longer than the line can buffer: a writer that never waits has nothing refused.
TEST_F(ReceivePollerRunning, TheLineIsDrainedWhileTheWindowThreadIsHeldUp) {
    fcntl(device.master(), F_SETFL, fcntl(device.master(), F_GETFL) | O_NONBLOCK);
    constexpr int kPieces = 100;
    std::atomic<std::size_t> taken = 0;
    std::size_t refused = 0;
    std::thread writer([&] {
        const std::string piece(4096, '\x33');
        // 400 KB at about 400 KB/s, many times what a pseudo-terminal holds; the reader may
        // be kept off the processor for some 50 ms before a piece is refused.
        for (int i = 0; i < kPieces; ++i) {
            const ssize_t n = ::write(device.master(), piece.data(), piece.size());
            taken += n > 0 ? static_cast<std::size_t>(n) : 0;
            refused += piece.size() - (n > 0 ? static_cast<std::size_t>(n) : 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool streaming = QTest::qWaitFor([&] { return form.counters().rxBytes() > 0; }, 2000);
    // The window thread runs nothing until the writer is done.
    writer.join();
    ASSERT_TRUE(streaming);
    EXPECT_EQ(refused, 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() == taken; }, 5000))
        << form.counters().rxBytes() << " of " << taken;
}

// The descriptor the port opened the device with: the one of the device's that does not block
// (the device's own end, from openpty, does).
int PortDescriptor(const std::string& devicePath) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != devicePath) continue;
        const int fd = std::stoi(entry.path().filename().string());
        if ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) return fd;
    }
    return -1;
}

// The line is read off the window thread while data streams; the close must stop that first.
// A descriptor that takes the closed line's number afterwards is then left alone.
TEST_F(ReceivePollerRunning, AClosedLineIsNoLongerReadWhileDataStreams) {
    fcntl(device.master(), F_SETFL, fcntl(device.master(), F_GETFL) | O_NONBLOCK);
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        const std::string chunk(4096, '\x5a');
        while (writing) {
            // A closed line fills up; the writer then waits for it to be open again.
            if (::write(device.master(), chunk.data(), chunk.size()) < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t before = form.counters().rxBytes();
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() > before; }, 2000));
        const int closed = PortDescriptor(device.path());
        ASSERT_GE(closed, 0);
        form.Button7Click();
        ASSERT_FALSE(form.port().IsOpen());

        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        ASSERT_EQ(dup2(pipeEnds[0], closed), closed);
        ASSERT_EQ(::write(pipeEnds[1], "\x01", 1), 1);
        // Long enough for a reader still waiting on the number to take the byte.
        QTest::qWait(20);
        int queued = 0;
        EXPECT_EQ(ioctl(closed, FIONREAD, &queued), 0);
        EXPECT_EQ(queued, 1) << "something read the closed line's descriptor";
        close(closed);
        close(pipeEnds[0]);
        close(pipeEnds[1]);

        Open(QStringLiteral("COM3"));
        ASSERT_TRUE(form.port().IsOpen());
    }
    writing = false;
    writer.join();
}

}  // namespace
