#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

using Bytes = std::vector<std::uint8_t>;
using Milliseconds = std::chrono::milliseconds;

enum class Behaviour { Echo, Reply, Script, Stream, Measure, Replay };

struct Options {
    Behaviour behaviour = Behaviour::Echo;
    Bytes reply;                               // --reply
    std::string scriptPath;                    // --script, "-" for standard input
    std::string replayPath;                    // --replay
    bool replayAnswer = false;                 // --replay-answer
    Milliseconds answerTimeout{10'000};        // --answer-timeout
    std::uint64_t streamRate = 0;              // --stream, bytes per second
    std::optional<std::uint64_t> streamBytes;  // --bytes
    bool streamNoWait = false;                 // --no-wait
    bool streamAfterOpen = false;              // --after-open
    std::uint64_t measureCount = 0;            // --measure
    Bytes measureFrame = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};  // --frame
    Milliseconds gap{30};                                                   // --gap
    std::optional<std::uint32_t> pace;        // --pace: send as a line at this baud rate would
    std::optional<unsigned> port;             // --port COMn
    std::string logPath;                      // --log
    std::optional<Milliseconds> exitAfter;    // --exit-after
    std::optional<std::uint64_t> frameLimit;  // --frames
    bool help = false;
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the arguments were good
};

ParsedOptions ParseOptions(std::span<const std::string_view> args);

std::string HelpText();

// Hex text as devsim takes it: pairs of hex digits, blanks allowed between pairs, at least one.
std::optional<Bytes> ParseHexBytes(std::string_view text);

// "01 02 0A": the form of every frame devsim logs or reports.
std::string FormatHexBytes(std::span<const std::uint8_t> bytes);

}  // namespace devsim
