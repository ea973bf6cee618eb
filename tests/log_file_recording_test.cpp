/*
 * Drives the whole form over a pseudo-terminal and compares the log file with the records and port
 * events that should be in it. LogFileRecording listens to the form's log and panel while it
 * lives, so tests that read the finished file end its scope first. Others make opening or writing
 * fail and count the error boxes: one for each failure, with the terminal still working. The
 * form's timer is off, and tests call its handler themselves.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/Tz483_uart.h"
#include "app/log_file_recording.h"
#include "app/log_menu_entries.h"
#include "serial/serial_port.h"
#include "terminal/traffic_log.h"
#include "tests/support/error_boxes.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps a carriage return in the line, where a comparison would notice it. A file that
// cannot be opened gives an empty list.
std::vector<std::string> FileLines(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The text after "YYYY-MM-DD HH:MM:SS.mmm ", checking that the stamp is there.
std::vector<std::string> Texts(const std::vector<std::string>& lines) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
        // The stamp takes 24 characters: 10 for the date, 12 for the time and two spaces. A
        // shorter line becomes an empty text, so the list keeps its length and later lines stay
        // comparable.
        texts.push_back(line.size() > 24 ? line.substr(24) : std::string());
    }
    return texts;
}

class LogFileRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        // COM3 has to lead to the pseudo-terminal before a test presses the open button.
        config.LinkPort(3, device.path());
        form.Timer1->setEnabled(false);
        form.ComboBox1->setText(QStringLiteral("COM3"));
        form.ComboBox2->setText(QStringLiteral("115200"));
    }

    void DeviceSendsAFrame(const std::string& bytes) {
        device.Write(bytes);
        // All bytes must be waiting before the first tick, or a slow arrival could split the frame
        // into two records. The ticks are made by hand because SetUp turned the timer off.
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.port().InputQueueCount() >= bytes.size(); }));
        for (int i = 0; i < 3; ++i) form.Timer1Timer();
    }

    // Members are destroyed in reverse order, so the form goes while the device and the
    // configuration it uses still exist. path comes last because it is built from config.
    testbed::ScratchConfig config;
    testbed::PtyDevice device;
    TForm1 form;
    fs::path path = config.root() / "traffic.log";
};

TEST_F(LogFileRecording, EveryRecordAndEveryOpenCloseAndLossGoesToTheFile) {
    std::vector<std::string> expected;
    {
        // The inner scope ends the recording before the file is read, so lines still held back are
        // written by then. The form lives on outside it.
        app::LogFileRecording recording(form.log(), form.panel(), path.string());
        form.Button1Click();
        expected.push_back("串口已打开 COM3 115200");
        form.Edit_send1buff->setText(QStringLiteral("01 02 0A"));
        form.Button_send1Click();
        expected.push_back("发送：  01 02 0A");
        DeviceSendsAFrame("\x06");
        expected.push_back("接收：  06");
        // More records than the log shows: the file gets the ones the cap drops too.
        for (int i = 0; i < 150; ++i) {
            form.Button_send1Click();
            expected.push_back("发送：  01 02 0A");
        }
        form.Button7Click();
        expected.push_back("串口已关闭");
        form.Button1Click();
        expected.push_back("串口已打开 COM3 115200");
        // The form learns of the loss only when its timer handler runs, hence the tick made by
        // hand.
        device.Hangup();
        form.Timer1Timer();
        expected.push_back("串口已断开");
        ASSERT_EQ(form.Label6->text(), QStringLiteral("串口已断开"));
    }
    EXPECT_EQ(Texts(FileLines(path)), expected);
}

// "发送中断" leaves a sign where the user looks: a line in the file and the state's tooltip.
TEST_F(LogFileRecording, ABreakIsALineInTheFileAndSaidInTheStateTip) {
    {
        app::LogFileRecording recording(form.log(), form.panel(), path.string());
        form.Button1Click();
        const QString openTip = form.Label6->toolTip();
        form.logMenuEntries().SendBreak();
        // The break ends later, from the event loop. Closing the port before that could change the
        // order of the lines or cut the break short.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form.logMenuEntries().breakRunning(); }));
        EXPECT_TRUE(form.Label6->toolTip().startsWith(openTip + QStringLiteral("\n")))
            << form.Label6->toolTip().toStdString();
        // The leading space shows that something stands before the text on the new line of the
        // tip.
        EXPECT_TRUE(form.Label6->toolTip().endsWith(QStringLiteral(" 发送中断 250 毫秒")))
            << form.Label6->toolTip().toStdString();
        form.Button7Click();
    }
    EXPECT_EQ(
        Texts(FileLines(path)),
        (std::vector<std::string>{"串口已打开 COM3 115200", "发送中断 250 毫秒", "串口已关闭"}));
}

TEST_F(LogFileRecording, APortStillOpenWhenTheProgramEndsIsClosedInTheFile) {
    {
        app::LogFileRecording recording(form.log(), form.panel(), path.string());
        // The port stays open in the form when the recording goes out of scope, so the closing
        // line has to come from the end of the recording and not from a button.
        form.Button1Click();
    }
    EXPECT_EQ(Texts(FileLines(path)),
              (std::vector<std::string>{"串口已打开 COM3 115200", "串口已关闭"}));
}

TEST_F(LogFileRecording, AFileThatCannotBeOpenedIsShownOnceAndTheTerminalGoesOn) {
    test_support::ErrorBoxes boxes;
    const fs::path nowhere = config.root() / "missing" / "traffic.log";
    app::LogFileRecording recording(form.log(), form.panel(), nowhere.string());
    // The box may come from the event loop after the constructor has returned, so the test waits
    // for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1u; }));
    EXPECT_EQ(boxes.texts[0], QStringLiteral("无法打开日志文件 %1：No such file or directory.")
                                  .arg(QString::fromStdString(nowhere.string())));
    form.Button1Click();
    form.Edit_send1buff->setText(QStringLiteral("01"));
    form.Button_send1Click();
    EXPECT_TRUE(form.Memo->toPlainText().contains(QStringLiteral("发送：  01")));
    QTest::qWait(50);
    EXPECT_EQ(boxes.texts.size(), 1u);
}

TEST_F(LogFileRecording, AFailedWriteIsShownOnceWithTheReasonAndTheTerminalGoesOn) {
    test_support::ErrorBoxes boxes;
    // On Linux /dev/full opens normally and fails each write for lack of space, so the error comes
    // from writing and not from opening.
    app::LogFileRecording recording(form.log(), form.panel(), "/dev/full");
    form.Button1Click();
    form.Edit_send1buff->setText(QStringLiteral("01"));
    form.Button_send1Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1u; }));
    EXPECT_EQ(boxes.texts[0],
              QStringLiteral("无法写入日志文件 /dev/full：No space left on device."));
    // After a failed write the recording gives up its file, so file() can be null and a caller has
    // to check it.
    EXPECT_EQ(recording.file(), nullptr);
    for (int i = 0; i < 5; ++i) form.Button_send1Click();
    // Three flush intervals leave time for a second box, if later sends caused one. The count of
    // six below is the first send plus these five.
    QTest::qWait(3 * terminal::TrafficLogFile::kFlushInterval.count());
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(form.counters().txSends(), 6u);
}

TEST_F(LogFileRecording, AFileWhoseFolderIsRemovedIsShownOnceAndWrittenAgainWhenItIsBack) {
    test_support::ErrorBoxes boxes;
    const fs::path inFolder = config.root() / "logs" / "traffic.log";
    fs::create_directories(inFolder.parent_path());
    app::LogFileRecording recording(form.log(), form.panel(), inFolder.string());
    form.Button1Click();
    form.Edit_send1buff->setText(QStringLiteral("01"));
    form.Button_send1Click();
    // Writes out the first record before the folder goes, so it does not count among the missing
    // ones.
    recording.file()->Flush();
    fs::remove_all(inFolder.parent_path());
    const auto sendAndWait = [&] {
        form.Button_send1Click();
        recording.file()->Flush();
        QTest::qWait(3 * terminal::TrafficLogFile::kFlushInterval.count());
    };
    sendAndWait();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }));
    EXPECT_TRUE(boxes.texts[0].startsWith(
        QStringLiteral("日志文件 %1 已不在原处").arg(QString::fromStdString(inFolder.string()))))
        << boxes.texts[0].toStdString();
    // This second loss must stay silent. With the one before it, it makes the two missing records
    // that the new file reports; the lines written earlier went with the old folder.
    sendAndWait();
    // The recording does not create the folder itself in this test: it comes back here, before the
    // send that is expected in the file.
    fs::create_directories(inFolder.parent_path());
    form.Edit_send1buff->setText(QStringLiteral("02"));
    sendAndWait();
    EXPECT_EQ(boxes.texts.size(), 1u);
    ASSERT_NE(recording.file(), nullptr);
    EXPECT_EQ(Texts(FileLines(inFolder)),
              (std::vector<std::string>{"此处缺少 2 条记录", "发送：  02"}));
}

}  // namespace
