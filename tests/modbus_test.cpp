// comdebug against a real Modbus RTU stack: Debian's pymodbus behind a pty relay
// (tests/modbus/modbus_peer.py).

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <vector>

#include "app/Tz483_uart.h"
#include "app/protocol_options.h"
#include "protocol/options.h"
#include "serial/serial_port.h"
#include "terminal/slot_controls.h"
#include "terminal/traffic_log.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"

namespace {

using protocol::ChecksumKind;

// The peer: a pymodbus server or client on a pty of its own, relayed to COM5.
class ModbusPeer {
  public:
    // The arguments are built before the process starts, so LinkIn has made the directory by the
    // time the peer puts its link there.
    ModbusPeer(const testbed::ScratchConfig& config, const std::string& role, int baud)
        : process_(MODBUS_PYTHON,
                   {MODBUS_PEER, role, "--link", LinkIn(config), "--baud", std::to_string(baud)},
                   {.stderrPath = {}, .environment = {}, .feedInput = true}) {
        // Any other first line leaves ready_ false; the tests assert ready() before they open
        // COM5, the name of the peer's link.
        ready_ = process_.ReadLine(10000) == "ready";
    }
    // Ends it by its input, so that it removes its link.
    ~ModbusPeer() {
        process_.CloseInput();
        for (int waited = 0; !process_.Ended() && waited < 3000; waited += 10) QTest::qWait(10);
    }
    ModbusPeer(const ModbusPeer&) = delete;
    ModbusPeer& operator=(const ModbusPeer&) = delete;

    bool ready() const { return ready_; }
    // One request of the client, and its result as a line of JSON.
    std::string Ask(const std::string& request) {
        // The form under test lives in this same thread, so the reads are kept short and qWait
        // runs its events between them; during one long read the form could not answer the client
        // being asked. After 500 rounds without a line the result is an empty string.
        process_.WriteLine(request);
        for (int waited = 0; waited < 5000; waited += 10) {
            const std::string line = process_.ReadLine(5);
            if (!line.empty()) return line;
            QTest::qWait(10);
        }
        return {};
    }
    void Write(const std::string& hex) const { process_.WriteLine("raw " + hex); }

  private:
    static std::string LinkIn(const testbed::ScratchConfig& config) {
        std::filesystem::create_directories(config.portDirectory());
        return (config.portDirectory() / "COM5").string();
    }

    test_support::ChildProcess process_;
    bool ready_ = false;
};

class Modbus : public testing::Test {
  protected:
    // An ASSERT in a helper leaves only the helper, so after a failed open the test itself still
    // goes on.
    void Open(int baud) {
        form.ComboBox1->setText(QStringLiteral("COM5"));
        form.ComboBox2->setText(QString::number(baud));
        form.Button1Click();
        ASSERT_TRUE(form.port().IsOpen());
    }
    void Choose(const protocol::Options& options) {
        ASSERT_EQ(form.protocolOptions().store().Choose(options), "");
    }
    // Commits what the memo still holds back, as the text would lack it otherwise, and drops empty
    // lines so that tests compare records alone.
    QStringList Records() {
        form.Memo->CommitPending();
        QStringList lines = form.Memo->toPlainText().split(u'\n');
        lines.removeAll(QString());
        return lines;
    }
    QStringList Received() {
        QStringList received;
        for (const QString& line : Records()) {
            if (line.startsWith(terminal::ReceivePrefix())) received << line;
        }
        return received;
    }
    // Lets the window run until n frames have been received.
    void WaitForFrames(std::uint64_t n) {
        // Running out of time is no failure here, so callers check the count themselves.
        for (int waited = 0; form.counters().rxFrames() < n && waited < 5000; waited += 10) {
            QTest::qWait(10);
        }
        QTest::qWait(100);  // and a moment more, for what must not come
    }

    // Declared before the form, so the scratch configuration is in place when the form is built
    // and outlasts it.
    testbed::ScratchConfig config;
    TForm1 form;
};

// 01 03 14, the ten registers 1000..1009, and their CRC.
const QString kTenRegisters = QStringLiteral(
    "接收：  01 03 14 03 E8 03 E9 03 EA 03 EB 03 EC 03 ED 03 EE 03 EF 03 F0 03 F1 C7 64");

// The slot's text has six bytes; the checksum option adds C5 CD when it is sent. The reply has 3 +
// 20 + 2 = 25 bytes and must show up as one record, with its CRC accepted by checkReceived.
TEST_F(Modbus, ASlotWithCrc16ModbusReadsTenRegistersAsOneRecordThatChecks) {
    ModbusPeer server(config, "server", 9600);
    ASSERT_TRUE(server.ready());
    Open(9600);
    protocol::Options options;
    options.slotOptions[0].checksum = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    options.checkReceived = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    Choose(options);
    form.Edit_send1buff->setText(QStringLiteral("01 03 00 00 00 0A"));
    form.Button_send1Click();
    WaitForFrames(1);
    EXPECT_EQ(Records(),
              (QStringList{QStringLiteral("发送：  01 03 00 00 00 0A C5 CD"), kTenRegisters}));
    EXPECT_EQ(form.counters().checkFailures(), 0u);
}

TEST_F(Modbus, AReplySlotWithAPatternAnswersTheClientsReadAndNotAnotherUnits) {
    ModbusPeer client(config, "client", 9600);
    ASSERT_TRUE(client.ready());
    Open(9600);
    protocol::Options options;
    // The client's "read 1 0 10" arrives as 01 03 00 00 00 0A and a CRC, which the star takes in.
    // The read of unit 2 starts with 02 and so does not match.
    options.slotOptions[0].match = *protocol::ParseReplyPattern("01 03 00 00 00 0A *").value;
    options.slotOptions[0].checksum = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    Choose(options);
    // 14 is the byte count, 20, for the ten registers 0 to 9; the CRC is left to the slot's
    // checksum.
    form.Edit_send1buff->setText(
        QStringLiteral("01 03 14 00 00 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09"));
    emit form.ComboBox_send1->activated(terminal::Reply);
    EXPECT_EQ(client.Ask("read 1 0 10"), R"({"registers": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]})");
    const std::string other = client.Ask("read 2 0 10");
    EXPECT_NE(other.find("No response received"), std::string::npos) << other;
    // Both requests were received, but only the first was answered.
    EXPECT_EQ(form.counters().rxFrames(), 2u);
    EXPECT_EQ(form.counters().txSends(), 1u);
}

// Modbus RTU frames reach 256 bytes; 3.5 character times of silence end them.
protocol::Options ModbusFraming() {
    protocol::Options options;
    options.frame.silence = protocol::FrameOptions::Silence::Characters;
    // With ten bits to a character this is 35 bit times: about 3.6 ms at 9600 baud and 0.3 ms at
    // 115200.
    options.frame.gapChars = 3.5;
    options.frame.maxLength = 256;
    return options;
}

TEST_F(Modbus, WithThreeAndAHalfCharacterTimesA256ByteFrameStaysOneRecord) {
    for (const int baud : {9600, 115200}) {
        SCOPED_TRACE(baud);
        // One form serves both rates, and the counts below are the same in each round, so what the
        // first round left must be gone before the second.
        form.Button7Click();
        form.Button_clear_memoClick();
        ModbusPeer server(config, "server", baud);
        ASSERT_TRUE(server.ready());
        Open(baud);
        Choose(ModbusFraming());
        std::string frame;
        for (int i = 0; i < 256; ++i)
            frame += QStringLiteral("%1").arg(i, 2, 16, QChar(u'0')).toStdString();
        server.Write(frame);
        WaitForFrames(1);
        EXPECT_EQ(form.counters().rxFrames(), 1u);
        EXPECT_EQ(form.counters().rxBytes(), 256u);
    }
}

TEST_F(Modbus, A255ByteRequestGetsOneReply) {
    ModbusPeer client(config, "client", 115200);
    ASSERT_TRUE(client.ready());
    Open(115200);
    protocol::Options options = ModbusFraming();
    // 7B is 123 registers; the star takes the byte count, the 246 value bytes and the CRC.
    options.slotOptions[0].match = *protocol::ParseReplyPattern("01 10 00 00 00 7B *").value;
    options.slotOptions[0].checksum = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    Choose(options);
    form.Edit_send1buff->setText(QStringLiteral("01 10 00 00 00 7B"));
    emit form.ComboBox_send1->activated(terminal::Reply);
    // Write Multiple Registers of 123 registers: 9 bytes, 246 of values and the CRC.
    EXPECT_EQ(client.Ask("write 1 0 123"), R"({"written": 123})");
    // Were the request cut in two, the rest would be counted as a second frame by now.
    QTest::qWait(200);
    EXPECT_EQ(form.counters().rxFrames(), 1u);
    EXPECT_EQ(form.counters().rxBytes(), 255u);
    EXPECT_EQ(form.counters().txSends(), 1u);
}

}  // namespace
