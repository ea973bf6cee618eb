/*
 * Hangs up the pseudo-terminal behind an open port and checks what the form does about it: the
 * port closes, the loss is shown, a begun frame is still logged and sending stops. Most tests move
 * the form along with Ticks, while those about timed sending or reconnecting wait in the event
 * loop. The reconnect tests also remove the COM3 link together with the device and later point it
 * at a new one, since the form has to find the port again by that name.
 */
#include <QAction>
#include <QMenu>
#include <filesystem>
#include <memory>

#include "terminal/reconnect.h"
#include "tests/support/terminal_fixture.h"

namespace {

const QColor kRed(255, 0, 0);

class DeviceLost : public test_support::TerminalFixture {
  protected:
    // The state each loss must end in. Every send mode is back at entry 0 and disabled and every
    // send timer is off, so nothing keeps sending to a closed port, while Button1 is enabled for
    // opening it again.
    void ExpectShownLostAndClosed() {
        EXPECT_FALSE(form.port().IsOpen());
        EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已断开"));
        EXPECT_EQ(form.Label6->fontColour(), kRed);
        EXPECT_TRUE(form.Button1->isEnabled());
        EXPECT_FALSE(form.Button7->isEnabled());
        for (auto* mode :
             {form.ComboBox_send1, form.ComboBox_send2, form.ComboBox_send3, form.ComboBox_send4}) {
            EXPECT_EQ(mode->itemIndex(), 0);
            EXPECT_FALSE(mode->isEnabled());
        }
        for (auto* timer :
             {form.Timer_send1, form.Timer_send2, form.Timer_send3, form.Timer_send4}) {
            EXPECT_FALSE(timer->enabled());
        }
    }
};

TEST_F(DeviceLost, WhileIdleThePortIsClosedAndTheLossShown) {
    device.Hangup();
    Ticks(1);
    ExpectShownLostAndClosed();
    // More ticks on the closed port must neither log anything nor change the message.
    Ticks(5);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已断开"));
}

TEST_F(DeviceLost, InTheMiddleOfAFrameTheFrameIsStillLogged) {
    // The second slot has 99 ready to send, yet the frame that ends through the loss must not set
    // off a send: the send count stays 0.
    emit form.ComboBox_send2->activated(2);
    form.Edit_send2buff->setText(QStringLiteral("99"));
    DeviceSends("\x01\x02");
    // One tick takes in the two bytes while the frame is still open, so the hangup falls in the
    // middle of it.
    Ticks(1);
    device.Hangup();
    Ticks(3);
    ExpectShownLostAndClosed();
    EXPECT_EQ(Log(), QStringLiteral("接收：  01 02\n"));
    EXPECT_EQ(form.counters().rxBytes(), 2u);
    EXPECT_EQ(form.counters().txSends(), 0u);
}

TEST_F(DeviceLost, DuringATimedSendTheTimersStop) {
    form.Timer1->setEnabled(true);
    form.Edit_send2buff->setText(QStringLiteral("01 02"));
    form.Edit_send2->setText(QStringLiteral("10"));
    emit form.ComboBox_send2->activated(1);
    // Three sends prove that the timed sending was running before the device goes away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().txSends() >= 3; }, 5000));
    device.Hangup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.port().IsOpen(); }, 5000));
    ExpectShownLostAndClosed();
}

TEST_F(DeviceLost, ThePortOpensAgainWhenTheDeviceIsBack) {
    device.Hangup();
    Ticks(1);
    ASSERT_FALSE(form.port().IsOpen());

    testbed::PtyDevice replacement;
    // The new pseudo-terminal has a path of its own, so the old link is removed before the name is
    // given to it.
    std::filesystem::remove(config.portDirectory() / "COM3");
    config.LinkPort(3, replacement.path());
    form.Button1Click();
    ASSERT_TRUE(form.port().IsOpen());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    form.Edit_send1buff->setText(QStringLiteral("5A"));
    form.Button_send1Click();
    EXPECT_EQ(replacement.ReadAvailable(), "\x5A");
}

// The device leaves with its link, as devsim's does, so that no other pty that takes the old
// number is found under the name meanwhile.
void Leaves(testbed::PtyDevice& device, const testbed::ScratchConfig& config, unsigned n) {
    device.Hangup();
    std::filesystem::remove(config.portDirectory() / ("COM" + std::to_string(n)));
}

// Another device comes back under the same link, as a restarted devsim or a replugged adapter
// pinned by a link does.
std::unique_ptr<testbed::PtyDevice> ComesBackUnderTheSameLink(const testbed::ScratchConfig& config,
                                                              unsigned n) {
    auto replacement = std::make_unique<testbed::PtyDevice>();
    config.LinkPort(n, replacement->path());
    return replacement;
}

TEST_F(DeviceLost, NothingOpensByItselfUntilReconnectIsSwitchedOn) {
    EXPECT_FALSE(form.reconnect().enabled());
    Leaves(device, config, 3);
    Ticks(1);
    ExpectShownLostAndClosed();
    const auto replacement = ComesBackUnderTheSameLink(config, 3);
    // Four look intervals are long enough for a reconnect that was wrongly active to find the
    // device.
    QTest::qWait(4 * terminal::Reconnect::kLookIntervalMs);
    EXPECT_FALSE(form.port().IsOpen());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已断开"));

    // Switched on while the loss is shown, as a user who sees it does.
    form.reconnect().SetEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.port().IsOpen(); }, 5000));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    form.Edit_send1buff->setText(QStringLiteral("A5"));
    form.Button_send1Click();
    EXPECT_EQ(replacement->ReadAvailable(), "\xA5");
}

TEST_F(DeviceLost, WithReconnectOnTheLostPortOpensAgainWithItsSettingsWhenItIsBack) {
    {
        // The setting is switched through the menu entry, which also checks that the entry starts
        // unchecked and is connected to the form. The menu is gone before the first loss.
        const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
        QAction* entry = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == QStringLiteral("自动重连")) entry = action;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->isCheckable());
        EXPECT_FALSE(entry->isChecked());
        entry->trigger();
    }
    ASSERT_TRUE(form.reconnect().enabled());

    std::unique_ptr<testbed::PtyDevice> current;
    // The second round loses the device that the first reconnect opened, which shows that the
    // reconnect is armed again after it has succeeded.
    for (int loss = 1; loss <= 2; ++loss) {
        SCOPED_TRACE(loss);
        form.Edit_send2buff->setText(QStringLiteral("01"));
        form.Edit_send2->setText(QStringLiteral("1000"));
        emit form.ComboBox_send2->activated(terminal::Timed);
        Leaves(current ? *current : device, config, 3);
        Ticks(1);
        ExpectShownLostAndClosed();
        EXPECT_TRUE(form.reconnect().waiting());
        EXPECT_EQ(form.Label6->toolTip(), QStringLiteral("自动重连：COM3 再次出现时重新打开"));
        // What the user changes meanwhile is for the next open by hand.
        form.ComboBox1->setText(QStringLiteral("COM9"));
        // Neither COM9 nor 115200 may be used by the reconnect: it has to open COM3 again, and the
        // line description must still start with 9600.
        form.ComboBox2->setText(QStringLiteral("115200"));
        QTest::qWait(2 * terminal::Reconnect::kLookIntervalMs);
        EXPECT_FALSE(form.port().IsOpen()) << "opened with no device there";

        // The assignment destroys the device of the round before, whose link has already been
        // removed.
        current = ComesBackUnderTheSameLink(config, 3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.port().IsOpen(); }, 5000));
        EXPECT_FALSE(form.reconnect().waiting());
        EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
        EXPECT_EQ(form.Label6->fontColour(), QColor(0, 128, 0));
        EXPECT_TRUE(form.port().LineDescription().starts_with("9600 "))
            << form.port().LineDescription();
        EXPECT_FALSE(form.Button1->isEnabled());
        for (auto* mode :
             {form.ComboBox_send1, form.ComboBox_send2, form.ComboBox_send3, form.ComboBox_send4}) {
            EXPECT_TRUE(mode->isEnabled());
            EXPECT_EQ(mode->itemIndex(), terminal::Manual);
        }
        EXPECT_FALSE(form.Timer_send2->enabled());
        form.Edit_send1buff->setText(QStringLiteral("5A"));
        form.Button_send1Click();
        EXPECT_EQ(current->ReadAvailable(), "\x5A");
        // The rate box returns to 9600 but ComboBox1 stays at COM9, so in the second round the
        // tooltip must still name the port that was really open.
        form.ComboBox2->setText(QStringLiteral("9600"));
    }

    Leaves(*current, config, 3);
    Ticks(1);
    ASSERT_TRUE(form.reconnect().waiting());
    // Switching off during the wait ends the wait and clears the tooltip at once.
    form.reconnect().SetEnabled(false);
    EXPECT_FALSE(form.reconnect().waiting());
    EXPECT_EQ(form.Label6->toolTip(), QString());
}

}  // namespace
