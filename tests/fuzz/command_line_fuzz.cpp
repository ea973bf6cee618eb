// comdebug's command line: arguments split from the input at each NUL byte.
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "serial/com_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// The arguments that ask for exactly these options.
std::vector<std::string> Arguments(const app::CommandLine& options) {
    // Options that are not set add no argument, and the order is fixed whatever order the input
    // used.
    std::vector<std::string> args;
    if (options.port) args.push_back("--port=" + *options.port);
    if (options.baud) args.push_back("--baud=" + *options.baud);
    if (options.open) args.emplace_back("--open");
    if (!options.logPath.empty()) args.push_back("--log=" + options.logPath);
    // An optional bool has three states: a value of false must come back as off, not vanish as if
    // it had never been given.
    if (options.dtr) args.push_back(*options.dtr ? "--dtr=on" : "--dtr=off");
    if (options.rts) args.push_back(*options.rts ? "--rts=on" : "--rts=off");
    if (options.reconnect) args.emplace_back("--reconnect");
    if (options.help) args.emplace_back("--help");
    if (options.version) args.emplace_back("--version");
    return args;
}

// An option added to CommandLine belongs both here and in Arguments; if it is missing from both,
// its loss goes unnoticed.
bool Same(const app::CommandLine& a, const app::CommandLine& b) {
    return a.port == b.port && a.baud == b.baud && a.open == b.open && a.logPath == b.logPath &&
           a.dtr == b.dtr && a.rts == b.rts && a.reconnect == b.reconnect && a.help == b.help &&
           a.version == b.version;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> args;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.push_back(rest.substr(0, end));
        // Two NULs in a row give an empty argument, but one at the very end does not: "a\0\0b"
        // gives "a", "" and "b", while "a\0" gives just "a".
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const app::ParsedCommandLine parsed = app::ParseCommandLine(args);
    if (!parsed.error.empty()) {
        // The error is one line on the terminal.
        FUZZ_CHECK(parsed.error.find_first_of("\n\r") == std::string::npos);
        return 0;
    }
    // What was taken is what the options promise, and asks for the same again.
    const app::CommandLine& options = parsed.options;
    if (options.port) {
        FUZZ_CHECK(serial::ParseComName(*options.port) || options.port->starts_with('/'));
    }
    if (options.baud) {
        std::int32_t rate = 0;
        const char* end = options.baud->data() + options.baud->size();
        const auto [stop, error] = std::from_chars(options.baud->data(), end, rate);
        // The whole text has to be the number: "9600x" fails on stop, and 2147483648 fails on
        // error because it doesn't fit in 32 bits.
        FUZZ_CHECK(error == std::errc() && stop == end && rate > 0);
    }
    const std::vector<std::string> again = Arguments(options);
    // These views point into the strings of again, which must stay unchanged until the second
    // parse is done.
    const std::vector<std::string_view> againViews(again.begin(), again.end());
    const app::ParsedCommandLine reparsed = app::ParseCommandLine(againViews);
    FUZZ_CHECK(reparsed.error.empty());
    FUZZ_CHECK(Same(reparsed.options, options));
    return 0;
}
