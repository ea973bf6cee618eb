#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/options.h"

namespace app {

// What the program was started with. Every option is optional; without any the window starts
// as it always does.
struct CommandLine {
    std::optional<std::string> port;  // --port: a COM name or a device path
    std::optional<std::string> baud;  // --baud: decimal rate, shown in the rate box
    bool open = false;                // --open
    std::string logPath;              // --log
    std::optional<bool> dtr;          // --dtr on|off
    std::optional<bool> rts;          // --rts on|off
    bool reconnect = false;           // --reconnect
    // --frame-gap, --frame-chars, --frame-end, --frame-max, --time, --slot-checksum,
    // --slot-match, --check-received: for this run only.
    protocol::OptionOverrides protocol;
    bool help = false;
    bool version = false;
};

struct ParsedCommandLine {
    CommandLine options;
    std::string error;  // one line; empty when the arguments were good
};

// GNU style: "--name VALUE" or "--name=VALUE"; "--" ends the options. The program takes no
// operands.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

std::string UsageText();
std::string HelpText();
std::string VersionText();

}  // namespace app

namespace app {

// What --help, --version and a bad argument do before any window: print to out (help,
// version: exit status 0) or to err (one line and the usage: exit status 2). Nothing when the
// program goes on.
std::optional<int> AnswerWithoutWindow(const ParsedCommandLine& parsed, std::FILE* out,
                                       std::FILE* err);

}  // namespace app
