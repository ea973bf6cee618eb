/*
 * Turns command-line arguments into an Options value or one error message, and converts between
 * bytes and hex text. ParseOptions looks each argument up in the kOptions table and lets that
 * row's function store the value; the value helpers report a bad value through the shared error
 * string, and parsing stops at the first one. Rules that tie one option to another are checked
 * after the last argument, so the order of options does not matter. The hex functions also serve
 * the device log and the script messages.
 */
#include "tools/devsim/options.h"

#include <charconv>
#include <limits>

#include "serial/com_names.h"

namespace devsim {
namespace {

// Accepts plain decimal digits only: a sign, a blank, trailing text as in "12x" or a number too
// large for 64 bits gives nothing, as does a value outside min to max, both of which are allowed.
std::optional<std::uint64_t> ParseCount(std::string_view text, std::uint64_t min,
                                        std::uint64_t max) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Returns -1 for anything but a hex digit, so callers test for a negative value before combining
// digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Line breaks are not blanks, so hex text that contains one is refused.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One day, 86400000 ms.
constexpr std::uint64_t kMaxMilliseconds = 24ull * 3600 * 1000;
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// One row of the option table. The functions are lambdas without captures, which convert to plain
// function pointers and let the whole table be constexpr.
struct OptionRule {
    std::string_view name;
    // Decides whether ParseOptions may take the next argument as the value; an option without one
    // refuses "--name=value".
    bool takesValue;
    // Applies the value; sets error for a bad one.
    void (*apply)(Options&, std::string_view value, std::string& error);
};

// On a bad value it sets error and returns 0. That 0 lands in the options but goes no further,
// because ParseOptions returns the error and main stops there. On success error is left as it was.
std::uint64_t Count(std::string_view name, std::string_view value, std::uint64_t min,
                    std::uint64_t max, std::string& error) {
    const std::optional<std::uint64_t> n = ParseCount(value, min, max);
    if (!n) {
        error = std::string(name) + " needs a whole number from " + std::to_string(min) + " to " +
                std::to_string(max) + ", not '" + std::string(value) + "'";
    }
    return n.value_or(0);
}

// Follows the same pattern as Count, with no bytes standing in for a bad value. ParseHexBytes
// refuses blank text, so a good value holds at least one byte.
Bytes Hex(std::string_view name, std::string_view value, std::string& error) {
    std::optional<Bytes> bytes = ParseHexBytes(value);
    if (!bytes) {
        error = std::string(name) + " needs hex bytes such as \"01 02 0A\", not '" +
                std::string(value) + "'";
    }
    return bytes.value_or(Bytes());
}

// Checks only that a name is there; whether the file can be opened shows when main uses it.
std::string FileName(std::string_view name, std::string_view value, std::string& error) {
    if (value.empty()) error = std::string(name) + " needs a file name";
    return std::string(value);
}

// Names have to be unique, as the lookup keeps the last match. A new behaviour also needs its name
// in IsBehaviourOption, and an option that belongs to one behaviour needs its own check at the end
// of ParseOptions.
constexpr OptionRule kOptions[] = {
    {"--help", false, [](Options& o, std::string_view, std::string&) { o.help = true; }},
    {"--echo", false,
     [](Options& o, std::string_view, std::string&) { o.behaviour = Behaviour::Echo; }},
    {"--reply", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.behaviour = Behaviour::Reply;
         o.reply = Hex("--reply", v, e);
     }},
    {"--script", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.behaviour = Behaviour::Script;
         // A lone "-" passes as a name here, and main reads standard input for it.
         o.scriptPath = FileName("--script", v, e);
     }},
    {"--replay", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.behaviour = Behaviour::Replay;
         o.replayPath = FileName("--replay", v, e);
     }},
    {"--replay-answer", false,
     [](Options& o, std::string_view, std::string&) { o.replayAnswer = true; }},
    {"--answer-timeout", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.answerTimeout = Milliseconds(Count("--answer-timeout", v, 1, kMaxMilliseconds, e));
     }},
    {"--stream", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.behaviour = Behaviour::Stream;
         o.streamRate = Count("--stream", v, 1, 100'000'000, e);
     }},
    {"--bytes", true,
     [](Options& o, std::string_view v, std::string& e) {
         // The upper bound is the largest 64-bit value, which is also what RunStream assumes when
         // the option is absent.
         o.streamBytes = Count("--bytes", v, 1, kNoLimit, e);
     }},
    {"--no-wait", false, [](Options& o, std::string_view, std::string&) { o.streamNoWait = true; }},
    {"--after-open", false,
     [](Options& o, std::string_view, std::string&) { o.streamAfterOpen = true; }},
    {"--measure", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.behaviour = Behaviour::Measure;
         o.measureCount = Count("--measure", v, 1, 1'000'000, e);
     }},
    {"--frame", true,
     [](Options& o, std::string_view v, std::string& e) { o.measureFrame = Hex("--frame", v, e); }},
    {"--gap", true,
     [](Options& o, std::string_view v, std::string& e) {
         // The lower bound matters: with a gap of 0 the device would close a frame after every
         // read, however the bytes belong together.
         o.gap = Milliseconds(Count("--gap", v, 1, kMaxMilliseconds, e));
     }},
    {"--port", true,
     [](Options& o, std::string_view v, std::string& e) {
         // Stays empty when --port is not given, and the claim of the link then picks the number.
         o.port = serial::ParseComName(v);
         if (!o.port) {
             e = "--port needs a name COM followed by a number from 1, not '" + std::string(v) +
                 "'";
         }
     }},
    {"--log", true,
     [](Options& o, std::string_view v, std::string& e) { o.logPath = FileName("--log", v, e); }},
    {"--exit-after", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.exitAfter = Milliseconds(Count("--exit-after", v, 1, kMaxMilliseconds, e));
     }},
    {"--pace", true,
     [](Options& o, std::string_view v, std::string& e) {
         // The lower bound keeps the byte time in Device from dividing by zero, and the upper one
         // fits the 32-bit field, so the cast loses nothing. At 10 baud a byte takes one second.
         o.pace = static_cast<std::uint32_t>(Count("--pace", v, 10, 4'000'000, e));
     }},
    {"--frames", true,
     [](Options& o, std::string_view v, std::string& e) {
         o.frameLimit = Count("--frames", v, 1, kNoLimit, e);
     }},
};

// Has to list the same names as the kOptions rows that set the behaviour; one left out would let
// two behaviours be given together, the later one winning.
bool IsBehaviourOption(std::string_view name) {
    return name == "--echo" || name == "--reply" || name == "--script" || name == "--stream" ||
           name == "--measure" || name == "--replay";
}

}  // namespace

// Makes one pass over the arguments and returns at the first error, with the options filled in up
// to that point. Callers have to look at error before they use the options.
ParsedOptions ParseOptions(std::span<const std::string_view> args) {
    ParsedOptions result;
    std::string behaviourGiven;
    // These flags remember which dependent options appeared, since a value in Options may just as
    // well be its default.
    bool bytesGiven = false;
    bool streamOptionGiven = false;
    bool frameGiven = false;
    bool answerGiven = false;
    bool timeoutGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        std::optional<std::string_view> value;
        // Splits at the first '=', so "--log=a=b" gives the name --log and the value "a=b".
        // Arguments that do not start with "--" stay whole and end up as unknown options.
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != name.npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const OptionRule* rule = nullptr;
        for (const OptionRule& candidate : kOptions) {
            if (candidate.name == name) rule = &candidate;
        }
        if (!rule) {
            // Quotes the argument as typed, with any "=value" part still on it.
            result.error = "unknown option '" + std::string(args[i]) + "'";
            return result;
        }
        // "--log=" counts as having a value, an empty one, so it does not take the next argument
        // and is left to FileName to refuse.
        if (rule->takesValue && !value) {
            if (i + 1 == args.size()) {
                result.error = std::string(name) + " needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like: "--log --echo" logs to a file
            // named --echo. The increment keeps the loop from reading it again as an option.
            value = args[++i];
        }
        if (!rule->takesValue && value) {
            result.error = std::string(name) + " takes no value";
            return result;
        }
        if (IsBehaviourOption(name)) {
            // Repeating the same behaviour is fine and the later value wins, so "--reply 06
            // --reply 15" answers with 15, while "--echo --reply 06" is refused.
            if (!behaviourGiven.empty() && behaviourGiven != name) {
                result.error = "choose one behaviour: " + behaviourGiven + " and " +
                               std::string(name) + " were both given";
                return result;
            }
            behaviourGiven = name;
        }
        bytesGiven = bytesGiven || name == "--bytes";
        streamOptionGiven = streamOptionGiven || name == "--no-wait" || name == "--after-open";
        frameGiven = frameGiven || name == "--frame";
        answerGiven = answerGiven || name == "--replay-answer";
        timeoutGiven = timeoutGiven || name == "--answer-timeout";
        rule->apply(result.options, value.value_or(""), result.error);
        if (!result.error.empty()) return result;
    }
    // Checked only now, so "--bytes 100 --stream 10" is as good as the other order. At most one
    // error is reported.
    if (bytesGiven && result.options.behaviour != Behaviour::Stream) {
        result.error = "--bytes belongs to --stream";
    } else if (streamOptionGiven && result.options.behaviour != Behaviour::Stream) {
        result.error = "--no-wait and --after-open belong to --stream";
    } else if (frameGiven && result.options.behaviour != Behaviour::Measure) {
        result.error = "--frame belongs to --measure";
    } else if (answerGiven && result.options.behaviour != Behaviour::Replay) {
        // Has to come before the timeout check, which looks only at replayAnswer and relies on
        // this one for --replay being there.
        result.error = "--replay-answer belongs to --replay";
    } else if (timeoutGiven && !result.options.replayAnswer) {
        result.error = "--answer-timeout belongs to --replay-answer";
    }
    return result;
}

// Reads pairs of digits with optional blanks between them, so "01 02 0A" gives three bytes and
// "0102" gives two. A pair cannot be split: "1 2" fails because the blank is no digit. One bad
// pair refuses the whole text.
std::optional<Bytes> ParseHexBytes(std::string_view text) {
    Bytes bytes;
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i == text.size()) break;
        // A single digit is left, as at the end of "010"; this check also keeps the read of the
        // second digit inside the text.
        if (i + 1 == text.size()) return std::nullopt;
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "2F" the digits are 2 and 15, which gives 2 * 16 + 15 = 47.
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        i += 2;
    }
    // Blank text is an error, not an empty list, so no caller gets zero bytes as a valid result.
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// Writes two capital digits a byte with single blanks between, so 1, 2, 10 becomes "01 02 0A".
// ParseHexBytes reads that back to the same bytes, except for an empty input, which gives empty
// text.
std::string FormatHexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty()) text += ' ';
        // The high half comes first: 0x2F gives index 2 and then index 15, "2F".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// A raw string, so line breaks and indentation are printed as they stand here. Some numbers repeat
// constants kept elsewhere, such as the 4096 of Device::kMaxFrameBytes and the 2 s of
// kMeasureReplyWait, and have to change together with them.
std::string HelpText() {
    return R"(Usage: comdebug-devsim [BEHAVIOUR] [OPTIONS]

A simulated serial device for comdebug. It opens a pseudo-terminal, links it into the port
directory ($XDG_CONFIG_HOME/comdebug/ports, default ~/.config/comdebug/ports) as COMn, prints
"COMn /dev/pts/N" as its first line on standard output, and plays one behaviour until it is
told to stop (SIGINT, SIGTERM, SIGHUP) or a limit ends it. The link is removed at the end.

A frame is a run of received bytes followed by a silence of at least the gap (--gap); a
frame also ends when it reaches 4096 bytes.

Behaviours (one of them; --echo when none is given):
  --echo              answer each frame with the same bytes
  --reply HEX         answer each frame with these bytes, e.g. "06" or "01 02 0A"
  --script FILE|-     play a script (from standard input with -), see below
  --stream RATE       send the counting pattern 00 01 .. FF 00 .. at RATE bytes per second;
                      at the end print "stream: sent N bytes"
    --bytes N         stop after N bytes
    --no-wait         never wait for the line, as a device without flow control: what it
                      does not take at once is dropped (the pattern goes on as if it had
                      been sent); print "stream: sent N bytes, refused M bytes in S s"
    --after-open      start once the program on the other end has opened the port
  --measure N         send a frame N times, each after the answer to the one before, and
                      time from its last byte written to the first byte of the answer; print
                      "measure: N frames, R replies, median M ms, p99 P ms"
                      (nearest-rank percentiles over the replies; 2 s without one is a miss)
    --frame HEX       the frame to send (default "01 02 03 04 05 06 07 08")
  --replay FILE       play a log file that comdebug --log wrote, as the device it recorded:
                      once the program on the other end has opened the port, send each
                      received record ("接收：") with the gaps between the stamps, so that
                      frames split as they did, then end. The file is read as it plays (it
                      is checked once before); a log without records is refused
    --replay-answer   also wait for each record the terminal sent ("发送：") before going on;
                      what arrives is matched as a stream, byte by byte as frames come, and
                      the first difference ends devsim with exit code 1
    --answer-timeout MS
                      how long to wait for each such record before giving up with exit
                      code 1 (default 10000)

Options:
  --port COMn         take this name; without it the lowest number that no link and no
                      serial device uses. A link that exists is refused, unless it is a
                      stale one of devsim's (to a /dev/pts entry that is gone)
  --gap MS            silence that ends a frame (default 30)
  --pace BAUD         send no faster than a line at BAUD with 10 bits a byte: each byte is
                      written once its time has come, as a UART would hand it on
  --log FILE          write each received frame to FILE as one line of hex, e.g. "01 02 0A",
                      flushed line by line
  --exit-after MS     end after MS milliseconds
  --frames N          end after N received frames (answered, where the behaviour answers)
  --help              show this text

Script: one command a line; blank lines and lines starting with # are skipped.
  send HEX            send these bytes
  wait MS             stay silent for MS milliseconds (frames still arrive and are logged)
  expect HEX          wait for the next received frame and check that it holds these bytes
The script ends devsim when it ends.

Exit codes: 0 done, 1 failure (no pseudo-terminal, the port name is taken, an expect did not
match, a replayed answer differed or did not come), 2 bad options, a bad script or a bad log file.
)";
}

}  // namespace devsim
