// A session recorded with the log file and played back by comdebug-devsim --replay: the
// terminal sees the same records, split into the same frames.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QTest>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/Tz483_uart.h"
#include "app/log_file_recording.h"
#include "serial/serial_port.h"
#include "terminal/slot_controls.h"
#include "tests/support/child_process.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"

namespace {

namespace fs = std::filesystem;

// comdebug-devsim run with the scratch port directory; its first line names the port.
class Simulator {
  public:
    explicit Simulator(const std::vector<std::string>& args) : process_(DEVSIM_PATH, args, {}) {
        const std::string line = process_.ReadLine(5000);
        port_ = QString::fromStdString(line.substr(0, line.find(' ')));
    }

    const QString& port() const { return port_; }

    // Lets the window run until the simulator has ended; its exit code, -1 if it did not end.
    int WaitWhileTheWindowRuns() {
        for (int waited = 0; !process_.Ended() && waited < 20000; waited += 10) QTest::qWait(10);
        const std::optional<int> status = process_.Ended();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

  private:
    test_support::ChildProcess process_;
    QString port_;
};

// The records of a log file, without their stamps; the port's open and loss lines left out.
std::vector<std::string> Records(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> records;
    for (std::string line; std::getline(file, line);) {
        const std::string text = line.substr(24);
        if (text.starts_with("接收：") || text.starts_with("发送：")) records.push_back(text);
    }
    return records;
}

// The terminal as a user runs it, answering every frame with slot 1's "AA" and recording.
void RunTerminal(Simulator& simulator, const fs::path& log, int expectedExit) {
    TForm1 form;
    app::LogFileRecording recording(form.log(), form.panel(), log.string());
    form.ComboBox1->setText(simulator.port());
    form.ComboBox2->setText(QStringLiteral("115200"));
    form.Button1Click();
    ASSERT_TRUE(form.port().IsOpen());
    form.Edit_send1buff->setText(QStringLiteral("AA"));
    emit form.ComboBox_send1->activated(terminal::Reply);
    EXPECT_EQ(simulator.WaitWhileTheWindowRuns(), expectedExit);
}

TEST(Replay, ARecordedSessionPlaysBackAsTheSameRecordsAndFrames) {
    testbed::ScratchConfig config;
    std::string long_frame;
    for (int i = 0; i < 300; ++i) long_frame += " " + std::to_string(10 + i % 90);
    const fs::path script = config.root() / "device.script";
    std::ofstream(script) << "wait 300\nsend 01 02 03\nexpect AA\nwait 250\nsend 04 05\n"
                          << "wait 250\nsend" << long_frame << "\nwait 250\nsend 06\nwait 300\n";
    const fs::path recorded = config.root() / "recorded.log";
    {
        Simulator device({"--script", script.string(), "--gap", "10"});
        RunTerminal(device, recorded, 0);
    }
    const std::vector<std::string> records = Records(recorded);
    ASSERT_GE(records.size(), 7u) << "three short frames, a long one in two, answers";
    EXPECT_EQ(std::count(records.begin(), records.end(), "接收：  01 02 03"), 1);
    EXPECT_EQ(std::count(records.begin(), records.end(), "发送：  AA"), 5);

    for (const bool answer : {false, true}) {
        const fs::path replayed = config.root() / (answer ? "answered.log" : "replayed.log");
        {
            std::vector<std::string> args{"--replay", recorded.string()};
            if (answer) args.push_back("--replay-answer");
            Simulator replay(args);
            RunTerminal(replay, replayed, 0);
        }
        EXPECT_EQ(Records(replayed), records) << (answer ? "--replay-answer" : "--replay");
    }
}

TEST(Replay, AnAnswerThatDiffersEndsTheReplayWithExitCode1) {
    testbed::ScratchConfig config;
    const fs::path log = config.root() / "recorded.log";
    std::ofstream(log) << "2026-12-22 09:10:11.000 串口已打开 COM1 9600\n"
                          "2026-12-22 09:10:11.100 接收：  01\n"
                          "2026-12-22 09:10:11.130 发送：  BB\n"
                          "2026-12-22 09:10:11.300 接收：  02\n";
    Simulator replay({"--replay", log.string(), "--replay-answer"});
    RunTerminal(replay, config.root() / "replayed.log", 1);
}

}  // namespace
