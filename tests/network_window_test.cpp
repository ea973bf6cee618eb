// The window on network lines: ser2net in front of a pseudo-terminal plays the device server.
#include <dlfcn.h>
#include <netdb.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "app/log_file_recording.h"
#include "hex/hex_codec.h"
#include "terminal/reconnect.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/terminal_fixture.h"

namespace {

// Name lookups of hosts under ".slow.test" wait here until the test lets them go, then go on
// to the system's resolver; every other lookup goes there at once.
std::mutex gLookupLock;
std::condition_variable gLookupReleased;
bool gLookupHeld = false;
// Atomic because the tests read it without the lock while lookup threads change it.
std::atomic<int> gLookupsWaiting = 0;

// The flag changes under the lock, so a lookup cannot test it, miss the notification and then
// sleep on. All waiters are woken because several lookups may be held; with held set to true they
// test the flag again and stay.
void HoldLookups(bool held) {
    const std::lock_guard<std::mutex> hold(gLookupLock);
    gLookupHeld = held;
    gLookupReleased.notify_all();
}

}  // namespace

// glibc's declaration names its parameters with reserved names.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // This definition in the test program is found before the C library's, so RTLD_NEXT is needed
    // to reach the real one. A plain call to getaddrinfo here would call itself without end. The
    // static is set once, even when several threads arrive together.
    static const auto system = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // getaddrinfo may be given a null node, which a std::string cannot be built from.
    const std::string host = node != nullptr ? node : "";
    // The suffix is ten characters long, so the size test asks for at least one character before
    // it: "a.slow.test" waits, ".slow.test" alone does not.
    if (host.size() > 10 && host.ends_with(".slow.test")) {
        ++gLookupsWaiting;
        std::unique_lock<std::mutex> hold(gLookupLock);
        // Waiting gives the lock up, so HoldLookups can take it to clear the flag. The lock ends
        // with this block, before the real lookup, which may take long and must not keep
        // HoldLookups waiting.
        gLookupReleased.wait(hold, [] { return !gLookupHeld; });
        --gLookupsWaiting;
    }
    return system(node, service, hints, result);
}

namespace {

const QColor kRed(255, 0, 0);
const QColor kGreen(0, 128, 0);

class NetworkWindow : public ::testing::Test {
  protected:
    // Opens as the user does and waits for the open to end either way.
    void Open(const std::string& name, const QString& baud = QStringLiteral("115200")) {
        form.ComboBox1->setText(QString::fromStdString(name));
        form.ComboBox2->setText(baud);
        form.Button1Click();
        // qWaitFor runs the event loop, which lets the open make progress. The ten seconds leave
        // room for an open that ends by timeout. A failed assertion leaves only this helper, not
        // the test that called it, so the tests check the port or the caption themselves.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.panel().opening(); }, 10000));
    }

    // Everything the log shows as received, as hex pairs.
    QString ReceivedHex() {
        form.Memo->CommitPending();
        QStringList pairs;
        for (const QString& line : form.Memo->toPlainText().split('\n')) {
            if (line.startsWith(QStringLiteral("接收："))) {
                // Drops the three characters of the prefix; SkipEmptyParts swallows the run of
                // spaces after it. The bytes of all received lines are joined, so it makes no
                // difference how the traffic was split into frames.
                pairs << line.mid(3).split(' ', Qt::SkipEmptyParts);
            }
        }
        return pairs.join(' ');
    }

    static QString Hex(const std::string& bytes) {
        QStringList pairs;
        for (const char byte : bytes) {
            char pair[3];
            // Where char is signed, '\xFF' is -1; the cast makes it 255 again. ByteToHex fills two
            // characters without need of a terminator, as the length 2 is given below. The result
            // has the same spacing as ReceivedHex, so the two can be compared directly.
            hex::ByteToHex(pair, static_cast<std::uint8_t>(byte));
            pairs << QString::fromLatin1(pair, 2);
        }
        return pairs.join(' ');
    }

    // The order counts: members are built from the top and destroyed from the bottom, so the
    // scratch configuration and the server are there before the window and outlive it.
    testbed::ScratchConfig config;
    test_support::Ser2netServer server;
    TForm1 form;
};

TEST_F(NetworkWindow, AnRfc2217LineOpensShowsTheServersSettingsAndPassesEveryByte) {
    Open(server.Rfc2217Name(), QStringLiteral("57600"));
    ASSERT_TRUE(form.port().IsOpen()) << form.Label6->toolTip().toStdString();
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    EXPECT_TRUE(form.Label6->toolTip().startsWith(QStringLiteral("57600 8N1, RTS/CTS off")))
        << form.Label6->toolTip().toStdString();
    // Read at the device's side, this shows that the chosen speed went through the server and did
    // not merely reach the tooltip.
    EXPECT_EQ(server.DeviceSpeed(), 57600u);

    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // 256 values and 300 times 0xFF make 556 bytes. 0xFF is Telnet's command byte and travels
    // doubled, so a fault in undoubling would change the count.
    bytes += std::string(300, '\xFF');
    server.device().Write(bytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() >= bytes.size(); }, 5000));
    // The wait above ends as soon as enough bytes are counted. The extra time lets surplus bytes
    // arrive, so that the exact count below can fail on them.
    QTest::qWait(100);
    EXPECT_EQ(form.counters().rxBytes(), bytes.size());
    // The log keeps its last 100 lines; the count holds them all, the log the frames' bytes.
    EXPECT_EQ(ReceivedHex(), Hex(bytes));

    // FF FA and FF F0 open and close a Telnet subnegotiation, so these bytes reach the device
    // whole only if each FF is escaped. The expected string states its length 6 because it holds a
    // zero byte, at which a plain literal would end.
    form.Edit_send3buff->setText(QStringLiteral("FF FF 00 FF FA F0"));
    form.Button_send3Click();
    EXPECT_EQ(server.device().ReadAvailable(5000), std::string("\xFF\xFF\x00\xFF\xFA\xF0", 6));
    EXPECT_EQ(form.counters().txBytes(), 6u);
}

TEST_F(NetworkWindow, ARawTcpLineCarriesTheBytesAndHasNoModemLines) {
    Open(server.TcpName());
    ASSERT_TRUE(form.port().IsOpen()) << form.Label6->toolTip().toStdString();
    // On an RFC 2217 line FF FA would begin a subnegotiation; a raw TCP line has to hand the same
    // bytes over as data.
    server.device().Write(std::string("\xFF\xFA\x2C\x01", 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() >= 4; }, 5000));
    EXPECT_EQ(ReceivedHex(), QStringLiteral("FF FA 2C 01"));
    std::string reason;
    // Raw TCP has no channel beside the data, so modem lines and break are refused even though the
    // port is open.
    EXPECT_FALSE(form.port().ReadModemLines(reason));
    EXPECT_TRUE(form.port().SetBreak(true).refused());
}

TEST_F(NetworkWindow, AKilledServerIsALostLineAndReconnectBringsItBack) {
    form.reconnect().SetEnabled(true);
    Open(server.Rfc2217Name());
    ASSERT_TRUE(form.port().IsOpen());
    server.device().Write("\x01\x02");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() >= 2; }, 5000));

    // Nothing is called on the window after this; it has to notice the lost connection by itself.
    server.Kill();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.port().IsOpen(); }, 5000));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已断开"));
    EXPECT_EQ(form.Label6->fontColour(), kRed);
    EXPECT_TRUE(form.reconnect().waiting());

    // No button is pressed here either: the open that follows comes from the reconnect enabled at
    // the start.
    server.Restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.port().IsOpen(); }, 10000));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    server.device().Write("\x03");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() >= 3; }, 5000));
    QTest::qWait(100);
    // Nothing counted twice.
    EXPECT_EQ(form.counters().rxBytes(), 3u);
    EXPECT_EQ(ReceivedHex(), QStringLiteral("01 02 03"));
}

TEST_F(NetworkWindow, AFailedOpenSaysWhyBesideOpenFailed) {
    // A port with no listener, so that the first case is refused by the system rather than timing
    // out.
    const std::uint16_t nobody = test_support::FreeTcpPort();
    const struct {
        std::string name;
        QString says;
    } cases[] = {
        {"rfc2217://127.0.0.1:" + std::to_string(nobody), QStringLiteral("拒绝连接")},
        {"tcp://no-such-host.invalid:2000", QStringLiteral("找不到主机 no-such-host.invalid")},
        {"tcp://127.0.0.1:99999", QStringLiteral("端口号应为 1 到 65535")},
        {"socket://127.0.0.1:2000", QStringLiteral("只认识 rfc2217:// 和 tcp://")},
    };
    // All cases use one window, so each open begins where the last failure left it. This is why
    // Button1 has to be enabled again at the end of every round.
    for (const auto& c : cases) {
        Open(c.name);
        EXPECT_FALSE(form.port().IsOpen()) << c.name;
        EXPECT_EQ(form.Label6->caption(), QStringLiteral("打开失败")) << c.name;
        EXPECT_EQ(form.Label6->fontColour(), kRed) << c.name;
        EXPECT_TRUE(form.Label6->toolTip().contains(c.says))
            << c.name << ": " << form.Label6->toolTip().toStdString();
        EXPECT_TRUE(form.Button1->isEnabled()) << c.name;
    }
}

TEST_F(NetworkWindow, TheWindowGoesOnWhileANameIsLookedUp) {
    // Held before the click, since the lookup could otherwise slip through before the test looks.
    HoldLookups(true);
    form.ComboBox1->setText(QStringLiteral("rfc2217://board.slow.test:2000"));
    form.Button1Click();
    ASSERT_TRUE(QTest::qWaitFor([] { return gLookupsWaiting == 1; }, 5000));
    // The lookup hangs; the window's events still run.
    EXPECT_TRUE(form.panel().opening());
    EXPECT_FALSE(form.Button1->isEnabled());
    bool ticked = false;
    // A zero timer fires only from the event loop, so the tick proves that events are handled
    // while the lookup is stuck.
    QTimer::singleShot(0, &form, [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked; }, 1000));
    form.Edit_send1buff->setText(QStringLiteral("01"));
    EXPECT_EQ(form.Edit_send1buff->text(), QStringLiteral("01"));

    // The lookup now goes on to the system's resolver. Names under .test are reserved and not in
    // public DNS, so the open is expected to fail and name the host.
    HoldLookups(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.panel().opening(); }, 10000));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("打开失败"));
    EXPECT_TRUE(form.Label6->toolTip().contains(QStringLiteral("board.slow.test")));
}

TEST_F(NetworkWindow, TheCloseButtonCallsOffAConnectingOpen) {
    HoldLookups(true);
    form.ComboBox1->setText(QStringLiteral("tcp://other.slow.test:2000"));
    form.Button1Click();
    ASSERT_TRUE(QTest::qWaitFor([] { return gLookupsWaiting == 1; }, 5000));
    form.Button7Click();
    EXPECT_FALSE(form.panel().opening());
    EXPECT_TRUE(form.Button1->isEnabled());
    HoldLookups(false);
    // Lets the abandoned lookup leave the gate, and the short wait after it gives a late result
    // time to arrive. That result must neither open the port nor show a failure for an open the
    // user called off.
    ASSERT_TRUE(QTest::qWaitFor([] { return gLookupsWaiting == 0; }, 5000));
    QTest::qWait(50);
    EXPECT_FALSE(form.port().IsOpen());
    EXPECT_NE(form.Label6->caption(), QStringLiteral("打开失败"));
}

TEST_F(NetworkWindow, ALookupThatNeverEndsFailsAfterFiveSeconds) {
    // The hold is not released until the checks are done, so only a time limit can end this open.
    // The test proves that it ends within the ten seconds of Open, not that it takes exactly five.
    HoldLookups(true);
    Open("rfc2217://stuck.slow.test:2000");
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("打开失败"));
    EXPECT_TRUE(form.Label6->toolTip().contains(QStringLiteral("查找主机 stuck.slow.test 超时")))
        << form.Label6->toolTip().toStdString();
    // The flag is global and would outlast the test, and with it the lookup still waiting at the
    // gate.
    HoldLookups(false);
}

TEST_F(NetworkWindow, TheLogFileNamesTheAddressAndGetsOnlyTheData) {
    const std::filesystem::path path = config.root() / "traffic.log";
    {
        // The inner block destroys the recording before the file is read, so nothing is still
        // being written then. The port is closed inside it, because the closing line is expected
        // in the file too.
        app::LogFileRecording recording(form.log(), form.panel(), path.string());
        Open(server.Rfc2217Name());
        ASSERT_TRUE(form.port().IsOpen());
        // Telnet commands ride along with the data; the file and the counters see the data.
        form.port().SetModemLine(serial::ModemLine::Dtr, true);
        server.device().Write(std::string("\x01\xFF\x02", 3));
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().rxBytes() >= 3; }, 5000));
        QTest::qWait(100);
        form.Button7Click();
    }
    std::ifstream file(path);
    std::vector<std::string> texts;
    // Cuts the 24 bytes in front of each text so that the comparisons start at the text itself. A
    // shorter line makes substr throw std::out_of_range, which fails the test.
    for (std::string line; std::getline(file, line);) texts.push_back(line.substr(24));
    ASSERT_EQ(texts.size(), 3u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // line is left open.
    EXPECT_EQ(texts[0].rfind("串口已打开 " + server.Rfc2217Name() + " 115200，115200 8N1", 0), 0u)
        << texts[0];
    EXPECT_NE(texts[0].find("127.0.0.1:" + std::to_string(server.rfc2217Port())),
              std::string::npos);
    EXPECT_EQ(texts[1], "接收：  01 FF 02");
    EXPECT_EQ(texts[2], "串口已关闭");
    EXPECT_EQ(form.counters().rxBytes(), 3u);
}

// Our entries of the log's menu as it is built now, by text.
std::map<QString, QAction*> MenuEntries(const QMenu& menu) {
    std::map<QString, QAction*> entries;
    // Entries with the same text overwrite one another, so the last one stays; separators, which
    // have no text, share one key. Callers use at(), which throws when an entry is missing.
    for (QAction* action : menu.actions()) entries[action->text()] = action;
    return entries;
}

TEST_F(NetworkWindow, TheLogMenuDrivesRfc2217LinesUnconfirmedAndDisablesThemForRawTcp) {
    Open(server.Rfc2217Name());
    ASSERT_TRUE(form.port().IsOpen());
    {
        const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
        QAction* dtr = MenuEntries(*menu).at(QStringLiteral("DTR"));
        ASSERT_TRUE(dtr->isEnabled()) << dtr->toolTip().toStdString();
        EXPECT_TRUE(MenuEntries(*menu).at(QStringLiteral("发送中断"))->isEnabled());
        dtr->trigger();
    }
    // The menu is built anew because the check mark and tooltip are read as they stand after the
    // trigger. The first menu and its action are gone with the block above.
    const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
    QAction* dtr = MenuEntries(*menu).at(QStringLiteral("DTR"));
    EXPECT_TRUE(dtr->isChecked());
    // ser2net on a pseudo-terminal never answers: unconfirmed, and no error box.
    EXPECT_TRUE(dtr->toolTip().contains(QStringLiteral("DTR 已请求，服务器未确认")))
        << dtr->toolTip().toStdString();
    EXPECT_TRUE(dtr->toolTip().contains(QStringLiteral("服务器报告：CTS")))
        << dtr->toolTip().toStdString();
    form.Button7Click();
    // Both addresses lead to the same device, which the server may still hold for a moment after
    // the close. Opening the TCP line before it is released could fail.
    server.WaitDeviceReleased();

    Open(server.TcpName());
    ASSERT_TRUE(form.port().IsOpen());
    const std::unique_ptr<QMenu> tcpMenu = form.logMenu().Build({0, 0});
    for (const QString& name :
         {QStringLiteral("DTR"), QStringLiteral("RTS"), QStringLiteral("发送中断")}) {
        QAction* entry = MenuEntries(*tcpMenu).at(name);
        EXPECT_FALSE(entry->isEnabled()) << name.toStdString();
        EXPECT_TRUE(entry->toolTip().contains(QStringLiteral("rfc2217://")))
            << name.toStdString() << ": " << entry->toolTip().toStdString();
    }
}

}  // namespace
