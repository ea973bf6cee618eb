#include <gtest/gtest.h>

#include <QMenu>
#include <fstream>
#include <sstream>

#include "app/log_menu_entries.h"
#include "tests/support/qt_printers.h"
#include "tests/support/terminal_fixture.h"
#include "widgets/error_display.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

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
    EXPECT_TRUE(OwnEntries(form).contains(QStringLiteral("保存日志…")));
}

TEST_F(LogMenuEntries, SaveLogWritesWhatTheLogShowsAsUtf8) {
    form.Edit_send1buff->setText(QStringLiteral("01 02 0A"));
    form.Button_send1Click();
    DeviceSends("\x06");
    Ticks(3);
    const fs::path path = config.root() / "saved.txt";
    std::ofstream(path) << "older text that is replaced";
    form.logMenuEntries().SaveLog(QString::fromStdString(path.string()));
    EXPECT_EQ(ReadFile(path), "发送：  01 02 0A\n接收：  06\n");
    EXPECT_EQ(QString::fromUtf8(ReadFile(path)), form.Memo->toPlainText());
}

TEST_F(LogMenuEntries, AFailedSaveSaysWhyAndLeavesTheOldFile) {
    const fs::path folder = config.root() / "missing";
    try {
        form.logMenuEntries().SaveLog(QString::fromStdString((folder / "saved.txt").string()));
        ADD_FAILURE() << "the save did not fail";
    } catch (const widgets::Exception& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Unable to save the log to ")))
            << error.message().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("saved.txt: ")))
            << error.message().toStdString();
    }
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
