/*
 * Drives the four send slots of the terminal form through clicks, key presses, mode choices and
 * direct calls of its handlers, then checks the bytes at the simulated device, the counters and
 * the log. The fixture's accessors map a slot number to that slot's widgets, so a check can loop
 * over the slots. The slots differ in colour, scrolling and mode rules, so a result for one slot
 * does not carry over to another. Tests that need received data call DeviceSends and then Ticks
 * before they look at the log.
 */
#include <QAbstractItemView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScrollBar>

#include "terminal/send_slots.h"
#include "terminal/traffic_log.h"
#include "tests/support/error_boxes.h"
#include "tests/support/terminal_fixture.h"

namespace {

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);

class SendSlots : public test_support::TerminalFixture {
  protected:
    // n is the slot number from 1 to 4, as in the widget names. The subscript n - 1 is not
    // range-checked, so callers must stay within these numbers; text(4) reads element 3.
    widgets::EditBox* text(int n) const {
        return std::array{form.Edit_send1buff, form.Edit_send2buff, form.Edit_send3buff,
                          form.Edit_send4buff}[n - 1];
    }
    widgets::ComboBox* mode(int n) const {
        return std::array{form.ComboBox_send1, form.ComboBox_send2, form.ComboBox_send3,
                          form.ComboBox_send4}[n - 1];
    }
    widgets::EditBox* interval(int n) const {
        return std::array{form.Edit_send1, form.Edit_send2, form.Edit_send3,
                          form.Edit_send4}[n - 1];
    }
    widgets::Timer* timer(int n) const {
        return std::array{form.Timer_send1, form.Timer_send2, form.Timer_send3,
                          form.Timer_send4}[n - 1];
    }
    // The user picks a mode from the slot's list.
    void ChooseMode(int n, int index) {
        // QComboBox emits activated when the user chooses an entry, not when code sets the index,
        // so the signal is sent by hand after the index is in place.
        mode(n)->setItemIndex(index);
        emit mode(n)->activated(index);
    }
    QColor ColourOfLastRecord() const {
        QTextCursor cursor(form.Memo->Document());
        cursor.movePosition(QTextCursor::End);
        // The log ends in a newline, so End lands in an empty last block. One block back and then
        // to its end puts the cursor behind the last character of the last record, whose format
        // charFormat returns. With an empty log the cursor stays where it is and the default
        // format is read.
        cursor.movePosition(QTextCursor::PreviousBlock);
        cursor.movePosition(QTextCursor::EndOfBlock);
        return cursor.charFormat().foreground().color();
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

TEST_F(SendSlots, TheBytesOfASendArriveExactlyAndAreCountedAndLogged) {
    text(1)->setText(QStringLiteral("01 02 0A"));
    Click(form.Button_send1);
    EXPECT_EQ(device.ReadAvailable(), std::string("\x01\x02\x0A", 3));
    EXPECT_EQ(form.counters().txBytes(), 3u);
    EXPECT_EQ(form.counters().txSends(), 1u);
    EXPECT_EQ(form.Label_send_bytes->caption(), QStringLiteral("3"));
    EXPECT_EQ(form.Label_send_strs->caption(), QStringLiteral("1"));
    EXPECT_EQ(Log(), QStringLiteral("发送：  01 02 0A\n"));
}

TEST_F(SendSlots, EveryByteValueGoesOutUnchanged) {
    // 49 pairs without separators fill the 99 bytes a slot text holds.
    for (int start = 0; start < 256; start += 49) {
        QString hexText;
        std::string expected;
        // The rounds start at 0, 49, 98, 147, 196 and 245. The cap at 256 leaves the last one 11
        // values, F5 to FF.
        for (int b = start; b < std::min(start + 49, 256); ++b) {
            // The width of 2 with a zero as fill keeps small values as pairs: 10 becomes "0a", so
            // the digits of neighbours cannot run together wrongly.
            hexText += QStringLiteral("%1").arg(b, 2, 16, QChar(u'0'));
            expected.push_back(static_cast<char>(b));
        }
        text(2)->setText(hexText);
        Click(form.Button_send2);
        EXPECT_EQ(device.ReadAvailable(), expected) << start;
    }
}

TEST_F(SendSlots, AnEmptyTextSendsNothingButCountsASend) {
    Click(form.Button_send4);
    EXPECT_EQ(device.ReadAvailable(50), std::string());
    EXPECT_EQ(form.counters().txSends(), 1u);
    EXPECT_EQ(form.counters().txBytes(), 0u);
    // The label ends in one space and each byte puts another before itself. An empty record
    // therefore shows one space, a record with bytes two after the colon.
    EXPECT_EQ(Log(), QStringLiteral("发送： \n"));
}

TEST_F(SendSlots, AChecksumGoesOutAfterTheSlotsBytesAndIsCountedAndLogged) {
    std::array<protocol::SlotOptions, 4> options{};
    options[0].checksum = protocol::DefaultOption(protocol::ChecksumKind::Crc16Modbus);
    // The last field, 1, leaves the first byte out of the sum: for AA 01 02 the checksum is 01 +
    // 02 = 03, where a sum over all three would give AD.
    options[2].checksum = {protocol::ChecksumKind::Sum8, protocol::ByteOrder::LowFirst, 1};
    form.sendSlots().SetSlotOptions(options);
    text(1)->setText(QStringLiteral("01 03 00 00 00 0A"));
    Click(form.Button_send1);
    // The length must be given because the data holds zero bytes; built from the bare literal, the
    // string would end after 01 03. C5 CD is the Modbus CRC with its low byte first.
    EXPECT_EQ(device.ReadAvailable(), std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
    EXPECT_EQ(form.counters().txBytes(), 8u);
    text(3)->setText(QStringLiteral("AA 01 02"));
    Click(form.Button_send3);
    EXPECT_EQ(device.ReadAvailable(), std::string("\xAA\x01\x02\x03", 4));
    text(2)->setText(QStringLiteral("01 02"));
    Click(form.Button_send2);
    EXPECT_EQ(device.ReadAvailable(), std::string("\x01\x02", 2)) << "slot 2 has none";
    Click(form.Button_send4);
    EXPECT_EQ(Log(), QStringLiteral("发送：  01 03 00 00 00 0A C5 CD\n发送：  AA 01 02 03\n"
                                    "发送：  01 02\n发送： \n"));
    // A slot without bytes sends nothing, with a checksum too.
    text(1)->setText(QString());
    Click(form.Button_send1);
    EXPECT_EQ(device.ReadAvailable(50), std::string());
    // The three sends with bytes add 8 + 4 + 2 = 14; the empty sends of slots 4 and 1 add nothing,
    // so no checksum was counted for them.
    EXPECT_EQ(form.counters().txBytes(), 14u);
}

TEST_F(SendSlots, ButtonsOfSlotsThreeAndFourWriteBlueAndTheOthersKeepTheCurrentColour) {
    text(1)->setText(QStringLiteral("01"));
    text(2)->setText(QStringLiteral("02"));
    text(3)->setText(QStringLiteral("03"));
    const QColor start = ColourOfLastRecord();
    Click(form.Button_send2);
    const QColor first = ColourOfLastRecord();
    Click(form.Button_send3);
    EXPECT_EQ(ColourOfLastRecord(), kBlue);
    // Slot 1 brings no colour of its own: its record is blue because slot 3's click left the log
    // at blue. The received byte further down turns it red, and slot 2 then keeps the red.
    Click(form.Button_send1);
    EXPECT_EQ(ColourOfLastRecord(), kBlue);
    form.Timer_send3Timer();
    EXPECT_EQ(ColourOfLastRecord(), kBlue);
    DeviceSends("\x55");
    Ticks(3);
    Click(form.Button_send2);
    EXPECT_EQ(ColourOfLastRecord(), kRed);
    EXPECT_EQ(first, start);
}

TEST_F(SendSlots, OnlySlotOnesButtonAndTheTimerSendsScroll) {
    form.show();
    // Eighty records make the log taller than its view. Without a range the bar's maximum would be
    // 0, and the checks below could not tell a scroll from none.
    for (int i = 0; i < 80; ++i) form.Button_send2Click();
    QScrollBar* bar = form.Memo->verticalScrollBar();
    struct Case {
        std::function<void()> send;
        bool scrolls;
    };
    const Case cases[] = {
        {[&] { form.Button_send2Click(); }, false}, {[&] { form.Button_send3Click(); }, false},
        {[&] { form.Button_send4Click(); }, false}, {[&] { form.Button_send1Click(); }, true},
        {[&] { form.Timer_send2Timer(); }, true},   {[&] { form.Timer_send4Timer(); }, true},
    };
    for (const Case& c : cases) {
        // Back to the top before each send, since a case that scrolls leaves the bar at the bottom
        // for the next one.
        bar->setValue(0);
        c.send();
        if (c.scrolls) {
            EXPECT_EQ(bar->value(), bar->maximum());
        } else {
            EXPECT_EQ(bar->value(), 0);
        }
    }
}

TEST_F(SendSlots, ModeChangesFollowEachSlotsOwnRules) {
    for (int n = 1; n <= 4; ++n) interval(n)->setText(QStringLiteral("1000"));
    for (int n = 1; n <= 4; ++n) ChooseMode(n, terminal::Timed);
    // The checks below look for timers that go off, which would pass without meaning if a timer
    // had never been on.
    for (int n = 1; n <= 4; ++n) ASSERT_TRUE(timer(n)->enabled()) << n;

    ChooseMode(3, terminal::Reply);
    EXPECT_FALSE(timer(3)->enabled());
    EXPECT_TRUE(timer(2)->enabled());
    EXPECT_TRUE(timer(4)->enabled());

    // In slot 1 Reply leaves the timer enabled and locks the interval, while in slot 3 the same
    // choice switched the timer off.
    ChooseMode(1, terminal::Reply);
    EXPECT_TRUE(timer(1)->enabled());
    EXPECT_FALSE(interval(1)->isEnabled());

    ChooseMode(4, terminal::Manual);
    EXPECT_FALSE(timer(4)->enabled());
    EXPECT_TRUE(interval(4)->isEnabled());

    ChooseMode(1, terminal::Manual);
    EXPECT_FALSE(timer(1)->enabled());
    ChooseMode(1, terminal::Timed);
    EXPECT_FALSE(interval(1)->isEnabled());
    EXPECT_TRUE(timer(1)->enabled());
}

TEST_F(SendSlots, IntervalChangesTakeEffectOnlyWhileTimed) {
    ChooseMode(2, terminal::Timed);
    EXPECT_TRUE(timer(2)->enabled());
    // Enabled and ticking are separate states: Timed enables the timer at once, but it does not
    // tick before an interval has been typed.
    EXPECT_FALSE(timer(2)->isTicking());

    std::vector<std::uint32_t> seen;
    test_support::ErrorBoxes boxes;
    // The interval is converted at every edit, so emptying the field raises the error at once,
    // before a digit follows.
    QTest::keyClick(interval(2), Qt::Key_Backspace);
    EXPECT_EQ(boxes.texts, std::vector{QStringLiteral("'' is not a valid integer value.")});
    for (const char digit : std::string("250")) {
        QTest::keyClick(interval(2), digit);
        seen.push_back(timer(2)->interval());
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{2, 25, 250}));
    EXPECT_TRUE(timer(2)->isTicking());

    ChooseMode(2, terminal::Manual);
    interval(2)->setText(QStringLiteral("40"));
    // Outside Timed a new text is not handed to the timer, so it keeps 250 and not 40.
    EXPECT_EQ(timer(2)->interval(), 250u);
    interval(2)->setText(QStringLiteral("-1"));
    ChooseMode(2, terminal::Timed);
    // -1 passes as an integer and is stored as an unsigned 32-bit number: 2^32 - 1 = 4294967295.
    EXPECT_EQ(timer(2)->interval(), 4294967295u);
}

TEST_F(SendSlots, ABadIntervalOnTimedShowsTheErrorAndLeavesTheTimerAsItWas) {
    interval(3)->setText(QStringLiteral("12 "));
    test_support::ErrorBoxes boxes;
    ChooseMode(3, terminal::Timed);
    EXPECT_EQ(boxes.texts, std::vector{QStringLiteral("'12 ' is not a valid integer value.")});
    EXPECT_EQ(mode(3)->itemIndex(), terminal::Timed);
    EXPECT_FALSE(timer(3)->enabled());
    EXPECT_EQ(timer(3)->interval(), 1000u);

    interval(3)->setText(QStringLiteral("30"));
    // The box still stands at Timed after the failed choice, so a valid text is taken as the
    // interval, but it does not enable the timer.
    EXPECT_EQ(timer(3)->interval(), 30u);
    EXPECT_FALSE(timer(3)->enabled());
}

TEST_F(SendSlots, TimedSendsTickAtTheirIntervalAndStopOnClose) {
    text(4)->setText(QStringLiteral("AA"));
    interval(4)->setText(QStringLiteral("20"));
    ChooseMode(4, terminal::Timed);
    std::string received;
    QElapsedTimer waited;
    waited.start();
    while (received.size() < 5 && waited.elapsed() < 5000) {
        QTest::qWait(10);
        received += device.ReadAvailable(0);
    }
    EXPECT_GE(received.size(), 5u);
    EXPECT_EQ(received.find_first_not_of('\xAA'), std::string::npos);

    form.Button7Click();
    device.ReadAvailable(200);  // what was sent before the close
    // 80 ms is four times the interval of 20 ms, so a timer that survived the close would have
    // sent again by now.
    QTest::qWait(80);
    EXPECT_EQ(device.ReadAvailable(0), std::string());
}

TEST_F(SendSlots, ASendThePortDoesNotTakeWholeIsLoggedAsWhatWentOutAndShown) {
    // The device stops reading: the line fills up until a send falls short.
    text(1)->setText(QString(99, QChar(u'F')));
    std::uint64_t attempts = 0;
    while (form.Label6->caption() != QStringLiteral("发送失败") && attempts < 20000) {
        form.Button_send1Click();
        ++attempts;
    }
    ASSERT_EQ(form.Label6->caption(), QStringLiteral("发送失败"));
    EXPECT_EQ(form.Label6->fontColour(), kRed);
    // 99 digits are 49 pairs and one left over, so a send has at most 50 bytes. A total below
    // attempts * 50 shows that the short send was counted by what went out.
    EXPECT_LT(form.counters().txBytes(), attempts * 50);
    EXPECT_TRUE(form.port().IsOpen());
}

TEST_F(SendSlots, OnAStalledLineSendsFailAtOnceWhileReceivingGoesOn) {
    text(1)->setText(QString(99, QChar(u'F')));
    while (!form.port().WriteStalled()) form.Button_send1Click();
    ASSERT_EQ(form.Label6->caption(), QStringLiteral("发送失败"));

    const std::uint64_t sentBytes = form.counters().txBytes();
    form.Button_send1Click();
    form.Button_send1Click();
    EXPECT_EQ(form.counters().txBytes(), sentBytes) << "nothing went out";
    EXPECT_TRUE(form.port().WriteStalled());
    DeviceSends("\x31\x32");
    Ticks(3);
    EXPECT_TRUE(Log().contains(QStringLiteral("接收：  31 32")));

    // Once the device reads again, a send goes out whole.
    device.ReadAvailable(500);
    text(1)->setText(QStringLiteral("0A"));
    form.Button_send1Click();
    EXPECT_EQ(form.counters().txBytes(), sentBytes + 1);
    EXPECT_EQ(device.ReadAvailable(), "\x0A");
}

TEST_F(SendSlots, AModeIsOnlyWhatTheUserChoseNotWhatTheBoxShows) {
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    // Opening slot 1's list and leaving it with Escape chooses nothing: its interval stays.
    QTest::mouseClick(mode(1), Qt::LeftButton, {}, QPoint(mode(1)->width() - 5, 10));
    // The click went 5 pixels inside the right edge, where the arrow is: the box is editable, and
    // a click on its text would not open the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mode(1)->view()->isVisible(); }));
    QTest::keyClick(mode(1)->view(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mode(1)->view()->isVisible(); }));
    EXPECT_TRUE(interval(1)->isEnabled());
    EXPECT_EQ(mode(1)->itemIndex(), -1);

    // "应答" typed into slot 2's mode text does not make it reply once the focus moves on.
    text(2)->setText(QStringLiteral("22"));
    mode(2)->setFocus();
    mode(2)->setText(QString());
    // Text from an input method arrives as a commit string rather than as key presses, so the
    // event goes straight to the box's line edit.
    QInputMethodEvent typed;
    typed.setCommitString(QStringLiteral("应答"));
    QApplication::sendEvent(mode(2)->lineEdit(), &typed);
    text(2)->setFocus();
    QTest::qWait(10);
    EXPECT_EQ(mode(2)->itemIndex(), -1);
    // In Reply mode slot 2 would answer this byte with 22. The log holding the received record
    // alone shows that the typed text chose no mode.
    DeviceSends("\x01");
    Ticks(3);
    EXPECT_EQ(Log(), QStringLiteral("接收：  01\n"));
    EXPECT_EQ(device.ReadAvailable(50), std::string());
}

}  // namespace
