// The help's examples are what this platform's program takes; run on Linux and under Wine.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"

namespace {

// Every port name the help gives as an example, after "such as" or in brackets.
std::vector<std::string> PortExamples() {
    const std::string help = app::HelpText();
    const std::size_t start = help.find("  --port NAME");
    const std::size_t end = help.find("  --baud");
    const std::string paragraph = help.substr(start, end - start);
    // A word of its own: the "//HOST:PORT" of a network address's pattern is no path.
    static const std::regex example(R"((?:^|[\s(])(COM\d+|/[^\s,)]+))");
    std::vector<std::string> names;
    for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), example), none; it != none;
         ++it) {
        names.push_back((*it)[1].str());
    }
    return names;
}

TEST(CommandLineHelp, EveryPortExampleIsOneTheProgramTakes) {
    const std::vector<std::string> examples = PortExamples();
    ASSERT_FALSE(examples.empty());
    for (const std::string& name : examples) {
        const std::vector<std::string_view> args{"--port", name};
        const app::ParsedCommandLine parsed = app::ParseCommandLine(args);
        EXPECT_EQ(parsed.error, "") << name;
        EXPECT_EQ(parsed.options.port, name);
    }
}

TEST(CommandLineHelp, ADevicePathIsTakenWhereThePlatformOpensOne) {
    const std::vector<std::string_view> args{"--port", "/dev/ttyUSB0"};
    const app::ParsedCommandLine parsed = app::ParseCommandLine(args);
#ifdef _WIN32
    EXPECT_EQ(parsed.error,
              "--port takes a COM name (COM1, COM2, ...) or rfc2217://HOST:PORT or "
              "tcp://HOST:PORT, not '/dev/ttyUSB0'");
    EXPECT_EQ(app::HelpText().find("/dev/"), std::string::npos);
#else
    EXPECT_EQ(parsed.error, "");
#endif
}

}  // namespace
