#include <filesystem>

#include "tests/support/terminal_fixture.h"

namespace {

const QColor kRed(255, 0, 0);

class DeviceLost : public test_support::TerminalFixture {
  protected:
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
    Ticks(5);
    EXPECT_TRUE(Log().isEmpty());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已断开"));
}

TEST_F(DeviceLost, InTheMiddleOfAFrameTheFrameIsStillLogged) {
    emit form.ComboBox_send2->activated(2);
    form.Edit_send2buff->setText(QStringLiteral("99"));
    DeviceSends("\x01\x02");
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.counters().txSends() >= 3; }, 5000));
    device.Hangup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.port().IsOpen(); }, 5000));
    ExpectShownLostAndClosed();
}

TEST_F(DeviceLost, ThePortOpensAgainWhenTheDeviceIsBack) {
    device.Hangup();
    Ticks(1);
    ASSERT_FALSE(form.port().IsOpen());

    test_support::PtyDevice replacement;
    std::filesystem::remove(config.portDirectory() / "COM3");
    config.LinkPort(3, replacement.path());
    form.Button1Click();
    ASSERT_TRUE(form.port().IsOpen());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    form.Edit_send1buff->setText(QStringLiteral("5A"));
    form.Button_send1Click();
    EXPECT_EQ(replacement.ReadAvailable(), "\x5A");
}

}  // namespace
