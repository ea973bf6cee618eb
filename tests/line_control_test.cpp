/*
 * Checks the modem-line and break calls on a pseudo-terminal and on the descriptor -1. PtyLine
 * opens the terminal end and lends its descriptor to the calls, which return false and fill in a
 * reason when they fail. The device end shows which bytes came through.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "serial/line_control.h"
#include "tests/support/scratch_config.h"

namespace {

// The terminal's end of a pseudo-terminal, opened as the program opens a line.
class PtyLine {
  public:
    // device_ is declared before fd_, so the pseudo-terminal exists when its path is opened here,
    // and it outlives the close in the destructor. O_NOCTTY keeps the line from becoming the
    // controlling terminal of the test program.
    PtyLine() : fd_(::open(device_.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~PtyLine() { ::close(fd_); }
    int fd() const { return fd_; }
    const testbed::PtyDevice& device() const { return device_; }

  private:
    testbed::PtyDevice device_;
    int fd_;
};

TEST(LineControl, APseudoTerminalHasNoModemLinesAndSaysSo) {
    const PtyLine pty;
    std::string reason;
    EXPECT_FALSE(serial::ReadModemLines(pty.fd(), reason));
    EXPECT_NE(reason.find("伪终端"), std::string::npos) << reason;
    for (const serial::ModemLine line : {serial::ModemLine::Dtr, serial::ModemLine::Rts}) {
        for (const bool on : {true, false}) {
            // Without this, the text of an earlier call could satisfy the search below.
            reason.clear();
            EXPECT_FALSE(serial::SetModemLine(pty.fd(), line, on, reason));
            EXPECT_NE(reason.find("伪终端"), std::string::npos) << reason;
        }
    }
}

TEST(LineControl, ABreakStartsAndEndsOnAPseudoTerminalAndTheLineGoesOn) {
    const PtyLine pty;
    std::string reason;
    EXPECT_TRUE(serial::SetBreak(pty.fd(), true, reason)) << reason;
    EXPECT_TRUE(serial::SetBreak(pty.fd(), false, reason)) << reason;
    ASSERT_EQ(::write(pty.fd(), "\x01\x02", 2), 2);
    EXPECT_EQ(pty.device().ReadAvailable(), "\x01\x02");
}

TEST(LineControl, WithoutAnOpenLineEachCallFailsWithAReason) {
    std::string reason;
    EXPECT_FALSE(serial::ReadModemLines(-1, reason));
    EXPECT_EQ(reason, "串口未打开");
    reason.clear();
    EXPECT_FALSE(serial::SetModemLine(-1, serial::ModemLine::Dtr, true, reason));
    EXPECT_EQ(reason, "串口未打开");
    reason.clear();
    EXPECT_FALSE(serial::SetBreak(-1, true, reason));
    EXPECT_EQ(reason, "串口未打开");
}

}  // namespace
