/*
 * Fills the framing dialog and the slot options dialog through their widgets and checks what they
 * hand back. The fields are found by object name, and accept() is called directly in place of a
 * press on OK. It either takes the fields and ends with Accepted, or writes a message into the
 * "error" label and leaves the dialog unaccepted. The result is then read through chosen() and
 * compared with an options value built by hand.
 */
#include "app/protocol_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <string>

namespace {

using protocol::ChecksumKind;
using Silence = protocol::FrameOptions::Silence;

template <typename Widget>
Widget& Field(QDialog& dialog, const char* name) {
    // The lookup needs both the widget's type and its object name to match, so renaming a field in
    // a dialog breaks these tests; the message gives the name sought.
    Widget* widget = dialog.findChild<Widget*>(QString::fromUtf8(name));
    EXPECT_NE(widget, nullptr) << name;
    return *widget;
}

// Sets values in the frame, the receive check, the time and one slot, so that an option lost on
// the way through the dialog shows up in the comparison. The silence of 3.5 characters is the one
// Modbus RTU puts between frames.
protocol::Options Modbus() {
    protocol::Options options;
    options.frame.silence = Silence::Characters;
    options.frame.gapChars = 3.5;
    options.frame.modbusTiming = true;
    options.frame.maxLength = 256;
    options.checkReceived = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    options.logTime = true;
    options.slotOptions[1].checksum = protocol::DefaultOption(ChecksumKind::Lrc);
    return options;
}

TEST(FramingDialog, ShowsTheOptionsInForceAndGivesThemBackUnchanged) {
    // The defaults and the filled set both make the trip with no field touched, so showing an
    // option and reading it back must not alter it.
    for (const protocol::Options& options : {protocol::Options{}, Modbus()}) {
        app::FramingDialog dialog(options, 9600, nullptr);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosen(), options);
    }
    app::FramingDialog dialog(Modbus(), 9600, nullptr);
    EXPECT_EQ(Field<QLineEdit>(dialog, "gap").text(), "3.5");
    EXPECT_EQ(Field<QLineEdit>(dialog, "maxLength").text(), "256");
    EXPECT_EQ(Field<QComboBox>(dialog, "checkName").currentText(), "CRC-16/MODBUS (0x4B37)");
    EXPECT_TRUE(Field<QCheckBox>(dialog, "time").isChecked());
    // Every catalogue entry is offered with its check value.
    const QComboBox& names = Field<QComboBox>(dialog, "checkName");
    // The order matters as well as the count: other tests choose by index, 1 for CRC-16/MODBUS and
    // 8 for CRC-32. The number in brackets is the checksum of the ASCII digits 123456789.
    EXPECT_EQ(names.count(), 12);
    EXPECT_EQ(names.itemText(8), "CRC-32 (0xCBF43926)");
    EXPECT_EQ(names.itemText(6), "CRC-8/SMBUS (0xF4)");
}

TEST(FramingDialog, TakesTheFieldsAsChosen) {
    app::FramingDialog dialog({}, 115200, nullptr);
    // The silence choice decides what the gap field means: with index 1 the 5 is read as
    // milliseconds and lands in gapMs, while index 2 would read it as character times.
    Field<QComboBox>(dialog, "silence").setCurrentIndex(1);
    Field<QLineEdit>(dialog, "gap").setText("5");
    Field<QLineEdit>(dialog, "end").setText("0d 0a");
    Field<QLineEdit>(dialog, "maxLength").setText("4096");
    Field<QComboBox>(dialog, "checkName").setCurrentIndex(8);
    Field<QComboBox>(dialog, "checkOrder").setCurrentIndex(1);
    Field<QLineEdit>(dialog, "checkSkip").setText("2");
    Field<QCheckBox>(dialog, "time").setChecked(true);
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    protocol::Options expected;
    expected.frame.silence = Silence::Milliseconds;
    expected.frame.gapMs = 5;
    expected.frame.end = {0x0D, 0x0A};
    expected.frame.maxLength = 4096;
    // Index 1 in the order box gives HighFirst, and the skip field's 2 is the last value.
    expected.checkReceived = {ChecksumKind::Crc32, protocol::ByteOrder::HighFirst, 2};
    expected.logTime = true;
    EXPECT_EQ(dialog.chosen(), expected);
}

TEST(FramingDialog, BadFieldsAreToldAndTheDialogStaysOpen) {
    struct Case {
        int silence;
        const char* gap;
        const char* end;
        const char* maxLength;
        // Empty when the line's rate is not known; a silence given in characters then cannot be
        // turned into a time, so even a valid 3.5 is refused.
        std::optional<std::uint32_t> rate;
        // Compared as a prefix, so a case may leave out the end of the message.
        std::string error;
    };
    // Each row has one fault and is otherwise valid, so the message must name that field. The
    // lengths 0 and 4097 lie just outside the range of 1 to 4096, and "3,5" shows that a decimal
    // comma is refused.
    const Case cases[] = {
        {1, "0", "", "252", 9600, "静默长度 takes milliseconds from 1 to 1000, not '0'"},
        {2, "3,5", "", "252", 9600, "静默长度 takes a number of character times from 1 to 1000"},
        {2, "3.5", "", "252", std::nullopt,
         "静默字符时间数 needs the line's baud rate, and none is known"},
        {0, "", "0D 0", "252", 9600, "结束字节 takes hex bytes such as \"0D 0A\", not '0D 0'"},
        {0, "", "GG", "252", 9600, "结束字节 takes hex bytes"},
        {0, "", "", "0", 9600, "最大帧长 takes a length in bytes from 1 to 4096, not '0'"},
        {0, "", "", "4097", 9600, "最大帧长 takes a length in bytes from 1 to 4096, not '4097'"},
    };
    for (const Case& c : cases) {
        app::FramingDialog dialog(Modbus(), c.rate, nullptr);
        Field<QComboBox>(dialog, "silence").setCurrentIndex(c.silence);
        Field<QLineEdit>(dialog, "gap").setText(c.gap);
        Field<QLineEdit>(dialog, "end").setText(c.end);
        Field<QLineEdit>(dialog, "maxLength").setText(c.maxLength);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.error;
        EXPECT_TRUE(Field<QLabel>(dialog, "error").text().toStdString().starts_with(c.error))
            << Field<QLabel>(dialog, "error").text().toStdString();
        // After a refusal chosen() still gives the options the dialog was opened with, and none of
        // the fields that were valid.
        EXPECT_EQ(dialog.chosen(), Modbus());
    }
}

TEST(SlotOptionsDialog, TakesAChecksumAndAPatternOrSaysWhatIsWrong) {
    protocol::SlotOptions current;
    current.checksum = protocol::DefaultOption(ChecksumKind::Lrc);
    app::SlotOptionsDialog dialog(1, current, nullptr);
    // Slots count from 0 in the code and from 1 on the screen, so index 1 is titled 发送数据2.
    EXPECT_EQ(dialog.windowTitle(), "发送数据2 的校验与应答条件");
    EXPECT_EQ(Field<QComboBox>(dialog, "checksumName").currentText(), "LRC (0x23)");
    Field<QLineEdit>(dialog, "pattern").setText("01 03 ?? 0");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(Field<QLabel>(dialog, "error").text(),
              "应答条件 '0' at character 10 is half a byte: a byte is two hex digits");
    Field<QLineEdit>(dialog, "pattern").setText("01 03 ?? *");
    Field<QComboBox>(dialog, "checksumName").setCurrentIndex(1);
    // The pattern is right by now, so the error must move on to the skip field; the same dialog is
    // corrected and accepted again, as a user would do it.
    Field<QLineEdit>(dialog, "checksumSkip").setText("x");
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(Field<QLabel>(dialog, "error").text().startsWith("跳过前面字节数: "));
    Field<QLineEdit>(dialog, "checksumSkip").setText("0");
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The test sets no byte order, so it must come out as the default for CRC-16/MODBUS, although
    // the dialog was opened with LRC.
    EXPECT_EQ(dialog.chosen().checksum, protocol::DefaultOption(ChecksumKind::Crc16Modbus));
    EXPECT_EQ(dialog.chosen().match.Text(), "01 03 ?? *");
}

}  // namespace
