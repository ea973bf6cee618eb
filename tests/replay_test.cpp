// A session recorded with the log file and played back by comdebug-devsim --replay: the
// terminal sees the same records, split into the same frames.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <fstream>
#include <sstream>

#include "app/Tz483_uart.h"
#include "app/log_file_recording.h"
#include "serial/serial_port.h"
#include "terminal/slot_controls.h"
#include "tests/support/qt_printers.h"
#include "tools/testbed/scratch_config.h"

namespace {

namespace fs = std::filesystem;

// comdebug-devsim run with the scratch port directory; its first line names the port.
class Simulator {
  public:
    explicit Simulator(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(DEVSIM_PATH)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(DEVSIM_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c = 0;
        pollfd ready{out[0], POLLIN, 0};
        while (poll(&ready, 1, 5000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = QString::fromStdString(line.substr(0, line.find(' ')));
    }
    ~Simulator() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    const QString& port() const { return port_; }

    // Lets the window run until the simulator has ended; its exit code, -1 if it did not end.
    int WaitWhileTheWindowRuns() {
        for (int waited = 0; !status_ && waited < 20000; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
            QTest::qWait(10);
        }
        return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
    }

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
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
    app::LogFileRecording recording(form, log.string());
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
