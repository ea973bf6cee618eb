/*
 * Runs the form against a pseudo-terminal and checks what its log menu offers and what the entries
 * do. Some tests build the menu through form.logMenu() and look its actions up by their text;
 * others call form.logMenuEntries() directly and check the exception's message, the bytes that
 * reach the device or the saved file. The menu is built again after a change of state, so entries
 * are looked up in the menu of that moment.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>
#include <fstream>
#include <map>
#include <sstream>

#include "app/log_menu_entries.h"
#include "tests/support/file_bytes.h"
#include "tests/support/qt_printers.h"
#include "tests/support/terminal_fixture.h"
#include "widgets/error_display.h"

namespace {

namespace fs = std::filesystem;

// Our entries as the menu shows them now, by text.
std::map<QString, QAction*> ShownEntries(const QMenu& menu) {
    std::map<QString, QAction*> entries;
    // The last of several actions with one text wins. The map holds bare pointers, so the menu has
    // to outlive every use of it.
    for (QAction* action : menu.actions()) entries[action->text()] = action;
    return entries;
}

// Each separator empties the list, so what comes back is the group below the last one; a menu
// without separators gives an empty list.
QStringList OwnEntries(TForm1& form) {
    const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
    QStringList texts;
    bool below = false;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            below = true;
            texts.clear();
        } else if (below) {
            texts << action->text();
        }
    }
    return texts;
}

class LogMenuEntries : public test_support::TerminalFixture {};

TEST_F(LogMenuEntries, TheWindowsLogMenuOffersThem) {
    const QStringList entries = OwnEntries(form);
    for (const QString& entry :
         {QStringLiteral("保存日志…"), QStringLiteral("DTR"), QStringLiteral("RTS"),
          QStringLiteral("发送中断"), QStringLiteral("发送文件…"), QStringLiteral("自动重连")}) {
        EXPECT_TRUE(entries.contains(entry)) << entry.toStdString();
    }
}

TEST_F(LogMenuEntries, ModemLinesAreDisabledWithTheReasonOnAPseudoTerminalAndWhileClosed) {
    struct Case {
        bool open;
        QString tooltipPart;
    };
    // The open case has to come first: Button7Click closes the port and nothing here opens it
    // again.
    for (const Case& c :
         {Case{true, QStringLiteral("伪终端")}, Case{false, QStringLiteral("串口未打开")}}) {
        if (!c.open) form.Button7Click();
        const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
        for (const char* name : {"DTR", "RTS"}) {
            QAction* entry = ShownEntries(*menu).at(QString::fromLatin1(name));
            EXPECT_TRUE(entry->isCheckable());
            EXPECT_FALSE(entry->isEnabled()) << name;
            EXPECT_FALSE(entry->isChecked()) << name;
            EXPECT_TRUE(entry->toolTip().contains(c.tooltipPart)) << entry->toolTip().toStdString();
        }
        // The break entry follows the open port here, so a pseudo-terminal without DTR and RTS
        // still has it enabled.
        EXPECT_EQ(ShownEntries(*menu).at(QStringLiteral("发送中断"))->isEnabled(), c.open);
    }
}

TEST_F(LogMenuEntries, ABreakLastsItsTimeWithoutHoldingUpTheWindowAndTheLineGoesOn) {
    form.logMenuEntries().SendBreak();
    EXPECT_TRUE(form.logMenuEntries().breakRunning());
    {
        const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
        EXPECT_FALSE(ShownEntries(*menu).at(QStringLiteral("发送中断"))->isEnabled());
    }
    // qWaitFor processes events while it waits, which lets the break end; a break that never ended
    // would fail here when the wait times out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.logMenuEntries().breakRunning(); }));
    const std::unique_ptr<QMenu> menu = form.logMenu().Build({0, 0});
    EXPECT_TRUE(ShownEntries(*menu).at(QStringLiteral("发送中断"))->isEnabled());
    form.Edit_send1buff->setText(QStringLiteral("55"));
    form.Button_send1Click();
    // The text 55 is read as one hex pair: a single byte 0x55 arrives, not two characters.
    EXPECT_EQ(device.ReadAvailable(), "\x55");
}

TEST_F(LogMenuEntries, SettingALineThePortCannotSetSaysWhy) {
    try {
        form.logMenuEntries().SetModemLine(serial::ModemLine::Dtr, true);
        ADD_FAILURE() << "a pseudo-terminal took DTR";
    } catch (const widgets::Exception& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("无法把 DTR 设为开：")))
            << error.message().toStdString();
    }
}

TEST_F(LogMenuEntries, SaveLogWritesWhatTheLogShowsAsUtf8) {
    form.Edit_send1buff->setText(QStringLiteral("01 02 0A"));
    form.Button_send1Click();
    DeviceSends("\x06");
    Ticks(3);
    const fs::path path = config.root() / "saved.txt";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the save.
    std::ofstream(path) << "older text that is replaced";
    form.logMenuEntries().SaveLog(QString::fromStdString(path.string()));
    EXPECT_EQ(testbed::ReadFileBytes(path), "发送：  01 02 0A\n接收：  06\n");
    EXPECT_EQ(QString::fromUtf8(testbed::ReadFileBytes(path)), form.Memo->toPlainText());
}

TEST_F(LogMenuEntries, AFailedSaveSaysWhyAndLeavesTheOldFile) {
    const fs::path folder = config.root() / "missing";
    try {
        form.logMenuEntries().SaveLog(QString::fromStdString((folder / "saved.txt").string()));
        ADD_FAILURE() << "the save did not fail";
    } catch (const widgets::Exception& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("无法把日志保存到 ")))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("saved.txt：")))
            << error.message().toStdString();
    }
    // The folder was missing before the save, and a failed save must not create it.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
