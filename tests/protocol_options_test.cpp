// comdebug's own options in the window: the menus, the file, the command line, and what each
// option does to the records.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/command_line_actions.h"
#include "app/protocol_dialogs.h"
#include "app/protocol_options.h"
#include "protocol/options.h"
#include "tests/support/error_boxes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/terminal_fixture.h"

namespace {

namespace fs = std::filesystem;
using protocol::ChecksumKind;

QStringList Texts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) texts << action->text();
    return texts;
}

// These tests send and receive without opening a port themselves; they rely on the fixture for a
// line that already works.
class ProtocolOptions : public test_support::TerminalFixture {
  protected:
    // Lies under the scratch configuration's root, so the tests do not write to the user's own
    // settings.
    fs::path File() const { return config.root() / "comdebug" / "comdebug.conf"; }
    app::ProtocolOptions& options() { return form.protocolOptions(); }

    // The framing dialog as the user fills it and presses OK.
    void ChooseInFramingDialog(const std::function<void(app::FramingDialog&)>& fill) {
        // Starts from the options in force, so a test that changes one field keeps the others as
        // they are.
        app::FramingDialog dialog(options().store().options(), options().KnownRate(), &form);
        fill(dialog);
        dialog.accept();
        // A fatal failure leaves only this helper, before Take; the calling test goes on.
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        options().Take(dialog);
    }
    template <typename Widget>
    static Widget& Field(QDialog& dialog, const char* name) {
        return *dialog.findChild<Widget*>(QString::fromUtf8(name));
    }
};

TEST_F(ProtocolOptions, TheLogMenuAndEachSlotsTextBoxMenuOfferThem) {
    // Build makes the menu without showing it, so its entries can be read with no popup to close.
    const std::unique_ptr<QMenu> log = form.logMenu().Build({0, 0});
    EXPECT_EQ(Texts(*log).back(), QStringLiteral("帧与校验…"));
    for (widgets::EditBox* box :
         {form.Edit_send1buff, form.Edit_send2buff, form.Edit_send3buff, form.Edit_send4buff}) {
        auto* menu = box->findChild<widgets::LogContextMenu*>();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(Texts(*menu->Build({0, 0})).back(), QStringLiteral("校验与应答条件…"));
    }
    // Building the menus must not create the file; it appears once a choice is taken.
    EXPECT_FALSE(fs::exists(File())) << "nothing is written before a choice";
}

TEST_F(ProtocolOptions, ACheckOfReceivedFramesMarksTheFailedOnesAndCountsThem) {
    ChooseInFramingDialog([](app::FramingDialog& dialog) {
        Field<QComboBox>(dialog, "checkName").setCurrentIndex(1);  // CRC-16/MODBUS
    });
    // The length is given because the frame holds zero bytes, at which a plain C string would end.
    // C5 CD is the right CRC, low byte first; the second frame differs from it in its last byte.
    DeviceSends(std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
    // The ticks between the sends let each burst end as a frame of its own; without them the bytes
    // could run together into one record.
    Ticks(3);
    DeviceSends(std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCE", 8));
    Ticks(3);
    // A single byte is too short to hold a two-byte CRC, so it counts as failed.
    DeviceSends("\x01");
    Ticks(3);
    EXPECT_EQ(Log(), QStringLiteral("接收：  01 03 00 00 00 0A C5 CD\n"
                                    "接收：  01 03 00 00 00 0A C5 CE [校验错]\n"
                                    "接收：  01 [校验错]\n"));
    // Failed frames are still counted as received: three in all, two of them in the tip.
    EXPECT_EQ(form.counters().rxFrames(), 3u);
    EXPECT_EQ(form.Label_rec_strs->toolTip(), QStringLiteral("校验失败的帧：2"));
    // The choice is kept for the next run.
    EXPECT_NE(testbed::ReadFileBytes(File()).find("check.received = CRC-16/MODBUS\n"),
              std::string::npos);
}

TEST_F(ProtocolOptions, ASlotsChecksumGoesOutAndIsKept) {
    app::SlotOptionsDialog dialog(0, {}, &form);
    Field<QComboBox>(dialog, "checksumName").setCurrentIndex(1);
    dialog.accept();
    // Slot 0 here is the box Edit_send1buff, and the file calls it slot1.
    options().Take(0, dialog);
    form.Edit_send1buff->setText(QStringLiteral("01 03 00 00 00 0A"));
    form.Button_send1Click();
    // Six bytes are typed and eight go out. The log shows the frame as sent, checksum included,
    // not as typed.
    EXPECT_EQ(device.ReadAvailable(), std::string("\x01\x03\x00\x00\x00\x0A\xC5\xCD", 8));
    EXPECT_EQ(Log(), QStringLiteral("发送：  01 03 00 00 00 0A C5 CD\n"));
    EXPECT_NE(testbed::ReadFileBytes(File()).find("slot1.checksum = CRC-16/MODBUS\n"),
              std::string::npos);
}

TEST_F(ProtocolOptions, TheTimeStartsEachRecordsLine) {
    ChooseInFramingDialog(
        [](app::FramingDialog& dialog) { Field<QCheckBox>(dialog, "time").setChecked(true); });
    form.Edit_send1buff->setText(QStringLiteral("01"));
    form.Button_send1Click();
    form.Button_send1Click();
    const QStringList lines = Log().split(u'\n');
    // Two records give three parts, because the text after the last line break is an empty string.
    ASSERT_EQ(lines.size(), 3);
    // The record "发送：  01" is 7 characters long; the 13 before it are the time and the space that
    // follows it.
    EXPECT_EQ(lines[0].size(), 13 + 7);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" 发送：  01"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("ms 发送：  01"))) << lines[1].toStdString();
}

TEST_F(ProtocolOptions, TheCommandLinesValuesHoldForTheRunAndAreNotSaved) {
    app::CommandLine given;
    given.protocol.slotChecksums[1] = protocol::DefaultOption(ChecksumKind::Sum8);
    // Constructing the object is what applies the given values to the window, so it must come
    // before the send.
    const app::CommandLineActions actions(
        {form, *form.ComboBox1, *form.ComboBox2, *form.Button1, form.session(), options().store()},
        given);
    form.Edit_send2buff->setText(QStringLiteral("01 02"));
    form.Button_send2Click();
    // Index 1 is the second slot, and the one-byte sum of 01 and 02 is 03.
    EXPECT_EQ(device.ReadAvailable(), std::string("\x01\x02\x03", 3));
    EXPECT_FALSE(fs::exists(File()));
}

class ProtocolOptionsFile : public test_support::TerminalWindow {};

TEST_F(ProtocolOptionsFile, ADamagedFileIsToldOnceAndLeftAsItIs) {
    fs::create_directories(config.root() / "comdebug");
    const fs::path file = config.root() / "comdebug" / "comdebug.conf";
    std::ofstream(file) << "version = 1\nframe.max = 9999\n";
    // The fixture's own window was built before the file was written, so a second one is needed to
    // read it.
    TForm1 second;
    // The watcher must exist before the signal is sent, or the box could come up unseen.
    test_support::ErrorBoxes boxes;
    emit second.activated();
    // The message comes through the event loop, so the count is polled until it reaches one.
    QTRY_COMPARE(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0].toStdString(),
              "comdebug.conf is not used (line 2: frame.max takes a length in bytes from 1 to "
              "4096, not '9999'); comdebug runs with its default options and leaves the file as "
              "it is.");
    emit second.activated();
    // Gives a second message time to appear; checking at once would pass even if one were on its
    // way.
    QTest::qWait(30);
    EXPECT_EQ(boxes.texts.size(), 1u);
    // A byte for byte comparison shows that the file was not rewritten with default options.
    EXPECT_EQ(testbed::ReadFileBytes(file), "version = 1\nframe.max = 9999\n");
}

}  // namespace
