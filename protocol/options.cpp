/*
 * Turns option text into an Options value and back, for the command line's values and for
 * comdebug.conf. One table pairs a reader and a writer for every known key: ParseOptionsText runs
 * the file's lines through the readers and RenderOptionsText goes through the writers, so what one
 * writes the other must be able to read. Errors from the Parse functions begin with "takes", and
 * the caller puts the option's name in front. A save parses the file that is there first, goes on
 * only when that succeeds, and renders over the old text so that comments and unknown keys
 * survive.
 */
#include "protocol/options.h"

#include <charconv>
#include <functional>
#include <vector>

#include "serial/config_folder.h"
#include "serial/network_address.h"
#include "settings/ini_file_io.h"

namespace protocol {
namespace {

// from_chars skips no blanks, takes no plus sign and stops at the first character it cannot use,
// so the check on end is what refuses "12x". A number too large for Integer comes back as an
// error, and an unsigned Integer refuses a minus sign as well.
template <class Integer>
std::optional<Integer> WholeInteger(std::string_view text) {
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "N=VALUE" with N from 1 to kSlotCount.
std::optional<std::pair<std::size_t, std::string_view>> SlotAndValue(std::string_view text) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::optional<std::size_t> slot = WholeInteger<std::size_t>(text.substr(0, equals));
    if (!slot || *slot < 1 || *slot > kSlotCount) return std::nullopt;
    return std::pair(*slot - 1, text.substr(equals + 1));
}

// Strips blanks and tabs only, not \r or \n. The result is a view into text and lives no longer
// than it does; text of nothing but blanks gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Decodes each sequence to its code, since the bit patterns of the bytes alone would let overlong
// forms, surrogates and codes above 0x10FFFF through.
bool ValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
            return false;
        }
        // A sequence cut off by the end of text is refused before its absent bytes are read.
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x02 through 0x82 to
            // 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code that needs each length, indexed by the length. C0 AF decodes to 0x2F,
        // which is below the 0x80 for two bytes, and is refused as overlong.
        constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// One known key: reads its value into the options (the empty value is the default) and
// writes it from them.
struct Key {
    std::string name;
    std::function<std::string(std::string_view, Options&)> read;  // error or empty
    std::function<std::string(const Options&)> write;
};

// Returns the parse's error, empty after a good one, so that a reader can end with this call; a
// failed parse stores nothing. Callers have to name T, because it cannot be deduced from a lambda
// passed as a std::function.
template <class T>
std::string Take(const Parsed<T>& parsed, const std::function<void(const T&)>& store) {
    if (parsed.value) store(*parsed.value);
    return parsed.error;
}

// The order here is the order in which RenderOptionsText adds the keys a file lacks. A reader's
// error leaves out the key's name, which ParseOptionsText puts before it.
std::vector<Key> Keys() {
    using Silence = FrameOptions::Silence;
    std::vector<Key> keys = {
        {"frame.gap_ms",
         [](std::string_view v, Options& o) {
             // Empty means no change here, not a reset. The silence key that is not in use is
             // written empty, and reading "frame.chars =" after "frame.gap_ms = 5" must leave the
             // 5 in force.
             if (v.empty()) return std::string();
             return Take<int>(ParseGapMs(v), [&](int ms) {
                 // All four silence fields are set together, here and under frame.chars, so
                 // nothing of the other kind stays behind. When both keys have values, the later
                 // line wins.
                 o.frame.silence = Silence::Milliseconds;
                 o.frame.gapMs = ms;
                 o.frame.gapChars = 0;
                 o.frame.modbusTiming = false;
             });
         },
         [](const Options& o) {
             return o.frame.silence == Silence::Milliseconds ? std::to_string(o.frame.gapMs)
                                                             : std::string();
         }},
        {"frame.chars",
         [](std::string_view v, Options& o) {
             if (v.empty()) return std::string();
             return Take<std::pair<double, bool>>(ParseGapChars(v), [&](const auto& chars) {
                 o.frame.silence = Silence::Characters;
                 o.frame.gapMs = 0;
                 o.frame.gapChars = chars.first;
                 o.frame.modbusTiming = chars.second;
             });
         },
         [](const Options& o) {
             return o.frame.silence == Silence::Characters
                        ? GapCharsText(o.frame.gapChars, o.frame.modbusTiming)
                        : std::string();
         }},
        {"frame.end",
         [](std::string_view v, Options& o) {
             if (v.empty()) return std::string();
             return Take<std::vector<std::uint8_t>>(ParseFrameEnd(v),
                                                    [&](const auto& end) { o.frame.end = end; });
         },
         [](const Options& o) { return HexBytesText(o.frame.end); }},
        {"frame.max",
         [](std::string_view v, Options& o) {
             if (v.empty()) return std::string();
             return Take<std::size_t>(ParseFrameMax(v),
                                      [&](std::size_t max) { o.frame.maxLength = max; });
         },
         [](const Options& o) { return std::to_string(o.frame.maxLength); }},
        {"log.time",
         [](std::string_view v, Options& o) {
             if (v == "on" || v == "off" || v.empty()) {
                 // Empty is stored as off, unlike the keys above, where an empty value leaves the
                 // field alone.
                 o.logTime = v == "on";
                 return std::string();
             }
             return "takes on or off, not " + Quoted(v);
         },
         [](const Options& o) { return std::string(o.logTime ? "on" : "off"); }},
        {"check.received",
         [](std::string_view v, Options& o) {
             if (v.empty()) return std::string();
             return Take<ChecksumOption>(ParseCheckReceived(v),
                                         [&](const ChecksumOption& c) { o.checkReceived = c; });
         },
         [](const Options& o) {
             return o.checkReceived ? OptionText(*o.checkReceived) : std::string();
         }},
        {"port.address",
         [](std::string_view v, Options& o) {
             if (!v.empty() && !serial::ParseNetworkName(v).address) {
                 return "takes rfc2217://HOST:PORT or tcp://HOST:PORT, not " + Quoted(v);
             }
             // Reached for an empty value too, which clears the address. The text is kept as
             // given; the parse above only checks it.
             o.networkAddress = v;
             return std::string();
         },
         [](const Options& o) { return o.networkAddress; }},
    };
    // Slots count from 1 in the key names and from 0 in slotOptions, so slot1 is index 0. The
    // functions capture slot by value because they are called after the loop has ended.
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        const std::string prefix = "slot" + std::to_string(slot + 1);
        keys.push_back({prefix + ".checksum",
                        [slot](std::string_view v, Options& o) {
                            if (v.empty()) return std::string();
                            // The slot is in the key already, so the value has no "N=" part and
                            // ParseSlotChecksum would not fit.
                            const Parsed<ChecksumOption> parsed = ParseCheckReceived(v);
                            if (parsed.value) o.slotOptions[slot].checksum = *parsed.value;
                            return parsed.error;
                        },
                        [slot](const Options& o) {
                            const auto& checksum = o.slotOptions[slot].checksum;
                            return checksum ? OptionText(*checksum) : std::string();
                        }});
        keys.push_back({prefix + ".match",
                        [slot](std::string_view v, Options& o) {
                            // An empty value goes through the parser as well. ParseReplyPattern
                            // has to read back whatever Text() writes, an empty pattern's text
                            // included, or the next load takes the file for damaged.
                            const Parsed<ReplyPattern> parsed = ParseReplyPattern(v);
                            if (parsed.value) o.slotOptions[slot].match = *parsed.value;
                            return parsed.value ? std::string()
                                                : "takes hex bytes, ?? and *, not " + Quoted(v) +
                                                      ": " + parsed.error;
                        },
                        [slot](const Options& o) { return o.slotOptions[slot].match.Text(); }});
    }
    return keys;
}

// Handled apart from Keys() because the version belongs to the file and has no field in Options.
constexpr std::string_view kVersionKey = "version";

// A line's key and value, or nothing for a blank line or a comment. Damaged: neither.
struct Line {
    bool entry = false;
    bool damaged = false;
    // Views into the line given to ReadLine, so the file's text must outlive them.
    std::string_view key;
    std::string_view value;
};

// The \r of a CRLF ending goes first, since Trimmed would keep it. A # starts a comment only as
// the first character after blanks: "log.time = on # x" has the value "on # x". The value may be
// empty or hold further = signs, but an empty key makes the line damaged.
Line ReadLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view text = Trimmed(line);
    if (text.empty() || text.starts_with('#')) return {};
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || Trimmed(text.substr(0, equals)).empty()) {
        return {.entry = false, .damaged = true, .key = {}, .value = {}};
    }
    return {.entry = true,
            .damaged = false,
            .key = Trimmed(text.substr(0, equals)),
            .value = Trimmed(text.substr(equals + 1))};
}

// A final newline ends the last line and starts no empty one: "a\n" gives one line, "a\n\nb" gives
// three. ParseOptionsText relies on empty lines being kept for its line numbers.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        lines.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

}  // namespace

Options OptionOverrides::Over(Options options) const {
    // Only the four silence fields are taken; an end or a maxLength inside silence is ignored,
    // since those have members of their own.
    if (silence) {
        options.frame.silence = silence->silence;
        options.frame.gapMs = silence->gapMs;
        options.frame.gapChars = silence->gapChars;
        options.frame.modbusTiming = silence->modbusTiming;
    }
    if (end) options.frame.end = *end;
    if (maxLength) options.frame.maxLength = *maxLength;
    // An override can turn this on but not off: false means it was not given, and a saved "on"
    // then stays.
    if (logTime) options.logTime = true;
    if (checkReceived) options.checkReceived = checkReceived;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (slotChecksums[slot]) options.slotOptions[slot].checksum = slotChecksums[slot];
        if (slotMatches[slot]) options.slotOptions[slot].match = *slotMatches[slot];
    }
    return options;
}

Parsed<int> ParseGapMs(std::string_view text) {
    const std::optional<int> ms = WholeInteger<int>(text);
    if (!ms || *ms < 1 || *ms > kMaxGapMs) {
        return Parsed<int>::Bad("takes milliseconds from 1 to " + std::to_string(kMaxGapMs) +
                                ", not " + Quoted(text));
    }
    return Parsed<int>::Good(*ms);
}

// The suffix is cut off first and all of the rest must be a number: "3.5:modbus" gives {3.5,
// true}, while ":modbus" alone leaves nothing to read and is refused.
Parsed<std::pair<double, bool>> ParseGapChars(std::string_view text) {
    using Result = Parsed<std::pair<double, bool>>;
    std::string_view number = text;
    bool modbus = false;
    if (number.ends_with(":modbus")) {
        number.remove_suffix(std::string_view(":modbus").size());
        modbus = true;
    }
    double chars = 0;
    // The fixed format takes no exponent: reading stops at the e of "1e2" and the check on end
    // refuses it. from_chars ignores the locale, so the decimal sign is a dot everywhere.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), chars,
                                              std::chars_format::fixed);
    // The range is tested as "not inside" because from_chars also reads "nan", which compares
    // false with everything and would slip past a test for being outside.
    if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
        !(chars >= 1 && chars <= kMaxGapChars)) {
        return Result::Bad("takes a number of character times from 1 to " +
                           std::to_string(static_cast<int>(kMaxGapChars)) +
                           " (decimals allowed, :modbus for Modbus RTU's fixed times above 19200 "
                           "baud), not " +
                           Quoted(text));
    }
    return Result::Good({chars, modbus});
}

std::string GapCharsText(double chars, bool modbusTiming) {
    // Without a format, to_chars writes the shortest text that reads back as the same double, at
    // most 24 characters, so the buffer has room to spare. 3.5 becomes "3.5".
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, chars);
    std::string text(buffer, error == std::errc() ? end : buffer);
    return modbusTiming ? text + ":modbus" : text;
}

// Puts the expected form and the given text before ParseHexBytes's own reason; a good value passes
// through unchanged.
Parsed<std::vector<std::uint8_t>> ParseFrameEnd(std::string_view text) {
    Parsed<std::vector<std::uint8_t>> parsed = ParseHexBytes(text);
    if (!parsed.value) {
        parsed.error =
            "takes hex bytes such as \"0D 0A\", not " + Quoted(text) + ": " + parsed.error;
    }
    return parsed;
}

Parsed<std::size_t> ParseFrameMax(std::string_view text) {
    const std::optional<std::size_t> max = WholeInteger<std::size_t>(text);
    if (!max || *max < 1 || *max > kMaxFrameLength) {
        return Parsed<std::size_t>::Bad("takes a length in bytes from 1 to " +
                                        std::to_string(kMaxFrameLength) + ", not " + Quoted(text));
    }
    return Parsed<std::size_t>::Good(*max);
}

// Also reads the slotN.checksum keys of the file, so its error must suit a value without a slot
// number.
Parsed<ChecksumOption> ParseCheckReceived(std::string_view text) {
    Parsed<ChecksumOption> parsed = ParseChecksumOption(text);
    if (!parsed.value) {
        parsed.error = "takes NAME[:be|:le][@K], not " + Quoted(text) + ": " + parsed.error;
    }
    return parsed;
}

Parsed<std::pair<std::size_t, ChecksumOption>> ParseSlotChecksum(std::string_view text) {
    using Result = Parsed<std::pair<std::size_t, ChecksumOption>>;
    const auto slot = SlotAndValue(text);
    if (!slot) {
        // The 4 is written out here and in ParseSlotMatch, so both texts have to follow kSlotCount
        // when it changes.
        return Result::Bad("takes N=NAME[:be|:le][@K] with N from 1 to 4, not " + Quoted(text));
    }
    const Parsed<ChecksumOption> parsed = ParseChecksumOption(slot->second);
    if (!parsed.value)
        return Result::Bad("takes N=NAME[:be|:le][@K], not " + Quoted(text) + ": " + parsed.error);
    return Result::Good({slot->first, *parsed.value});
}

Parsed<std::pair<std::size_t, ReplyPattern>> ParseSlotMatch(std::string_view text) {
    using Result = Parsed<std::pair<std::size_t, ReplyPattern>>;
    const auto slot = SlotAndValue(text);
    if (!slot) return Result::Bad("takes N=PATTERN with N from 1 to 4, not " + Quoted(text));
    const Parsed<ReplyPattern> parsed = ParseReplyPattern(slot->second);
    if (!parsed.value)
        return Result::Bad("takes N=PATTERN, not " + Quoted(text) + ": " + parsed.error);
    return Result::Good({slot->first, *parsed.value});
}

// All or nothing: the first bad line gives the defaults and a problem, and the values read before
// it are dropped. Unknown keys are passed over without an error. Of a key given twice, both lines
// are read in turn, and a bad value in either one fails the file.
LoadedOptions ParseOptionsText(std::string_view text) {
    // Failures all leave through here, which marks the file as not replaceable and so keeps
    // SaveOptionsFile from overwriting it.
    const auto damaged = [](std::string why) {
        return LoadedOptions{.options = {}, .problem = std::move(why), .replaceable = false};
    };
    if (!ValidUtf8(text)) return damaged("it is not UTF-8 text");
    const std::vector<Key> keys = Keys();
    LoadedOptions loaded;
    std::optional<int> version;
    const std::vector<std::string_view> lines = SplitLines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const Line line = ReadLine(lines[i]);
        if (line.damaged) return damaged(where + "not a comment or key = value");
        if (!line.entry) continue;
        if (line.key == kVersionKey) {
            version = WholeInteger<int>(line.value);
            if (!version || *version < 1) return damaged(where + "version takes a number from 1");
            // This is judged where the version line stands, so a bad line above it is reported
            // first. RenderOptionsText therefore puts the version ahead of the keys in a new file.
            if (*version > kOptionsVersion) {
                return damaged("it is version " + std::to_string(*version) +
                               ", from a later comdebug (this one reads version " +
                               std::to_string(kOptionsVersion) + ")");
            }
            continue;
        }
        for (const Key& key : keys) {
            if (line.key != key.name) continue;
            const std::string error = key.read(line.value, loaded.options);
            if (!error.empty()) {
                std::string problem = where;
                problem += key.name;
                problem += ' ';
                problem += error;
                return damaged(std::move(problem));
            }
        }
    }
    // Empty text ends here too: an empty file counts as damaged, while a missing one gives the
    // defaults without a problem.
    if (!version) return damaged("it has no version line");
    // Checked after the last line, because the keys may come in any order and the frame options
    // are complete only now.
    if (const std::string error = CheckFrameOptions(loaded.options.frame); !error.empty()) {
        return damaged(error);
    }
    return loaded;
}

// Lines that hold no known key keep their bytes, a \r included. A known one is written anew in the
// standard form: with a maxLength of 252, "frame.max=100" becomes "frame.max = 252". Each line of
// the result ends in \n, even if the last one of previous did not.
std::string RenderOptionsText(const Options& options, std::string_view previous) {
    const std::vector<Key> keys = Keys();
    std::vector<bool> written(keys.size(), false);
    bool versionWritten = false;
    std::string text;
    // Trimmed leaves newlines alone, so only text that is empty or all blanks and tabs gets the
    // heading; bare newlines count as content and are kept.
    if (Trimmed(previous).empty()) {
        text = "# comdebug's own options; the window's settings are in TZ.INI.\n";
        previous = {};
    }
    for (const std::string_view raw : SplitLines(previous)) {
        const Line line = ReadLine(raw);
        std::string replaced(raw);
        if (line.entry && line.key == kVersionKey) {
            replaced = std::string(kVersionKey) + " = " + std::to_string(kOptionsVersion);
            versionWritten = true;
        }
        // There is no break at a match, and a key that stands twice gets the new value in both
        // places; otherwise a later line with the old value would win at the next load.
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!line.entry || line.key != keys[k].name) continue;
            replaced = keys[k].name + " = " + keys[k].write(options);
            written[k] = true;
        }
        text += replaced + "\n";
    }
    if (!versionWritten)
        text += std::string(kVersionKey) + " = " + std::to_string(kOptionsVersion) + "\n";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (!written[k]) text += keys[k].name + " = " + keys[k].write(options) + "\n";
    }
    return text;
}

std::filesystem::path OptionsFilePath() { return serial::ConfigFolder() / "comdebug.conf"; }

// For a missing file the default LoadedOptions has replaceable set, so the first save may create
// it.
LoadedOptions LoadOptionsFile(const std::filesystem::path& path) {
    const settings::FileContent content = settings::ReadWholeFile(path);
    if (content.state == settings::FileState::Missing) return {};
    if (content.state == settings::FileState::Unreadable) {
        return {.options = {}, .problem = "it cannot be read", .replaceable = false};
    }
    return ParseOptionsText(content.bytes);
}

// Reads the file again at each save instead of relying on what was loaded, so lines added by hand
// in the meantime are kept, and a file damaged in the meantime blocks the save.
std::string SaveOptionsFile(const std::filesystem::path& path, const Options& options) {
    const std::string name = path.filename().string();
    // A link stays; the file it leads to is replaced.
    const std::optional<std::filesystem::path> target = settings::FollowLinks(path);
    if (!target) return "Unable to write to " + name;
    const settings::FileContent content = settings::ReadWholeFile(*target);
    std::string previous;
    if (content.state == settings::FileState::Unreadable)
        return name + " cannot be read; it stays as it is";
    if (content.state == settings::FileState::Read) {
        // Parsed only to learn whether it may be replaced; the values in it give way to options.
        const LoadedOptions loaded = ParseOptionsText(content.bytes);
        if (!loaded.replaceable) return name + " stays as it is: " + loaded.problem;
        previous = content.bytes;
    }
    std::error_code error;
    // The error is not looked at: without the folder, the write below fails and is reported.
    std::filesystem::create_directories(target->parent_path(), error);
    if (settings::WriteForbidden(*target, content) ||
        !settings::ReplaceWholeFile(*target, RenderOptionsText(options, previous), content)) {
        return "Unable to write to " + name;
    }
    return {};
}

}  // namespace protocol
