#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/byte_pattern.h"
#include "protocol/checksum.h"
#include "protocol/framer.h"
#include "protocol/parsed.h"

namespace protocol {

inline constexpr std::size_t kSlotCount = 4;

struct SlotOptions {
    std::optional<ChecksumOption> checksum;  // appended to every send of the slot
    ReplyPattern match;                      // the frames the slot answers in reply mode
    bool operator==(const SlotOptions&) const = default;
};

// comdebug's own options. The defaults change nothing the window does.
struct Options {
    FrameOptions frame;
    bool logTime = false;                         // time and gap before each record
    std::optional<ChecksumOption> checkReceived;  // what every received frame is checked with
    std::array<SlotOptions, kSlotCount> slotOptions;
    // The network line the port box showed at the last exit (TZ.INI keeps only COM numbers);
    // empty for none.
    std::string networkAddress;
    bool operator==(const Options&) const = default;
};

// Options given for one run (the command line's), laid over the saved ones and never saved.
struct OptionOverrides {
    // The silence fields of FrameOptions (silence, gapMs, gapChars, modbusTiming).
    std::optional<FrameOptions> silence;
    std::optional<std::vector<std::uint8_t>> end;
    std::optional<std::size_t> maxLength;
    bool logTime = false;
    std::optional<ChecksumOption> checkReceived;
    std::array<std::optional<ChecksumOption>, kSlotCount> slotChecksums;
    std::array<std::optional<ReplyPattern>, kSlotCount> slotMatches;
    bool operator==(const OptionOverrides&) const = default;

    Options Over(Options options) const;
};

// The values as the command line and the options file write them. Each error says what the
// option takes and what it was given, to follow the option's name.
Parsed<int> ParseGapMs(std::string_view text);  // "5"
// "3.5", or "3.5:modbus" for the fixed Modbus times above 19200 baud.
Parsed<std::pair<double, bool>> ParseGapChars(std::string_view text);
Parsed<std::vector<std::uint8_t>> ParseFrameEnd(std::string_view text);  // "0D 0A"
Parsed<std::size_t> ParseFrameMax(std::string_view text);                // "256"
Parsed<ChecksumOption> ParseCheckReceived(std::string_view text);
// "N=VALUE" with N from 1 to 4: the slot's index from 0 and its value.
Parsed<std::pair<std::size_t, ChecksumOption>> ParseSlotChecksum(std::string_view text);
Parsed<std::pair<std::size_t, ReplyPattern>> ParseSlotMatch(std::string_view text);
// The character gap as ParseGapChars reads it.
std::string GapCharsText(double chars, bool modbusTiming);

// comdebug's own file: UTF-8 lines "key = value", comments starting with #, a version line.
inline constexpr int kOptionsVersion = 1;

struct LoadedOptions {
    Options options;
    // Why the defaults are in use, for one message; empty when the file was read or missing.
    std::string problem;
    // Whether a save may replace the file: it was missing or read whole. A damaged file or
    // one from a later version stays as it is.
    bool replaceable = true;
};

LoadedOptions ParseOptionsText(std::string_view text);
// The options written over previous (the file's text as it was, empty for none): known keys
// take their values in place, everything else stays, keys it lacked are added at the end.
std::string RenderOptionsText(const Options& options, std::string_view previous);

// comdebug.conf beside TZ.INI, in serial::ConfigFolder(): the one file of comdebug's own.
std::filesystem::path OptionsFilePath();
// The file at path; missing gives the defaults without a problem.
LoadedOptions LoadOptionsFile(const std::filesystem::path& path);
// Replaces the file whole (keeping what it held besides the known keys), or leaves it as it
// was and returns why.
std::string SaveOptionsFile(const std::filesystem::path& path, const Options& options);

}  // namespace protocol
