/*
 * Checks how options become text and are read back, how that text is kept in a file, and how
 * values given for one run lie over the saved ones. The tests climb from rendering and parsing
 * through loading and saving to the store that joins them, and end with the parsers for single
 * values. A rule runs through them: text with a problem yields the default options, and its file
 * is not overwritten. Most comparisons rest on one filled-in sample. In the file tests the scratch
 * configuration has to exist before the file path is asked for, because the path lies under its
 * root.
 */
#include "protocol/options.h"
#include "protocol/options_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/scratch_config.h"

namespace {

using protocol::ByteOrder;
using protocol::ChecksumKind;
using Silence = protocol::FrameOptions::Silence;

// The sample shared by the tests below. Some of them compare its rendered lines word for word, so
// a change here needs the same change there. Slots count from 0 here but from 1 in the text:
// slotOptions[1].match is written as slot2.match.
protocol::Options Everything() {
    protocol::Options options;
    options.frame.silence = Silence::Characters;
    options.frame.gapChars = 3.5;
    options.frame.modbusTiming = true;
    options.frame.end = {0x0D, 0x0A};
    options.frame.maxLength = 256;
    options.logTime = true;
    options.checkReceived = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    options.slotOptions[0].checksum = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    options.slotOptions[2].checksum = {ChecksumKind::Crc32, ByteOrder::HighFirst, 2};
    options.slotOptions[1].match = *protocol::ParseReplyPattern("01 03 ?? ?? 00 0A *").value;
    options.networkAddress = "rfc2217://[::1]:2001";
    return options;
}

std::string ReadFile(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are, so comparisons see the exact bytes of the file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read on the next line. An existing file is truncated, which lets a loop write one
    // case over another.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(OptionsText, WrittenOptionsReadBackWhole) {
    for (const protocol::Options& options : {protocol::Options{}, Everything()}) {
        const std::string text = protocol::RenderOptionsText(options, "");
        const protocol::LoadedOptions loaded = protocol::ParseOptionsText(text);
        EXPECT_EQ(loaded.problem, "") << text;
        EXPECT_TRUE(loaded.replaceable);
        EXPECT_EQ(loaded.options, options) << text;
    }
    // The options hold one kind of silence at a time and the sample uses character times, so
    // milliseconds need their own round trip.
    protocol::Options ms;
    ms.frame.silence = Silence::Milliseconds;
    ms.frame.gapMs = 5;
    EXPECT_EQ(protocol::ParseOptionsText(protocol::RenderOptionsText(ms, "")).options, ms);
}

TEST(OptionsText, ASaveKeepsUnknownKeysAndCommentsWhereTheyStand) {
    // Only log.time is a known option here, so its value changes in place. net.address is an
    // unknown key, not the port.address the options write, and stays. The line starting with a
    // semicolon counts as an unknown key too, because it contains an equals sign.
    const std::string previous =
        "# mine\n"
        "version = 1\n"
        "net.address = tcp://host:2000\n"
        "log.time = off\n"
        "\n"
        "; not a comment but a key = value line\n";
    const std::string text = protocol::RenderOptionsText(Everything(), previous);
    EXPECT_TRUE(
        text.starts_with("# mine\nversion = 1\nnet.address = tcp://host:2000\n"
                         "log.time = on\n\n; not a comment but a key = value line\n"))
        << text;
    // The newline on both sides makes each search match a whole line. These keys were not in the
    // previous text, so they come after the part checked above.
    EXPECT_NE(text.find("\nslot2.match = 01 03 ?? ?? 00 0A *\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nslot3.checksum = CRC-32:be@2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nframe.chars = 3.5:modbus\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nport.address = rfc2217://[::1]:2001\n"), std::string::npos) << text;
    EXPECT_EQ(protocol::ParseOptionsText(text).options, Everything());
    // The written text is its own fixed point: a second save changes nothing.
    EXPECT_EQ(protocol::RenderOptionsText(Everything(), text), text);
}

TEST(OptionsText, DamagedOrLaterFilesGiveTheDefaultsAndSayWhy) {
    const struct {
        std::string_view text;
        std::string_view problem;
    } cases[] = {
        {"frame.max = 256\n", "it has no version line"},
        {"version = 2\nframe.max = 256\n",
         "it is version 2, from a later comdebug (this one reads version 1)"},
        {"version = x\n", "line 1: version takes a number from 1"},
        {"version = 1\nframe.max = 5000\n",
         "line 2: frame.max takes a length in bytes from 1 to 4096, not '5000'"},
        {"version = 1\nframe.max\n", "line 2: not a comment or key = value"},
        {"version = 1\n= 3\n", "line 2: not a comment or key = value"},
        {"version = 1\nslot1.match = 01 0G\n",
         "line 2: slot1.match takes hex bytes, ?? and *, not '01 0G': '0G' at character 4 is "
         "not a hex byte, ?? or *"},
        {"version = 1\r\nlog.time = maybe\r\n", "line 2: log.time takes on or off, not 'maybe'"},
        {"version = 1\nport.address = COM3\n",
         "line 2: port.address takes rfc2217://HOST:PORT or tcp://HOST:PORT, not 'COM3'"},
        {"version = 1\nslot1.checksum = CRC16\n",
         "line 2: slot1.checksum takes NAME[:be|:le][@K], not 'CRC16': unknown checksum 'CRC16'"},
        {"version = 1\nframe.gap_ms = 0\n",
         "line 2: frame.gap_ms takes milliseconds from 1 to 1000, not '0'"},
        {"version = 1\nframe.end = 0D ?\n", "line 2: frame.end takes hex bytes"},
        {"version = 1\n# \xC0\xAF\n", "it is not UTF-8 text"},
        {"version = 1\n\xE4\xB8\n", "it is not UTF-8 text"},
    };
    // Problems are compared by their beginning, since some cases give only the first words, as
    // with frame.end. The two UTF-8 cases are an overlong sequence and a three-byte character cut
    // after two bytes; one stands in a comment, so comments are checked as well. In the CRLF case
    // the value is reported as 'maybe', without the carriage return.
    for (const auto& c : cases) {
        const protocol::LoadedOptions loaded = protocol::ParseOptionsText(c.text);
        EXPECT_TRUE(loaded.problem.starts_with(c.problem)) << loaded.problem;
        EXPECT_FALSE(loaded.replaceable) << c.text;
        // Loading is all or nothing: the valid frame.max = 256 in the first case is not taken
        // over, because the version line is missing.
        EXPECT_EQ(loaded.options, protocol::Options{}) << c.text;
    }
    // Text beyond ASCII is accepted in comments and in the values of unknown keys, and the version
    // line may follow a comment.
    const protocol::LoadedOptions chinese =
        protocol::ParseOptionsText("# 帧与校验\nversion = 1\nunknown.key = 值\n");
    EXPECT_EQ(chinese.problem, "");
}

TEST(OptionsFile, MissingGivesDefaultsAndASaveCreatesIt) {
    const testbed::ScratchConfig scratch;
    const std::filesystem::path path = protocol::OptionsFilePath();
    EXPECT_EQ(path, scratch.root() / "comdebug" / "comdebug.conf");
    const protocol::LoadedOptions missing = protocol::LoadOptionsFile(path);
    // A missing file is no problem and counts as replaceable, which is what lets the save below
    // create it.
    EXPECT_EQ(missing.problem, "");
    EXPECT_TRUE(missing.replaceable);
    EXPECT_EQ(protocol::SaveOptionsFile(path, Everything()), "");
    EXPECT_EQ(protocol::LoadOptionsFile(path).options, Everything());
}

TEST(OptionsFile, ADamagedOrLaterFileStaysAsItIs) {
    const testbed::ScratchConfig scratch;
    const std::filesystem::path path = protocol::OptionsFilePath();
    for (const std::string_view text : {"version = 2\nfuture.key = 1\n", "garbage\n"}) {
        WriteFile(path, text);
        const protocol::LoadedOptions loaded = protocol::LoadOptionsFile(path);
        EXPECT_NE(loaded.problem, "");
        EXPECT_EQ(loaded.options, protocol::Options{});
        // The save reports its refusal as text, made of the file's name and the problem found on
        // loading; an empty string means success. Reading the file back shows that not a byte was
        // changed.
        EXPECT_EQ(protocol::SaveOptionsFile(path, Everything()),
                  "comdebug.conf stays as it is: " + loaded.problem);
        EXPECT_EQ(ReadFile(path), text);
    }
}

TEST(OptionsFile, ALinkStaysAndItsFileIsReplaced) {
    const testbed::ScratchConfig scratch;
    const std::filesystem::path path = protocol::OptionsFilePath();
    const std::filesystem::path real = scratch.root() / "elsewhere" / "mine.conf";
    WriteFile(real, "version = 1\nkept = yes\n");
    // create_symlink does not make the directory it needs, so the link's parent has to be created
    // first.
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::create_symlink(real, path);
    EXPECT_EQ(protocol::SaveOptionsFile(path, Everything()), "");
    // Moving a new file over the path itself would turn the link into an ordinary file. The save
    // has to follow the link and write its target, where the unknown key is kept as well.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_TRUE(ReadFile(real).starts_with("version = 1\nkept = yes\n"));
    EXPECT_EQ(protocol::LoadOptionsFile(path).options, Everything());
}

TEST(OptionOverrides, GivenValuesReplaceTheSavedOnesAndTheRestStays) {
    EXPECT_EQ(protocol::OptionOverrides{}.Over(Everything()), Everything());
    protocol::OptionOverrides given;
    // The silence is overridden as a group: 7 milliseconds also clear the saved 3.5 character
    // times and the Modbus timing, as the expected values show. The other fields of this
    // FrameOptions are not taken over, so its empty end leaves the saved 0D 0A in force.
    protocol::FrameOptions silence;
    silence.silence = Silence::Milliseconds;
    silence.gapMs = 7;
    given.silence = silence;
    given.maxLength = 10;
    given.slotChecksums[3] = protocol::DefaultOption(ChecksumKind::Lrc);
    // An empty pattern is a value that was given, not a missing one, so it clears the pattern
    // saved for this slot. Slots without an entry keep theirs.
    given.slotMatches[1] = protocol::ReplyPattern();
    protocol::Options expected = Everything();
    expected.frame.silence = Silence::Milliseconds;
    expected.frame.gapMs = 7;
    expected.frame.modbusTiming = false;
    expected.frame.gapChars = 0;
    expected.frame.maxLength = 10;
    expected.slotOptions[3].checksum = protocol::DefaultOption(ChecksumKind::Lrc);
    expected.slotOptions[1].match = protocol::ReplyPattern();
    EXPECT_EQ(given.Over(Everything()), expected);
}

TEST(OptionsStore, TheCommandLineHoldsForTheRunAndAChoiceIsSaved) {
    const testbed::ScratchConfig scratch;
    const std::filesystem::path path = protocol::OptionsFilePath();
    ASSERT_EQ(protocol::SaveOptionsFile(path, Everything()), "");
    const std::string before = ReadFile(path);
    protocol::OptionOverrides given;
    given.maxLength = 10;
    protocol::OptionsStore store(path);
    EXPECT_EQ(store.TakeLoadProblem(), "");
    EXPECT_EQ(store.options(), Everything());
    store.SetOverrides(given);
    // The given 10 covers the saved 256, while the log time still comes from the file.
    EXPECT_EQ(store.options().frame.maxLength, 10u);
    EXPECT_TRUE(store.options().logTime);

    std::vector<protocol::Options> seen;
    // Added after the overrides are set, so the list holds only what the two choices below report.
    store.AddChangeHook([&](const protocol::Options& options) { seen.push_back(options); });
    // Choosing what is saved already writes nothing.
    EXPECT_EQ(store.Choose(Everything()), "");
    EXPECT_EQ(ReadFile(path), before);
    protocol::Options chosen = Everything();
    chosen.logTime = false;
    EXPECT_EQ(store.Choose(chosen), "");
    EXPECT_EQ(seen, (std::vector<protocol::Options>{Everything(), chosen}));
    EXPECT_EQ(store.options(), chosen);
    EXPECT_EQ(protocol::LoadOptionsFile(path).options, chosen);
}

TEST(OptionsStore, TheAddressAndTheOptionsAreSavedEachKeepingTheOther) {
    const testbed::ScratchConfig scratch;
    const std::filesystem::path path = protocol::OptionsFilePath();
    WriteFile(path, "version = 1\nmine = kept\nframe.max = 100\n");
    protocol::OptionOverrides given;
    given.logTime = true;
    {
        // This store lives only within the block. The one made further down reads the file afresh
        // and has no overrides, as a later run would.
        protocol::OptionsStore store(path);
        store.SetOverrides(given);
        EXPECT_EQ(store.KeepNetworkAddress("tcp://host:2000"), "");
        EXPECT_EQ(store.options().networkAddress, "tcp://host:2000");
        EXPECT_TRUE(store.options().logTime);  // the run's values stay in force
    }
    protocol::Options expected;
    expected.frame.maxLength = 100;
    expected.networkAddress = "tcp://host:2000";
    EXPECT_EQ(protocol::LoadOptionsFile(path).options, expected);  // not the run's log.time
    // The lines already there keep their place and values, and the address is added behind them.
    EXPECT_TRUE(ReadFile(path).starts_with("version = 1\nmine = kept\nframe.max = 100\n"));

    protocol::OptionsStore store(path);
    // The store has loaded the address from the file, so the copy carries it along and the choice
    // does not remove it.
    protocol::Options chosen = store.options();
    chosen.frame.maxLength = 200;
    EXPECT_EQ(store.Choose(chosen), "");
    expected.frame.maxLength = 200;
    EXPECT_EQ(protocol::LoadOptionsFile(path).options, expected);
    const std::string before = ReadFile(path);
    // The known key is changed where it stands, from 100 to 200, and the unknown line before it is
    // untouched.
    EXPECT_TRUE(before.starts_with("version = 1\nmine = kept\nframe.max = 200\n"));
    // The address the file keeps already writes nothing.
    EXPECT_EQ(store.KeepNetworkAddress("tcp://host:2000"), "");
    EXPECT_EQ(ReadFile(path), before);
}

TEST(OptionsStore, ADamagedFileIsToldOnceAndStaysAsItIs) {
    const testbed::ScratchConfig scratch;
    const std::filesystem::path path = protocol::OptionsFilePath();
    WriteFile(path, "version = 9\n");
    protocol::OptionsStore store(path);
    EXPECT_EQ(store.TakeLoadProblem(),
              "comdebug.conf is not used (it is version 9, from a later comdebug (this one reads "
              "version 1)); comdebug runs with its default options and leaves the file as it is");
    // Taking the problem also clears it, so a second caller gets an empty string and the user is
    // not told twice.
    EXPECT_EQ(store.TakeLoadProblem(), "");
    EXPECT_EQ(store.options(), protocol::Options{});
    // The returned text says that the choice was not saved. It applies nonetheless, so a caller
    // must not take a message here to mean that the options are unchanged.
    EXPECT_NE(store.Choose(Everything()), "");
    EXPECT_EQ(store.options(), Everything());  // in force for the run all the same
    // Nor does keeping an address write it; the start told why already.
    EXPECT_EQ(store.KeepNetworkAddress("tcp://host:2000"), "");
    EXPECT_EQ(ReadFile(path), "version = 9\n");
}

TEST(OptionValues, GoodValuesAreRead) {
    EXPECT_EQ(protocol::ParseGapMs("5").value, 5);
    EXPECT_EQ(protocol::ParseGapMs("1000").value, 1000);
    // The pair holds the number of character times and whether the :modbus suffix was given.
    // GapCharsText goes the other way and writes a whole number without decimals, so 4.0 becomes
    // "4".
    EXPECT_EQ(protocol::ParseGapChars("3.5").value, std::pair(3.5, false));
    EXPECT_EQ(protocol::ParseGapChars("1.5:modbus").value, std::pair(1.5, true));
    EXPECT_EQ(protocol::ParseGapChars("4").value, std::pair(4.0, false));
    EXPECT_EQ(protocol::GapCharsText(3.5, true), "3.5:modbus");
    EXPECT_EQ(protocol::GapCharsText(4, false), "4");
    EXPECT_EQ(protocol::ParseFrameEnd("0D 0A").value, (std::vector<std::uint8_t>{0x0D, 0x0A}));
    EXPECT_EQ(protocol::ParseFrameMax("4096").value, 4096u);
    // The name is found in lower case too, and without a suffix it gives the checksum's default
    // option.
    EXPECT_EQ(protocol::ParseCheckReceived("crc-16/modbus").value,
              protocol::DefaultOption(ChecksumKind::Crc16Modbus));
    // The slot number is counted from 1 on the command line and from 0 in the result, so "4="
    // yields 3. The rest is the same notation as in the file: high byte first, and @3 as the third
    // field.
    const auto checksum = protocol::ParseSlotChecksum("4=CRC-32:be@3");
    ASSERT_TRUE(checksum.value) << checksum.error;
    EXPECT_EQ(checksum.value->first, 3u);
    EXPECT_EQ(checksum.value->second,
              (protocol::ChecksumOption{ChecksumKind::Crc32, ByteOrder::HighFirst, 3}));
    const auto match = protocol::ParseSlotMatch("1=01 03 *");
    ASSERT_TRUE(match.value) << match.error;
    EXPECT_EQ(match.value->first, 0u);
    EXPECT_EQ(match.value->second.Text(), "01 03 *");
    // Nothing after the equals sign is a valid pattern, one that matches everything, and not an
    // error.
    EXPECT_TRUE(protocol::ParseSlotMatch("2=").value->second.MatchesEverything());
}

TEST(OptionValues, BadValuesSayWhatTheOptionTakes) {
    const struct {
        std::string error;
        std::string expected;
    } cases[] = {
        {protocol::ParseGapMs("0").error, "takes milliseconds from 1 to 1000, not '0'"},
        {protocol::ParseGapMs("5ms").error, "takes milliseconds from 1 to 1000, not '5ms'"},
        {protocol::ParseGapMs("").error, "takes milliseconds from 1 to 1000, not ''"},
        {protocol::ParseGapChars("3,5").error,
         "takes a number of character times from 1 to 1000 (decimals allowed, :modbus for Modbus "
         "RTU's fixed times above 19200 baud), not '3,5'"},
        {protocol::ParseGapChars("nan").error.substr(0, 44),
         "takes a number of character times from 1 to "},
        {protocol::ParseGapChars("1e3").error.substr(0, 44),
         "takes a number of character times from 1 to "},
        {protocol::ParseFrameEnd("0D 0").error,
         "takes hex bytes such as \"0D 0A\", not '0D 0': '0' at character 4 is half a byte: a "
         "byte is two hex digits"},
        {protocol::ParseFrameEnd("").error, "takes hex bytes such as \"0D 0A\", not '': no bytes"},
        {protocol::ParseFrameMax("0").error, "takes a length in bytes from 1 to 4096, not '0'"},
        {protocol::ParseFrameMax("4097").error,
         "takes a length in bytes from 1 to 4096, not '4097'"},
        {protocol::ParseSlotChecksum("5=CRC-32").error,
         "takes N=NAME[:be|:le][@K] with N from 1 to 4, not '5=CRC-32'"},
        {protocol::ParseSlotChecksum("CRC-32").error,
         "takes N=NAME[:be|:le][@K] with N from 1 to 4, not 'CRC-32'"},
        {protocol::ParseSlotChecksum("1=CRC-32:xx").error,
         "takes N=NAME[:be|:le][@K], not '1=CRC-32:xx': the byte order after : is be or le, not "
         "'xx'"},
        {protocol::ParseSlotMatch("0=01").error, "takes N=PATTERN with N from 1 to 4, not '0=01'"},
        {protocol::ParseSlotMatch("1=01 0").error,
         "takes N=PATTERN, not '1=01 0': '0' at character 4 is half a byte: a byte is two hex "
         "digits"},
        {protocol::ParseCheckReceived("CRC").error.substr(0, 54),
         "takes NAME[:be|:le][@K], not 'CRC': unknown checksum '"},
    };
    // Where a message is cut with substr, the length equals that of the expected text, 44 or 54
    // characters. Rewording one of those texts means counting again, or the comparison fails.
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

}  // namespace
