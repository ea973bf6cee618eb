/*
 * Turns command-line arguments into a CommandLine and supplies the usage, help and version texts.
 * ParseCommandLine walks the arguments once, looks each name up in kOptions and passes values to
 * ApplyValue, which tries the framing and checking options before its own. The first error ends
 * the walk and travels back as text, so parsing itself prints nothing. AnswerWithoutWindow then
 * turns the result into console output and an exit status, or tells the caller to go on to the
 * window. A new option needs a row in kOptions, code that applies it, and its lines in the usage
 * and help texts.
 */
#include "app/command_line.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "serial/com_names.h"
#include "serial/network_address.h"

namespace app {
namespace {

// Whether an option stands alone or must be given a value, as --name=value or as the argument
// after it.
enum class Takes { Nothing, Value };

struct OptionRule {
    std::string_view name;
    Takes takes;
};

// A name missing here is refused as unknown, even if code below handles it. A row marked Value
// also needs its own branch: a name that no branch claims falls through to the last one in
// ApplyValue and is treated as a line level, on or off.
constexpr OptionRule kOptions[] = {
    {"--port", Takes::Value},
    {"--baud", Takes::Value},
    {"--open", Takes::Nothing},
    {"--log", Takes::Value},
    {"--dtr", Takes::Value},
    {"--rts", Takes::Value},
    {"--help", Takes::Nothing},
    {"--version", Takes::Nothing},
    {"--reconnect", Takes::Nothing},
    {"--frame-gap", Takes::Value},
    {"--frame-chars", Takes::Value},
    {"--frame-end", Takes::Value},
    {"--frame-max", Takes::Value},
    {"--time", Takes::Nothing},
    {"--slot-checksum", Takes::Value},
    {"--slot-match", Takes::Value},
    {"--check-received", Takes::Value},
};

// Names match in full and by case, so a shortened --po finds nothing. The result points into the
// constant table and stays valid; null means unknown.
const OptionRule* FindOption(std::string_view name) {
    for (const OptionRule& rule : kOptions) {
        if (rule.name == name) return &rule;
    }
    return nullptr;
}

// Control characters are written as \xHH, so that the message stays one line of plain text.
std::string Quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters. As unsigned values they stay above 0x7F, so UTF-8 text is quoted
        // unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            quoted += "\\x";
            // The high half of the byte gives the first digit, the low half the second: 0x1B has
            // the halves 1 and 11 and becomes \x1B.
            quoted += kDigits[byte >> 4];
            quoted += kDigits[byte & 0x0F];
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// The options of framing and checking; false for any other name.
bool ApplyProtocolValue(protocol::OptionOverrides& options, std::string_view name,
                        std::string_view value, std::string& error) {
    // Finishes one option from its parser's result: a good value is stored, a bad one becomes an
    // error that starts with the option's name. It returns true in both cases, because true means
    // that the name was recognised, not that the value was accepted.
    const auto take = [&](const auto& parsed, const auto& store) {
        if (parsed.value) {
            store(*parsed.value);
        } else {
            error = std::string(name) + " " + parsed.error;
        }
        return true;
    };
    if (name == "--frame-gap") {
        return take(protocol::ParseGapMs(value), [&](int ms) {
            // A fresh FrameOptions replaces the whole silence rule, and --frame-chars writes to
            // the same place. The later of the two therefore wins: --frame-gap 20 followed by
            // --frame-chars 3.5 leaves a rule in characters with no trace of the 20.
            protocol::FrameOptions silence;
            silence.silence = protocol::FrameOptions::Silence::Milliseconds;
            silence.gapMs = ms;
            options.silence = silence;
        });
    }
    if (name == "--frame-chars") {
        // The pair holds the number of character times and whether the fixed Modbus timing was
        // asked for, as in 3.5:modbus.
        return take(protocol::ParseGapChars(value), [&](const std::pair<double, bool>& chars) {
            protocol::FrameOptions silence;
            silence.silence = protocol::FrameOptions::Silence::Characters;
            silence.gapChars = chars.first;
            silence.modbusTiming = chars.second;
            options.silence = silence;
        });
    }
    if (name == "--frame-end") {
        return take(protocol::ParseFrameEnd(value),
                    [&](const std::vector<std::uint8_t>& end) { options.end = end; });
    }
    if (name == "--frame-max") {
        return take(protocol::ParseFrameMax(value),
                    [&](std::size_t max) { options.maxLength = max; });
    }
    if (name == "--check-received") {
        return take(protocol::ParseCheckReceived(value),
                    [&](const protocol::ChecksumOption& check) { options.checkReceived = check; });
    }
    if (name == "--slot-checksum") {
        // The slot number selects the entry, so options for different slots add up, while a second
        // one for the same slot replaces the first. The patterns of --slot-match work the same
        // way.
        return take(protocol::ParseSlotChecksum(value),
                    [&](const auto& slot) { options.slotChecksums[slot.first] = slot.second; });
    }
    if (name == "--slot-match") {
        return take(protocol::ParseSlotMatch(value),
                    [&](const auto& slot) { options.slotMatches[slot.first] = slot.second; });
    }
    // The error is left untouched here; the caller goes on to try the name itself.
    return false;
}

// A value is accepted as it is typed; the error names the option and says what it takes.
std::string ApplyValue(CommandLine& options, std::string_view name, std::string_view value) {
    // When the name belongs to framing or checking, the work is done and the error is returned as
    // it is; an empty one means success.
    if (std::string error; ApplyProtocolValue(options.protocol, name, value, error)) return error;
    if (name == "--port") {
        // A text that begins with a network scheme must also parse as a complete address. It is
        // judged as a network name alone and never falls back to the rules for local ports.
        if (serial::HasNetworkScheme(value) && !serial::ParseNetworkName(value).address) {
            return "--port takes a network address as rfc2217://HOST:PORT or tcp://HOST:PORT "
                   "(an IPv6 HOST in brackets), not " +
                   Quoted(value);
        }
#ifdef _WIN32
        // Windows opens local ports by their COM name only.
        if (!serial::HasNetworkScheme(value) && !serial::ParseComName(value)) {
            return "--port takes a COM name (COM1, COM2, ...) or rfc2217://HOST:PORT or "
                   "tcp://HOST:PORT, not " +
                   Quoted(value);
        }
#else
        // Just the form is checked: a path such as /dev/ttyUSB0 passes whether or not the device
        // is there, so it may be plugged in later.
        if (!serial::HasNetworkScheme(value) && !serial::ParseComName(value) &&
            !value.starts_with('/')) {
            return "--port takes a COM name (COM1, COM2, ...), a device path starting with /, "
                   "or rfc2217://HOST:PORT or tcp://HOST:PORT, not " +
                   Quoted(value);
        }
#endif
        options.port = std::string(value);
    } else if (name == "--baud") {
        // The number serves the check alone; the option keeps the text. from_chars reports a value
        // beyond 32 bits as an error, so 2147483648 is refused rather than wrapped, and it accepts
        // no leading plus sign or space.
        std::int32_t rate = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), rate);
        // The end must be reached as well: for 9600x the number 9600 is read, but end points at
        // the x, so the value is refused. Zero and negative rates fail the last test.
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            rate <= 0) {
            return "--baud takes a rate in bits per second from 1 to " +
                   std::to_string(std::numeric_limits<std::int32_t>::max()) + ", not " +
                   Quoted(value);
        }
        options.baud = std::string(value);
    } else if (name == "--log") {
        // An empty value gets this far through --log= with nothing after the sign. The file itself
        // is not opened here.
        if (value.empty()) return "--log takes a file name, not an empty text";
        options.logPath = std::string(value);
    } else {  // --dtr, --rts
        bool level = false;
        // Exactly on and off are accepted, in lower case; level keeps its false for off.
        if (value == "on") {
            level = true;
        } else if (value != "off") {
            return std::string(name) + " takes on or off, not " + Quoted(value);
        }
        (name == "--dtr" ? options.dtr : options.rts) = level;
    }
    return {};
}

}  // namespace

// The program's own name must not be among the arguments, as it would be refused for not starting
// with two dashes. On an error, the options read before it remain in the result, so callers must
// look at the error first.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args) {
    ParsedCommandLine parsed;
    CommandLine& options = parsed.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // As there are no positional arguments, whatever follows a lone -- is refused too, even a
        // second --. A -- at the very end does no harm.
        if (optionsEnded || !arg.starts_with("--")) {
            parsed.error = "unexpected argument " + Quoted(arg) + " (comdebug takes options only)";
            return parsed;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // The first equals sign splits name from value, so the value may contain more of them:
        // --slot-match=1=01 03 * gives the name --slot-match and the value 1=01 03 *. Without a
        // sign, find gives npos and substr returns the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const OptionRule* rule = FindOption(name);
        if (!rule) {
            parsed.error = "unknown option " + Quoted(name);
            return parsed;
        }
        if (rule->takes == Takes::Nothing) {
            // Tests for the sign, not for text after it, so --open= is refused as well.
            if (equals != std::string_view::npos) {
                parsed.error = std::string(name) + " takes no value";
                return parsed;
            }
            // Flags are only recorded here and the walk goes on, so an error after --help is still
            // found and reported instead of the help.
            if (name == "--open") options.open = true;
            if (name == "--reconnect") options.reconnect = true;
            if (name == "--help") options.help = true;
            if (name == "--version") options.version = true;
            if (name == "--time") options.protocol.logTime = true;
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // Takes the next argument and moves the index past it, so that the loop does not read
            // it as an option. It is taken whatever it looks like: --log --open sets the log file
            // name to --open.
            value = args[++i];
        } else {
            parsed.error = std::string(name) + " needs a value";
            return parsed;
        }
        parsed.error = ApplyValue(options, name, value);
        if (!parsed.error.empty()) return parsed;
    }
    return parsed;
}

// Shared by the error message and the top of the help, so both show the same summary.
std::string UsageText() {
    return "Usage: comdebug [--port NAME] [--baud RATE] [--open] [--log FILE]\n"
           "                [--dtr on|off] [--rts on|off] [--reconnect] [--time]\n"
           "                [--frame-gap MS | --frame-chars N] [--frame-end HEX] [--frame-max N]\n"
           "                [--slot-checksum N=NAME[:be|:le][@K]] [--slot-match N=PATTERN]\n"
           "                [--check-received NAME[:be|:le][@K]]\n"
           "       comdebug --help | --version\n";
}

// The port description and the file list differ by platform and are chosen at compile time; the
// rest is common. The ranges named in the text are written out by hand, so a changed limit in a
// parser must be changed here too.
std::string HelpText() {
#ifdef _WIN32
    // The raw string starts with a line break, which ends the "Options:" line it is appended to.
    // The file list begins the same way, for "Files:".
    const char* const port = R"(
  --port NAME       show NAME in the port box once the settings are loaded: a COM name
                    such as COM3, or a serial port over the network, rfc2217://HOST:PORT
                    (telnet with the com port option, as ser2net speaks it) or
                    tcp://HOST:PORT (the bytes as they are)
)";
    const char* const files = R"(
  %APPDATA%\comdebug\TZ.INI          the window's settings
  %APPDATA%\comdebug\comdebug.conf   comdebug's own options (framing, checksums,
                                     patterns, time), set in "帧与校验…", and the
                                     network address shown at exit
)";
#else
    const char* const port = R"(
  --port NAME       show NAME in the port box once the settings are loaded: a COM name
                    (COM1, COM2, ...), a device path such as /dev/ttyUSB0, or a serial
                    port over the network, rfc2217://HOST:PORT (telnet with the com port
                    option, as ser2net speaks it) or tcp://HOST:PORT (the bytes as they are)
)";
    const char* const files = R"(
  $XDG_CONFIG_HOME/comdebug/TZ.INI   the window's settings (default ~/.config/comdebug)
  $XDG_CONFIG_HOME/comdebug/comdebug.conf
                                     comdebug's own options (framing, checksums,
                                     patterns, time), set in "帧与校验…", and the
                                     network address shown at exit
  $XDG_CONFIG_HOME/comdebug/ports/   links COMn -> device that pin a device to a COM number
)";
#endif
    // UsageText returns a std::string, which makes each + that follows a string append; two plain
    // literals could not be added.
    return UsageText() + R"(
A serial-port debugging terminal: hex send slots, a coloured hex traffic log and counters.

Options:)" +
           port +
           R"(  --baud RATE       show RATE in the baud-rate box once the settings are loaded
  --open            press "打开串口" once the window is up
  --log FILE        append every sent and received record to FILE, one line each with the
                    local time to the millisecond, and a line when the port opens, closes
                    or is lost
  --dtr on|off      set the DTR line right after each open of the port
  --rts on|off      set the RTS line right after each open of the port
  --reconnect       after the port's device is lost ("串口已断开"), open it again with the
                    same settings as soon as a device is there under the same name (also
                    "自动重连" in the log's context menu)
  --time            put each record's local time (HH:MM:SS.mmm) and the time since the
                    record before (+23ms) at the start of its line
  --frame-gap MS    a received frame ends after MS milliseconds (1-1000) of silence
                    instead of two empty 10 ms polls
  --frame-chars N   a received frame ends after N character times of silence (1-1000,
                    decimals allowed: 3.5 for Modbus RTU), from the line's rate, data
                    bits, parity and stop bits; N:modbus takes Modbus RTU's fixed times
                    above 19200 baud (1.75 ms for 3.5)
  --frame-end HEX   a received frame ends with these bytes, kept in its record ("0D 0A")
  --frame-max N     a received frame ends at N bytes (1-4096; 252 without this option)
  --slot-checksum N=NAME[:be|:le][@K]
                    slot N (1-4) appends the checksum NAME to what it sends; :be puts the
                    high byte first, :le the low byte; @K leaves the first K bytes out.
                    NAME is one of CRC-16/MODBUS, CRC-16/IBM-3740, CRC-16/XMODEM,
                    CRC-16/KERMIT, CRC-16/ARC, CRC-8/SMBUS, CRC-8/MAXIM, CRC-32, SUM8,
                    XOR8, LRC (in any case)
  --slot-match N=PATTERN
                    slot N in reply mode answers only frames that match PATTERN: hex bytes,
                    ?? for any byte, * at the end for any rest ("01 03 ?? ?? 00 0A *")
  --check-received NAME[:be|:le][@K]
                    check every received frame's last bytes against NAME; a frame that
                    fails is marked in its record and counted in the counters' tooltip
                    Given twice, the last one holds; given here, none of these is saved.
  --help            show this text and exit
  --version         show the version and exit

Files:)" + files +
           R"(
Exit status: 0 when the window was closed, 1 when no display could be opened, 2 for a bad
option or value.
)";
}

std::string VersionText() {
    // COMDEBUG_VERSION must be a macro holding a string literal, since the compiler joins it with
    // the literals beside it.
    return "comdebug " COMDEBUG_VERSION
           "\n"
           "License GPL-3.0-or-later: GNU GPL version 3 or later "
           "<https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace app

namespace app {

// A returned number is the exit status of a run that is already over; an empty result tells the
// caller to open the window.
std::optional<int> AnswerWithoutWindow(const ParsedCommandLine& parsed, std::FILE* out,
                                       std::FILE* err) {
    constexpr int kBadUsage = 2;
    // Errors come first, so a bad option beats --help and --version. The message and the usage go
    // to err, which leaves out free of them.
    if (!parsed.error.empty()) {
        std::fprintf(err, "comdebug: %s\n%s", parsed.error.c_str(), UsageText().c_str());
        return kBadUsage;
    }
    if (parsed.options.help || parsed.options.version) {
        // With both options given, the help is shown and the version is not.
        const std::string text = parsed.options.help ? HelpText() : VersionText();
        std::fputs(text.c_str(), out);
        // The text may still sit in the stream's buffer, so a full disk or a closed pipe can first
        // show up at the flush; that gives status 1 instead of 0.
        return std::fflush(out) == 0 ? 0 : 1;
    }
    return std::nullopt;
}

}  // namespace app
