// termios2 shows the line as the kernel has it; glibc's <termios.h> cannot be used beside it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/Tz483_uart.h"
#include "serial/serial_port.h"
#include "terminal/open_failure_text.h"
#include "terminal/port_panel.h"
#include "tests/support/holding_process.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"
#include "tests/support/terminal_fixture.h"

namespace {

// The state label's colour is compared exactly, and this green is RGB 0,128,0, not Qt::green,
// which is 0,255,0.
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

using PortPanel = test_support::TerminalWindow;

TEST_F(PortPanel, OpenEnablesTheSlotsAndCloseResetsThem) {
    Open(QStringLiteral("COM3"));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    EXPECT_EQ(form.Label6->fontColour(), kGreen);
    EXPECT_FALSE(form.Button1->isEnabled());
    EXPECT_TRUE(form.Button7->isEnabled());
    // The element type is spelled out because buttons and combo boxes are different classes, and a
    // bare braced list would give the loop no common type to deduce.
    for (auto* control : std::initializer_list<QWidget*>{
             form.Button_send1, form.Button_send2, form.Button_send3, form.Button_send4,
             form.ComboBox_send1, form.ComboBox_send2, form.ComboBox_send3, form.ComboBox_send4}) {
        EXPECT_TRUE(control->isEnabled());
    }

    form.Edit_send2->setText(QStringLiteral("50"));
    form.ComboBox_send2->setItemIndex(1);
    // The change handler is called by hand after the mode is set, with 50 already in the interval
    // box, so that slot 2's timer runs. Slot 3 only gets its mode set, so closing must also reset
    // a box whose handler this test did not call.
    form.ComboBox_send2Change();
    form.ComboBox_send3->setItemIndex(2);
    // Without a running timer here, the check after closing that the timers are off would prove
    // nothing for slot 2.
    ASSERT_TRUE(form.Timer_send2->enabled());

    form.Button7Click();
    EXPECT_FALSE(form.port().IsOpen());
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已关闭"));
    EXPECT_EQ(form.Label6->fontColour(), kGreen);
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Button7->isEnabled());
    // Slots 2 and 3 come here with modes 1 and 2, so index 0 and its text 手动 (manual) show a real
    // reset, while slots 1 and 4 show that an untouched box stays at manual.
    for (auto* mode :
         {form.ComboBox_send1, form.ComboBox_send2, form.ComboBox_send3, form.ComboBox_send4}) {
        EXPECT_FALSE(mode->isEnabled());
        EXPECT_EQ(mode->itemIndex(), 0);
        EXPECT_EQ(mode->text(), QStringLiteral("手动"));
    }
    for (auto* timer : {form.Timer_send1, form.Timer_send2, form.Timer_send3, form.Timer_send4}) {
        EXPECT_FALSE(timer->enabled());
    }
    // Closing resets the send mode but leaves the interval the user typed, so it need not be
    // entered again after reopening.
    EXPECT_EQ(form.Edit_send2->text(), QStringLiteral("50"));
    EXPECT_FALSE(form.Button_send1->isEnabled());
}

TEST_F(PortPanel, TheStateTipTellsTheSettingsTheLineReallyHas) {
    {
        // Left by another program at two stop bits with RTS/CTS, which the open keeps.
        termios2 line{};
        // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process. The
        // descriptor is closed before the panel opens the line, so only the settings stay behind.
        const int fd = open(device.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The current settings are read first and written back with two flags added, so the rest
        // of the line's setup stays as it was.
        ioctl(fd, TCGETS2, &line);
        line.c_cflag |= CSTOPB | CRTSCTS;
        ioctl(fd, TCSETS2, &line);
        close(fd);
    }
    form.ComboBox2->setText(QStringLiteral("115200"));
    Open(QStringLiteral("COM3"));
    // The rate comes from ComboBox2, while the 2 and the RTS/CTS part come from the flags set
    // above. A tip written from the program's own defaults would therefore fail here.
    EXPECT_EQ(form.Label6->toolTip(), QStringLiteral("115200 8N2, RTS/CTS on"));
    form.Button7Click();
    EXPECT_EQ(form.Label6->toolTip(), QString());
}

TEST_F(PortPanel, AFailedOpenTurnsTheStateRedAndAGoodOneGreenAgain) {
    // COM4 has no device behind it, so this open fails. The good open that follows must replace
    // both the caption and the red colour.
    Open(QStringLiteral("COM4"));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("打开失败"));
    EXPECT_EQ(form.Label6->fontColour(), kRed);
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_FALSE(form.Button_send1->isEnabled());
    Open(QStringLiteral("COM3"));
    EXPECT_EQ(form.Label6->caption(), QStringLiteral("串口已打开"));
    EXPECT_EQ(form.Label6->fontColour(), kGreen);
}

TEST_F(PortPanel, NamesThatAreNoPortOpenNothingAndChangeNoFile) {
    // Size and modification time are taken before and after the loop, since two of the relative
    // names and one plain path lead to this file.
    struct stat before {};
    ASSERT_EQ(stat("/etc/passwd", &before), 0);
    // The names fail for different reasons: empty, a port number with no device, the list's own
    // "(used)" form, a regular file, a character device that is no terminal, paths that climb with
    // "..", a very long text, and text that is not ASCII.
    const QString names[] = {
        QString(),
        QStringLiteral("COM99"),
        QStringLiteral("COM3(used)"),
        QStringLiteral("/etc/passwd"),
        QStringLiteral("/dev/null"),
        QStringLiteral("/dev/../etc/passwd"),
        QStringLiteral("../../etc/passwd"),
        QString(200, QChar(u'C')),
        QStringLiteral("串口"),
    };
    for (const QString& name : names) {
        // The caption is cleared before each name, so a failure text left by the previous round
        // cannot satisfy the check.
        form.Label6->setCaption(QString());
        Open(name);
        EXPECT_EQ(form.Label6->caption(), QStringLiteral("打开失败")) << name.toStdString();
        EXPECT_FALSE(form.port().IsOpen()) << name.toStdString();
    }
    struct stat after {};
    ASSERT_EQ(stat("/etc/passwd", &after), 0);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_size, after.st_size);
}

TEST_F(PortPanel, RebuildKeepsTheTextAndMarksTheOpenPortUsed) {
    form.ComboBox1->setText(QStringLiteral("COM42"));
    form.panel().RebuildPortList();
    EXPECT_EQ(form.ComboBox1->text(), QStringLiteral("COM42"));
    // Index -1 means that no entry is selected: the typed COM42 is kept as free text and is not
    // swapped for a listed port.
    EXPECT_EQ(form.ComboBox1->itemIndex(), -1);
    ASSERT_GE(form.ComboBox1->findText(QStringLiteral("COM3")), 0);

    Open(QStringLiteral("COM3"));
    form.panel().RebuildPortList();
    EXPECT_GE(form.ComboBox1->findText(QStringLiteral("COM3(used)")), 0);
    // The marked entry replaces the plain one, so the port is not listed twice. The edit text
    // stays the plain COM3, because "COM3(used)" is refused as a port name.
    EXPECT_EQ(form.ComboBox1->findText(QStringLiteral("COM3")), -1);
    EXPECT_EQ(form.ComboBox1->text(), QStringLiteral("COM3"));
    EXPECT_TRUE(form.port().IsOpen());

    // The open port still carries bytes after the probe.
    DeviceSends("\x01\x02");
    EXPECT_EQ(form.port().ReadPort(form.port().Buffer()), 2u);
}

// The boxes can hold another port and even a text that is no baud rate while a port is open; the
// open line must go on reading as before.
TEST_F(PortPanel, ChangingTheBoxesWhileOpenTouchesNotTheOpenPort) {
    Open(QStringLiteral("COM3"));
    form.ComboBox1->setText(QStringLiteral("COM9"));
    form.ComboBox2->setText(QStringLiteral("abc"));
    EXPECT_TRUE(form.port().IsOpen());
    DeviceSends("\x05");
    EXPECT_EQ(form.port().ReadPort(form.port().Buffer()), 1u);
}

TEST_F(PortPanel, AFailedOpenSaysWhyInTheStateTipAndOnStandardError) {
    form.ComboBox2->setText(QStringLiteral("9600"));
    // Capturing starts before the open and ends with GetCapturedStderr, so it holds the output of
    // the failed open alone.
    testing::internal::CaptureStderr();
    Open(QStringLiteral("COM4"));
    const std::string printed = testing::internal::GetCapturedStderr();
    const QString tip = form.Label6->toolTip();
    EXPECT_TRUE(tip.startsWith(QStringLiteral("没有这个设备：COM4"))) << tip.toStdString();
    // The printed line is the tip itself behind a fixed prefix, so the two cannot drift apart
    // without failing here.
    EXPECT_EQ(printed, "comdebug: 打开失败：" + tip.toStdString() + "\n");
    Open(QStringLiteral("COM3"));
    EXPECT_FALSE(form.Label6->toolTip().contains(QStringLiteral("没有这个设备")));
}

TEST_F(PortPanel, AListedPortInUseSaysInItsTipWhoHoldsIt) {
    // Another process takes the line as picocom does, with a flock.
    const test_support::HoldingProcess holder(device.path(),
                                              test_support::HoldingProcess::Mark::Flock);
    // The lock must be in place before the list is rebuilt; otherwise the probe would find the
    // port free and list it as plain COM3.
    ASSERT_TRUE(holder.holding());
    form.panel().RebuildPortList();
    const int entry = form.ComboBox1->findText(QStringLiteral("COM3(used)"));
    EXPECT_GE(entry, 0);
    const QString tip = form.ComboBox1->itemData(entry, Qt::ToolTipRole).toString();
    // Only the start and the end of the tip are compared. Between them stands the holder's program
    // name, which depends on how the helper process is run.
    EXPECT_TRUE(tip.startsWith(QStringLiteral("COM3 (%1) 正被另一个程序占用：")
                                   .arg(QString::fromStdString(device.path()))))
        << tip.toStdString();
    EXPECT_TRUE(tip.endsWith(QStringLiteral("（PID %1）").arg(holder.pid()))) << tip.toStdString();
}

TEST(OpenFailureText, NamesTheCauseTheSystemsReasonAndWhatToDo) {
    using serial::OpenFailureCause;
    // With the holder known, the text names the program and its PID and drops the system's reason,
    // although an errno is set.
    serial::OpenFailure held{OpenFailureCause::HeldByAnother, EWOULDBLOCK, "/dev/ttyUSB0"};
    held.holder = serial::PortHolder{4242, "picocom"};
    // The same cause without a holder falls back to the system's reason, here the text for EBUSY.
    serial::OpenFailure heldUnknown{OpenFailureCause::HeldByAnother, EBUSY, "/dev/ttyUSB0"};
    // The kernel console has errno 0 and gets a sentence of its own, with no system reason in
    // brackets.
    serial::OpenFailure console{OpenFailureCause::HeldByAnother, 0, "/dev/ttyS0"};
    console.kernelConsole = true;
    // The device path is added in brackets when it differs from the name: COM2 becomes "COM2
    // (/dev/ttyUSB0)", while /dev/ttyUSB9 opened by its path is shown once. COM5, for which no
    // path is given, stands alone.
    const struct {
        QString name;
        serial::OpenFailure failure;
        QString text;
    } cases[] = {
        {QStringLiteral("COM5"),
         {OpenFailureCause::NoSuchDevice, ENODEV},
         QStringLiteral("没有这个设备：COM5（系统：No such device）")},
        {QStringLiteral("/dev/ttyUSB9"),
         {OpenFailureCause::NoSuchDevice, ENOENT, "/dev/ttyUSB9"},
         QStringLiteral("没有这个设备：/dev/ttyUSB9（系统：No such file or directory）")},
        {QStringLiteral("COM2"),
         {OpenFailureCause::PermissionDenied, EACCES, "/dev/ttyUSB0"},
         QStringLiteral("没有权限打开 COM2 (/dev/ttyUSB0)（系统：Permission denied）。请把用户加入 "
                        "dialout 组（sudo adduser $USER dialout），然后注销并重新登录")},
        {QStringLiteral("COM2"), held,
         QStringLiteral("COM2 (/dev/ttyUSB0) 正被另一个程序占用：picocom（PID 4242）")},
        {QStringLiteral("COM2"), heldUnknown,
         QStringLiteral("COM2 (/dev/ttyUSB0) 正被另一个程序占用（系统：Device or resource busy）")},
        {QStringLiteral("COM1"), console,
         QStringLiteral("COM1 (/dev/ttyS0) 是内核的控制台，由系统使用")},
        {QStringLiteral("/etc/passwd"),
         {OpenFailureCause::NotASerialLine, ENOTTY, "/etc/passwd"},
         QStringLiteral("/etc/passwd 不是串口（系统：Inappropriate ioctl for device）")},
        {QStringLiteral("COM3(used)"),
         {OpenFailureCause::NotAPortName, 0},
         QStringLiteral(
             "“COM3(used)”不是端口名：应为 COM 加编号（如 COM3），或以 / 开头的设备路径。"
             "列表中的“(used)”表示该端口正被占用或无权打开")},
        {QStringLiteral("COM3"),
         {OpenFailureCause::SettingsRefused, EINVAL, "/dev/ttyS4"},
         QStringLiteral(
             "COM3 (/dev/ttyS4) 不接受波特率 128000 或数据位 5（系统：Invalid argument）")},
        {QStringLiteral("COM3"),
         {OpenFailureCause::SystemError, EIO, "/dev/ttyS4"},
         QStringLiteral("无法打开 COM3 (/dev/ttyS4)（系统：Input/output error）")},
    };
    for (const auto& c : cases) {
        // Rate 128000 and 5 data bits are passed for each case, yet only the SettingsRefused text
        // is expected to show them.
        EXPECT_EQ(QString::fromStdString(
                      terminal::DescribeOpenFailure(c.name.toStdString(), c.failure, 128000, 5)),
                  c.text);
    }
    // The tip gets a line break after the full stop 。 between two sentences, so the advice starts
    // on its own line.
    EXPECT_EQ(terminal::AsToolTip("没有权限打开 COM2。请把用户加入 dialout 组"),
              "没有权限打开 COM2。\n请把用户加入 dialout 组");
}

// The user opens the port list with a click and closes it again with Escape; returns what it
// listed.
QStringList OpenPortList(TForm1& form) {
    widgets::ComboBox* box = form.ComboBox1;
    // The click lands five pixels from the right edge, on the drop-down arrow; in an editable box
    // a click further left would go to the text field.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->width() - 5, box->height() / 2));
    // The popup appears through the event loop, so its visibility is waited for. The items are
    // read while it is open, after opening has brought them up to date.
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }));
    QStringList items;
    for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
    // Escape closes the list without choosing an entry, so the text in the box is left as the user
    // typed it.
    QTest::keyClick(box->view(), Qt::Key_Escape);
    // Waiting for the popup to go keeps the next call from taking this one, still visible, for its
    // own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box->view()->isVisible(); }));
    return items;
}

TEST_F(PortPanel, OpeningThePortListFollowsPluggingAndProbesOnlyNewPorts) {
    form.show();
    form.activateWindow();
    // Mouse and key events for the popup need a window that is really active, so the test stops
    // here if it does not become so.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.panel().RebuildPortList();
    form.ComboBox1->setText(QStringLiteral("COM42"));
    ASSERT_TRUE(form.ComboBox1->findText(QStringLiteral("COM3")) >= 0);

    // The traces share the test's scope and add up, so a late failure also prints the earlier
    // ones.
    SCOPED_TRACE("a device plugged in after start is listed, one pulled out is gone");
    // COM5 names the adapter by a stable name, as a link to /dev/serial/by-id does; pulling it
    // out takes that name away with the device, so a pty number that another process reuses
    // at once cannot bring it back.
    auto plugged = std::make_unique<testbed::PtyDevice>();
    const std::filesystem::path stableName = config.root() / "by-id-adapter";
    std::filesystem::create_symlink(plugged->path(), stableName);
    // COM5 leads to the stable name, which leads to the pty, so listing it means following two
    // links.
    config.LinkPort(5, stableName.string());
    EXPECT_TRUE(OpenPortList(form).contains(QStringLiteral("COM5")));
    EXPECT_EQ(form.ComboBox1->text(), QStringLiteral("COM42"));
    EXPECT_EQ(form.ComboBox1->itemIndex(), -1);
    plugged.reset();
    std::filesystem::remove(stableName);
    EXPECT_FALSE(OpenPortList(form).contains(QStringLiteral("COM5")));

    SCOPED_TRACE("a port already listed is not opened again, so a new holder goes unseen");
    {
        const test_support::HoldingProcess holder(device.path(),
                                                  test_support::HoldingProcess::Mark::Flock);
        ASSERT_TRUE(holder.holding());
        // The port was listed before the lock was taken, and opening the list does not probe it
        // again, so it still shows as free. RebuildPortList probes afresh, and only then does the
        // mark appear.
        EXPECT_TRUE(OpenPortList(form).contains(QStringLiteral("COM3")));
        form.panel().RebuildPortList();
        EXPECT_TRUE(OpenPortList(form).contains(QStringLiteral("COM3(used)")));
    }
    // The holder is gone with its block. Rebuilding clears its mark, which would otherwise satisfy
    // the check for this program's own port below.
    form.panel().RebuildPortList();

    SCOPED_TRACE("this program's own port is shown in use and keeps working");
    Open(QStringLiteral("COM3"));
    ASSERT_TRUE(form.port().IsOpen());
    // No rebuild comes between the open and this check, so opening the list must itself mark the
    // program's own port.
    EXPECT_TRUE(OpenPortList(form).contains(QStringLiteral("COM3(used)")));
    const int entry = form.ComboBox1->findText(QStringLiteral("COM3(used)"));
    EXPECT_TRUE(form.ComboBox1->itemData(entry, Qt::ToolTipRole)
                    .toString()
                    .endsWith(QStringLiteral("已由本程序打开")));
    DeviceSends("\x01\x02");
    EXPECT_EQ(form.port().ReadPort(form.port().Buffer()), 2u);
    form.Button7Click();
    // After closing, opening the list alone must bring back the plain name.
    EXPECT_TRUE(OpenPortList(form).contains(QStringLiteral("COM3")));
}

}  // namespace
