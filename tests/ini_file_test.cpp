/*
 * Exercises IniFile and the text functions for finding, setting and converting values in an INI
 * text. The Write methods stage values that the same object reads back at once, and UpdateFile
 * alone puts them on disk. The text functions are tested with tables of input and result and need
 * no file. The file tests each work in a scratch folder and mostly compare whole file contents,
 * modes and folder listings, so a changed byte or a leftover temporary file shows. Many of them
 * make a save fail on purpose and then require the old file to be intact.
 */
#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "settings/ini_text.h"
#include "tests/support/file_bytes.h"

namespace {

namespace fs = std::filesystem;
using settings::IniFile;

// Files in the tests also spell this section in capitals, as section and key names match without
// regard to ASCII case.
const std::string kSection = "tz483cn_uart";

// The thirteen keys in GBK, in the order the settings store writes them.
const std::vector<std::string> kKeys = {
    "\xB4\xAE\xBF\xDA",          // 串口
    "\xB2\xA8\xCC\xD8\xC2\xCA",  // 波特率
    "\xCA\xFD\xBE\xDD\xCE\xBB",  // 数据位
    "\xCD\xA3\xD6\xB9\xCE\xBB",  // 停止位
    "\xD0\xA3\xD1\xE9\xCE\xBB",  // 校验位
    "\xCA\xFD\xBE\xDD\x31",      // 数据1
    "\xCA\xFD\xBE\xDD\x32",     "\xCA\xFD\xBE\xDD\x33", "\xCA\xFD\xBE\xDD\x34",
    "\xCA\xB1\xBC\xE4\x31",  // 时间1
    "\xCA\xB1\xBC\xE4\x32",     "\xCA\xB1\xBC\xE4\x33", "\xCA\xB1\xBC\xE4\x34",
};

// Gives each test a new, empty folder, so a listing of it shows exactly what the test and its
// saves left there.
class IniFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string, and it
        // holds the folder's real name afterwards.
        std::string pattern = ::testing::TempDir() + "ini_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        // An immutable folder cannot be emptied, so the flag has to go before remove_all, also
        // when a test stopped before lifting it.
        if (immutable_) std::system(("chattr -i '" + scratch_.string() + "'").c_str());
        fs::remove_all(scratch_);
    }

    // Makes the scratch folder refuse new entries, even to root.
    bool MakeScratchImmutable() {
        // Setting the attribute takes a file system that supports it and enough privilege. On
        // failure the result is false and the caller skips its test.
        immutable_ =
            std::system(("chattr +i '" + scratch_.string() + "' 2>/dev/null").c_str()) == 0;
        return immutable_;
    }
    void MakeScratchWritable() {
        std::system(("chattr -i '" + scratch_.string() + "'").c_str());
        // Clearing this keeps TearDown from running chattr a second time.
        immutable_ = false;
    }

    fs::path scratch_;
    bool immutable_ = false;
};

TEST_F(IniFileTest, AFileCreatedFromNothingHoldsTheSectionLineAndTheKeys) {
    const fs::path file = scratch_ / "comdebug" / "TZ.INI";
    // One value for each entry of kKeys, in the same order. The first five go in as integers and
    // the rest as strings, among them an empty one and one in GBK.
    const std::vector<std::string> values = {
        "-1",    "7", "3",    "0",   "0", "01 02 0A", "", "\xB7\xA2\xCB\xCD",
        "AA BB", "0", "1000", "abc", "0"};

    // The second argument is the name used in the error message of a failed save; it does not
    // affect where the file goes.
    IniFile ini(file, "TZ.INI");
    for (std::size_t i = 0; i < 5; ++i) ini.WriteInteger(kSection, kKeys[i], std::stoi(values[i]));
    for (std::size_t i = 5; i < kKeys.size(); ++i) ini.WriteString(kSection, kKeys[i], values[i]);
    // Neither the file nor its folder exists until the save, which creates both.
    EXPECT_FALSE(fs::exists(file.parent_path())) << "only UpdateFile writes";
    ini.UpdateFile();

    // New keys land in the order they were written, each line ending in CR LF.
    std::string expected = "[tz483cn_uart]\r\n";
    for (std::size_t i = 0; i < kKeys.size(); ++i) expected += kKeys[i] + "=" + values[i] + "\r\n";
    EXPECT_EQ(testbed::ReadFileBytes(file), expected);
    // The new text passes through a temporary file in the same folder, and none may remain after
    // the save.
    EXPECT_EQ(testbed::FolderEntries(file.parent_path()), std::vector<std::string>{"TZ.INI"});

    const IniFile reread(file);
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        EXPECT_EQ(reread.ReadString(kSection, kKeys[i], "none"), values[i]) << i;
    // The default of 5 must not appear: -1 is a stored value like any other, not a sign that the
    // key is missing.
    EXPECT_EQ(reread.ReadInteger(kSection, kKeys[0], 5), -1);
}

// The file mixes comments, blank lines, a foreign key, a section holding the same key name and a
// last line without a line break. The save may touch only the keys it was given.
TEST_F(IniFileTest, ASaveLeavesEverythingItDoesNotWrite) {
    const fs::path file = scratch_ / "TZ.INI";
    // Everything up to the section line stays as it is.
    const std::string untouched =
        "; settings of the serial tools\r\n"
        "\r\n"
        "[other]\r\n"
        "\xB4\xAE\xBF\xDA=other section\r\n"
        "   \r\n"
        "[TZ483CN_UART]\r\n";
    testbed::WriteFileBytes(file, untouched +
                                      "\xB4\xAE\xBF\xDA = 4 \r\n"
                                      "foreign=kept \"as\" is\r\n"
                                      "# a comment among the keys\r\n"
                                      "\xB2\xA8\xCC\xD8\xC2\xCA=6\r\n"
                                      "\r\n"
                                      "; about the last section\r\n"
                                      "[last]\n"
                                      "lf=only");
    // A mode other than the usual default, so the check after the save can tell whether the
    // replacement file took it over.
    chmod(file.c_str(), 0640);

    IniFile ini(file);
    ini.WriteInteger(kSection, kKeys[0], -1);
    ini.WriteString(kSection, kKeys[1], "7");
    ini.WriteString(kSection, kKeys[5], "01 02");
    ini.WriteString("new", "k", "v");
    ini.UpdateFile();

    // In a replaced line the text up to '=' stays and all after it is new, so "= 4 " becomes
    // "=-1". The key that was missing follows the section's last key, ahead of the blank line and
    // the comment that introduce [last]. The unfinished last line gets its line break before [new]
    // is added.
    EXPECT_EQ(testbed::ReadFileBytes(file), untouched +
                                                "\xB4\xAE\xBF\xDA =-1\r\n"
                                                "foreign=kept \"as\" is\r\n"
                                                "# a comment among the keys\r\n"
                                                "\xB2\xA8\xCC\xD8\xC2\xCA=7\r\n"
                                                "\xCA\xFD\xBE\xDD\x31=01 02\r\n"
                                                "\r\n"
                                                "; about the last section\r\n"
                                                "[last]\n"
                                                "lf=only\r\n"
                                                "[new]\r\n"
                                                "k=v\r\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(testbed::FolderEntries(scratch_), std::vector<std::string>{"TZ.INI"});
}

// Reading a missing file gives the defaults and leaves no folder behind, and staged values are
// visible to both read methods before any save.
TEST_F(IniFileTest, ReadsSeeStagedWritesAndNeverCreateAnything) {
    const fs::path file = scratch_ / "comdebug" / "TZ.INI";
    IniFile ini(file);
    EXPECT_EQ(ini.ReadString(kSection, kKeys[9], "0"), "0");
    EXPECT_EQ(ini.ReadInteger(kSection, kKeys[1], 7), 7);
    ini.WriteString(kSection, kKeys[9], "250");
    EXPECT_EQ(ini.ReadString(kSection, kKeys[9], "0"), "250");
    EXPECT_EQ(ini.ReadInteger(kSection, kKeys[9], 0), 250);
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

// Both objects exist before either saves. The second save applies its staged values to the file as
// it is by then, so b=first survives, because the second object never wrote b.
TEST_F(IniFileTest, TheCopyThatSavesLastDecidesEveryValueItWrites) {
    const fs::path file = scratch_ / "TZ.INI";
    IniFile first(file);
    IniFile second(file);
    first.WriteString(kSection, "a", "first");
    first.WriteString(kSection, "b", "first");
    second.WriteString(kSection, "a", "second");
    first.UpdateFile();
    second.UpdateFile();
    EXPECT_EQ(testbed::ReadFileBytes(file), "[tz483cn_uart]\r\na=second\r\nb=first\r\n");
}

// No value stands for a text that is refused, which keeps a refusal apart from a stored 0.
struct IntegerCase {
    std::string text;
    std::optional<std::int32_t> value;
};

// One sign may come first, then an optional "$" or "0x", then digits to the very end. The range is
// checked on the signed result: "0x80000000" is 2147483648 and refused, while "-0x80000000" is
// INT32_MIN and accepted. Blanks are refused here; ReadInteger accepts them around a value because
// they are trimmed beforehand.
TEST(ParseIniIntegerTest, TakesWholeDecimalAndHexadecimalTextsThatFit) {
    const std::vector<IntegerCase> cases = {
        {"0", 0},
        {"42", 42},
        {"-1", -1},
        {"+7", 7},
        {"007", 7},
        {"0x2", 2},
        {"0X1f", 31},
        {"$10", 16},
        {"$ff", 255},
        {"-$10", -16},
        {"-0x10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"0x7FFFFFFF", 2147483647},
        {"-0x80000000", INT32_MIN},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"12abc", std::nullopt},
        {"abc", std::nullopt},
        {"1 2", std::nullopt},
        {" 1", std::nullopt},
        {"1.5", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"$-1", std::nullopt},
        {"0x-1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"x10", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0x80000000", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const IntegerCase& c : cases)
        EXPECT_EQ(settings::ParseIniInteger(c.text), c.value) << c.text;
}

// Blanks and quotes go first and the conversion follows, so " 0x2 " gives 2 and "'5'" gives 5. A
// value that is malformed, too large or empty gives the caller's default, just as a missing key or
// section does.
TEST_F(IniFileTest, ReadIntegerConvertsTheValueAsReadStringGivesIt) {
    const fs::path file = scratch_ / "TZ.INI";
    testbed::WriteFileBytes(
        file, "[tz483cn_uart]\r\na= 0x2 \r\nb='5'\r\nc=12abc\r\nd=99999999999\r\ne=\r\n");
    const IniFile ini(file);
    EXPECT_EQ(ini.ReadInteger(kSection, "a", -9), 2);
    EXPECT_EQ(ini.ReadInteger(kSection, "b", -9), 5);
    EXPECT_EQ(ini.ReadInteger(kSection, "c", -9), -9);
    EXPECT_EQ(ini.ReadInteger(kSection, "d", -9), -9);
    EXPECT_EQ(ini.ReadInteger(kSection, "e", -9), -9);
    EXPECT_EQ(ini.ReadInteger(kSection, "missing", -9), -9);
    EXPECT_EQ(ini.ReadInteger("missing", "a", -9), -9);
}

// No value means that the key was not found, while an empty string means that it is there with
// nothing after '='.
struct FindCase {
    std::string ini;
    std::string section;
    std::string key;
    std::optional<std::string> value;
};

// Only the first section of the name is searched, so a key that stands in a second [s] is not
// found. Blanks around a value go, then one pair of matching quotes, so blanks inside the quotes
// stay. Bytes are compared by character: a ']' that is a trail byte does not close a section name,
// and trail bytes 'A' and 'a' stay different.
TEST(FindIniValueTest, FindsTheFirstMatchingKeyOfTheFirstMatchingSection) {
    // Longer than the 2047 bytes a value may have. The cut comes after the quotes are removed:
    // 2047 bytes inside quotes come back whole, although the raw value has 2049.
    const std::string big(3000, 'v');
    const std::vector<FindCase> cases = {
        {"[s]\r\nk=v\r\n", "s", "k", "v"},
        {"[s]\nk=v\n", "s", "k", "v"},
        {"[s]\r\nk=v", "s", "k", "v"},
        {"[s]\r\nk = \t v w \t\r\n", "s", "k", "v w"},
        {"[s]\r\nk=\"  a b \"\r\n", "s", "k", "  a b "},
        {"[s]\r\nk= 'x' \r\n", "s", "k", "x"},
        {"[s]\r\nk=\"x'\r\n", "s", "k", "\"x'"},
        {"[s]\r\nk=\"\r\n", "s", "k", "\""},
        {"[s]\r\nk=\"\"x\"\"\r\n", "s", "k", "\"x\""},
        {"[s]\r\nk=a=b\r\n", "s", "k", "a=b"},
        {"[s]\r\nk=\r\n", "s", "k", ""},
        {"[TZ483CN_UART]\r\nKEY=1\r\n", "tz483cn_uart", "key", "1"},
        {"  [ s ]  trailing\r\n  k  =1\r\n", "s", "k", "1"},
        {"[s]\r\n\xB4\xAE\xBF\xDA=3\r\n", "s", "\xB4\xAE\xBF\xDA", "3"},
        {"[\x81\x5D]\r\nk=1\r\n", "\x81\x5D", "k", "1"},           // ']' as a trail byte
        {"[s]\r\n\x81\x41=1\r\n", "s", "\x81\x61", std::nullopt},  // trails 'A' and 'a' differ
        {"[s]\r\nk=1\r\nk=2\r\n", "s", "k", "1"},
        {"[s]\r\na=1\r\n[t]\r\n[s]\r\nk=2\r\n", "s", "k", std::nullopt},
        {"k=1\r\n[s]\r\n", "s", "k", std::nullopt},
        {"[t]\r\nk=1\r\n[s]\r\n", "s", "k", std::nullopt},
        {"[s]\r\n;k=1\r\n#k=2\r\n", "s", "k", std::nullopt},
        {"[s\r\nk=1\r\n", "s", "k", std::nullopt},
        {"[s]\r\nk=1\r\n", "x", "k", std::nullopt},
        {"", "s", "k", std::nullopt},
        {std::string("\0\0\r\n[s]\r\nk=a\0b\r\n", 16), "s", "k", std::string("a\0b", 3)},
        {"[s]\r\nk=" + big + "\r\n", "s", "k", big.substr(0, 2047)},
        {"[s]\r\nk=\"" + big.substr(0, 2047) + "\"\r\n", "s", "k", big.substr(0, 2047)},
        // A cut never splits a character: the 2047th byte here is a lead byte.
        {"[s]\r\nk=" + big.substr(0, 2046) + "\xB7\xA2" + "\r\n", "s", "k", big.substr(0, 2046)},
        {"[s]\r\nk=" + big.substr(0, 2045) + "\xB7\xA2" + "\r\n", "s", "k",
         big.substr(0, 2045) + "\xB7\xA2"},
    };
    // Some of these texts run to thousands of bytes, so a failure prints only the start.
    for (const FindCase& c : cases)
        EXPECT_EQ(settings::FindIniValue(c.ini, c.section, c.key), c.value) << c.ini.substr(0, 80);
}

// The whole text before and after, so a case also proves that the rest of the text did not change.
struct SetCase {
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
};

// A replaced line keeps its key as spelled in the file and its own line ending; added lines end in
// CR LF. A new key goes into the first section of the name even if a later one of the same name
// already has that key, which matches FindIniValue: it searches the first alone and would not see
// a value stored further down.
TEST(SetIniValueTest, ReplacesInPlaceOrAppendsToTheSectionOrTheFile) {
    const std::vector<SetCase> cases = {
        {"", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"[s]\r\n", "s", "k", "v", "[s]\r\nk=v\r\n"},
        {"[S]\r\n", "s", "k", "v", "[S]\r\nk=v\r\n"},
        {"[s]\r\nK = old value \r\n", "s", "k", "v", "[s]\r\nK =v\r\n"},
        {"[s]\na=1\n", "s", "a", "2", "[s]\na=2\n"},
        {"[s]\r\na=1", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n"},
        {"[s]\r\na=1\r", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n"},
        {"[t]\r\nx=1", "s", "k", "v", "[t]\r\nx=1\r\n[s]\r\nk=v\r\n"},
        // A new key follows the section's last key, ahead of what introduces the next section.
        {"[s]\r\na=1\r\n\r\n[t]\r\n", "s", "k", "v", "[s]\r\na=1\r\nk=v\r\n\r\n[t]\r\n"},
        {"[s]\r\na=1\r\n; c\r\n\r\n[t]\r\n", "s", "k", "v",
         "[s]\r\na=1\r\nk=v\r\n; c\r\n\r\n[t]\r\n"},
        {"[s]\r\n;k=1\r\n", "s", "k", "v", "[s]\r\nk=v\r\n;k=1\r\n"},
        {"[t]\r\nk=1\r\n[s]\r\n", "s", "k", "v", "[t]\r\nk=1\r\n[s]\r\nk=v\r\n"},
        {"[s]\r\na=1\r\n[t]\r\n[s]\r\nk=1\r\n", "s", "k", "v",
         "[s]\r\na=1\r\nk=v\r\n[t]\r\n[s]\r\nk=1\r\n"},
        // A line break would start a line of its own; the value ends before it.
        {"[s]\r\n", "s", "k", "a\r\n[x]\r\nb=c", "[s]\r\nk=a\r\n"},
        {"[s]\r\nk=1\r\n", "s", "k", "x\ny", "[s]\r\nk=x\r\n"},
    };
    for (const SetCase& c : cases)
        EXPECT_EQ(settings::SetIniValue(c.before, c.section, c.key, c.value), c.after) << c.before;
}

// Values are written as given, without added quotes, and reading strips blanks and one outer pair
// of quotes. "'a' b 'c'" therefore comes back as "a' b 'c", since its first and last characters
// are taken for a pair.
TEST(SetIniValueTest, AValueReadsBackAsWrittenLessItsBlanksAndQuotes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"01 02 0A", "01 02 0A"},
        {"  padded\t", "padded"},
        {"\"quoted\"", "quoted"},
        {"'a' b 'c'", "a' b 'c"},
        {"\xB7\xA2\xCB\xCD", "\xB7\xA2\xCB\xCD"},
        {"", ""},
    };
    const std::string start = "[s]\r\nk=old\r\n";
    for (const auto& [written, read] : cases) {
        // Replaces the existing key; the second check starts from an empty text, where the section
        // and the key have to be added.
        EXPECT_EQ(settings::FindIniValue(settings::SetIniValue(start, "s", "k", written), "s", "k"),
                  read);
        EXPECT_EQ(settings::FindIniValue(settings::SetIniValue("", "s", "k", written), "s", "k"),
                  read);
    }
}

TEST_F(IniFileTest, UnreadableOrStrangeFilesGiveDefaultsAndKeepWhatTheyHold) {
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(483);
    std::string noise(64 * 1024, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    // Starts with a line break to end whatever line the bytes before it left open; otherwise the
    // section line would be read as part of that line.
    const std::string valid = "\r\n[tz483cn_uart]\r\nk=found\r\n";
    // A single line of ten million bytes and more, which must neither hide the section after it
    // nor be shortened by a save.
    const std::string longLine = "[big]\r\nlong=" + std::string(10 * 1024 * 1024, 'x');
    const std::vector<std::pair<std::string, std::optional<std::string>>> files = {
        {noise, std::nullopt},
        {noise + valid, "found"},
        {std::string(4096, '\0') + valid, "found"},
        {"\xFF\xFE\x81\x81\x81]\x80[\xAA" + valid, "found"},
        {longLine + valid, "found"},
    };
    const fs::path file = scratch_ / "TZ.INI";
    for (const auto& [bytes, found] : files) {
        testbed::WriteFileBytes(file, bytes);
        IniFile ini(file);
        EXPECT_EQ(ini.ReadString(kSection, "missing", "default"), "default");
        EXPECT_EQ(ini.ReadInteger(kSection, "missing", 42), 42);
        // Where the file holds no valid section, the default is the right answer.
        EXPECT_EQ(ini.ReadString(kSection, "k", "default"), found.value_or("default"))
            << bytes.substr(0, 40);
        ini.WriteString("added", "key", "value");
        ini.UpdateFile();
        const std::string after = testbed::ReadFileBytes(file);
        // The added section goes to the end, so the old bytes must be an exact prefix of the new
        // file.
        EXPECT_EQ(after.substr(0, bytes.size()), bytes) << "the old bytes survive a save";
        EXPECT_EQ(IniFile(file).ReadString("added", "key", ""), "value");
    }
    testbed::WriteFileBytes(file, longLine);
    // The value is cut only on reading; the file itself keeps the whole line.
    EXPECT_EQ(IniFile(file).ReadString("big", "long", ""), std::string(2047, 'x'));
}

// Renaming a file over a FIFO would succeed and destroy it, so a save has to refuse by the type of
// what is there.
TEST_F(IniFileTest, ANonRegularFileInThePlaceOfTheFileReadsAsMissingAndIsNotReplaced) {
    const fs::path folder = scratch_ / "TZ.INI";
    fs::create_directory(folder);
    testbed::WriteFileBytes(folder / "inside", "kept");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a read that
    // treated it as a plain file would hang the test.
    const fs::path fifo = scratch_ / "FIFO.INI";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    for (const fs::path& file : {folder, fifo}) {
        IniFile ini(file);
        EXPECT_EQ(ini.ReadString(kSection, "k", "default"), "default");
        ini.WriteString(kSection, "k", "v");
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "no error for " << file;
        } catch (const settings::IniWriteError& error) {
            // Without a second argument to the constructor, the message uses the file's own name.
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + file.filename().string());
        }
    }
    EXPECT_EQ(testbed::ReadFileBytes(folder / "inside"), "kept");
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(testbed::FolderEntries(scratch_), (std::vector<std::string>{"FIFO.INI", "TZ.INI"}));
}

TEST_F(IniFileTest, AFolderThatCannotBeCreatedFailsTheSave) {
    // A regular file under the folder's name makes creating the folder fail.
    testbed::WriteFileBytes(scratch_ / "comdebug", "a file where the folder goes");
    // The path and the given name differ on purpose, so the check of the message shows which one
    // is used.
    IniFile ini(scratch_ / "comdebug" / "settings.ini", "TZ.INI");
    ini.WriteInteger(kSection, kKeys[0], 1);
    // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                ini.UpdateFile();
            } catch (const settings::IniWriteError& error) {
                EXPECT_STREQ(error.what(), "Unable to write to TZ.INI");
                throw;
            }
        },
        settings::IniWriteError);
    EXPECT_EQ(testbed::ReadFileBytes(scratch_ / "comdebug"), "a file where the folder goes");
}

TEST_F(IniFileTest, AFolderThatTakesNoNewFileKeepsTheOldFile) {
    const fs::path file = scratch_ / "TZ.INI";
    const std::string before = "[tz483cn_uart]\r\nk=old\r\n";
    testbed::WriteFileBytes(file, before);
    // The attribute stops new entries and renames in the folder but not writes into the existing
    // file. The unchanged contents below therefore also show that a save does not fall back to
    // writing in place.
    if (!MakeScratchImmutable()) GTEST_SKIP() << "chattr +i is not available here";

    IniFile ini(file);
    ini.WriteString(kSection, "k", "new");
    EXPECT_THROW(ini.UpdateFile(), settings::IniWriteError);
    EXPECT_EQ(testbed::ReadFileBytes(file), before);
    EXPECT_EQ(testbed::FolderEntries(scratch_), std::vector<std::string>{"TZ.INI"});

    MakeScratchWritable();
    // The same object saves again without a new WriteString: a failed save keeps the staged
    // values.
    ini.UpdateFile();
    EXPECT_EQ(testbed::ReadFileBytes(file), "[tz483cn_uart]\r\nk=new\r\n");
}

TEST_F(IniFileTest, AWriteThatFallsShortKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path file = scratch_ / "TZ.INI";
    const std::string before = "[tz483cn_uart]\r\nk=old\r\n";
    testbed::WriteFileBytes(file, before);

    IniFile ini(file);
    // Far more than the limit of 4096 bytes set below, so the write breaks off part way.
    ini.WriteString(kSection, "k", std::string(100000, 'n'));
    // A file size limit makes the write of the temporary fail part way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
    // again.
    limited.rlim_cur = 4096;
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(ini.UpdateFile(), settings::IniWriteError);
    // Both settings hold for the whole process, so they are put back before later tests write
    // larger files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(testbed::ReadFileBytes(file), before);
    EXPECT_EQ(testbed::FolderEntries(scratch_), std::vector<std::string>{"TZ.INI"});
}

// Expects the message to name TZ.INI, so the object must have been given that name when its path
// ends in another.
void ExpectSaveFails(IniFile& ini) {
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "the save did not fail";
    } catch (const settings::IniWriteError& error) {
        EXPECT_STREQ(error.what(), "Unable to write to TZ.INI");
    }
}

// Renaming a temporary file onto the link itself would turn the link into a regular file and leave
// its target stale. The save has to find the final file first and work in that file's folder.
TEST_F(IniFileTest, ALinkStaysALinkAndTheFileItLeadsToIsReplacedInItsOwnFolder) {
    const fs::path home = scratch_ / "comdebug";
    const fs::path elsewhere = scratch_ / "dotfiles";
    fs::create_directories(home);
    fs::create_directories(elsewhere / "deeper");
    const std::string before = "; mine\r\n[tz483cn_uart]\r\nk=old\r\n";
    const struct {
        const char* name;
        fs::path linkTarget;  // as written in the link
        fs::path file;        // the file it leads to
        bool chain;           // through a second link
    } cases[] = {
        {"relative", "../dotfiles/TZ.INI", elsewhere / "TZ.INI", false},
        {"absolute", elsewhere / "TZ.INI", elsewhere / "TZ.INI", false},
        {"a chain of two", "../dotfiles/link.ini", elsewhere / "deeper" / "real.ini", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path link = home / "TZ.INI";
        fs::remove(link);
        if (c.chain) {
            fs::remove(elsewhere / "link.ini");
            // A relative target counts from the folder of the link that holds it, so the chain
            // runs from comdebug to dotfiles/link.ini and on to dotfiles/deeper/real.ini.
            fs::create_symlink("deeper/real.ini", elsewhere / "link.ini");
        }
        fs::create_symlink(c.linkTarget, link);
        testbed::WriteFileBytes(c.file, before);
        fs::permissions(c.file, fs::perms(0640));

        IniFile ini(link, "TZ.INI");
        ini.WriteString(kSection, "k", "new");
        ini.UpdateFile();
        // symlink_status looks at the link itself, where status would follow it. This is an ASSERT
        // because read_symlink throws when the path is no longer a link.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), c.linkTarget);
        EXPECT_EQ(testbed::ReadFileBytes(c.file), "; mine\r\n[tz483cn_uart]\r\nk=new\r\n");
        EXPECT_EQ(fs::status(c.file).permissions(), fs::perms(0640));
        EXPECT_EQ(testbed::FolderEntries(home), std::vector<std::string>{"TZ.INI"});
        // In dotfiles the subfolder "deeper" counts beside the file, which makes 2; in the chain
        // case the file is alone in "deeper", which makes 1.
        EXPECT_EQ(testbed::FolderEntries(c.file.parent_path()).size(), c.chain ? 1u : 2u)
            << "no temporary file is left";
        fs::remove(c.file);
    }
}

TEST_F(IniFileTest, ADanglingLinkIsWrittenThroughAsANewFile) {
    const fs::path link = scratch_ / "TZ.INI";
    // Only the folder is made. The file the link names is missing, and the save creates it there.
    fs::create_directories(scratch_ / "target");
    fs::create_symlink("target/settings.ini", link);
    IniFile ini(link, "TZ.INI");
    ini.WriteString(kSection, "k", "v");
    ini.UpdateFile();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(testbed::ReadFileBytes(scratch_ / "target" / "settings.ini"),
              "[tz483cn_uart]\r\nk=v\r\n");

    // A link into a folder that does not exist, and links that loop, fail and stay as they are.
    const fs::path nowhere = scratch_ / "NOWHERE.INI";
    // A missing folder is created for a plain path but not for one reached through a link, so this
    // save fails and "missing" must not appear.
    fs::create_symlink("missing/settings.ini", nowhere);
    const fs::path loop = scratch_ / "LOOP.INI";
    fs::create_symlink("LOOP.INI", loop);
    for (const fs::path& file : {nowhere, loop}) {
        IniFile failing(file, "TZ.INI");
        failing.WriteString(kSection, "k", "v");
        ExpectSaveFails(failing);
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
    }
    EXPECT_FALSE(fs::exists(scratch_ / "missing"));
}

// Replacing a file by rename needs write permission on the folder only, so a read-only file would
// be replaced unless the save looks at its mode.
TEST_F(IniFileTest, AFileMadeReadOnlyIsNotReplacedEvenByRoot) {
    // Run as root, this shows the mode bits honoured where permission checks let root pass.
    const fs::path file = scratch_ / "TZ.INI";
    const fs::path linked = scratch_ / "LINKED.INI";
    const std::string before = "[tz483cn_uart]\r\nk=old\r\n";
    for (const fs::path& path : {file, linked}) {
        testbed::WriteFileBytes(path, before);
        fs::permissions(path, fs::perms(0444));
    }
    // The link leads to a read-only file, and it is the mode of that file that has to count.
    fs::create_symlink("LINKED.INI", scratch_ / "LINK.INI");
    for (const fs::path& path : {file, scratch_ / "LINK.INI"}) {
        IniFile ini(path, "TZ.INI");
        ini.WriteString(kSection, "k", "new");
        ExpectSaveFails(ini);
    }
    for (const fs::path& path : {file, linked}) {
        EXPECT_EQ(testbed::ReadFileBytes(path), before);
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0444));
    }
    EXPECT_EQ(testbed::FolderEntries(scratch_),
              (std::vector<std::string>{"LINK.INI", "LINKED.INI", "TZ.INI"}));

    // With owner write permission restored the same path saves, so the refusals above came from
    // the mode alone.
    fs::permissions(file, fs::perms(0644));
    IniFile ini(file, "TZ.INI");
    ini.WriteString(kSection, "k", "new");
    ini.UpdateFile();
    EXPECT_EQ(testbed::ReadFileBytes(file), "[tz483cn_uart]\r\nk=new\r\n");
}

// Gives the id of a process that has already ended, for names that look like the leftovers of a
// save that was cut off.
pid_t DeadProcess() {
    const pid_t pid = fork();
    // _exit skips the exit handlers and stream buffers the child inherited from the test program,
    // which would otherwise run or be flushed twice.
    if (pid == 0) _exit(0);
    // Until it is waited for, an ended child remains as a zombie and its id still counts as
    // existing.
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(IniFileTest, TemporaryFilesOfSavesWhoseProcessIsGoneAreRemovedAtTheNextSave) {
    const fs::path file = scratch_ / "TZ.INI";
    const std::string dead = std::to_string(DeadProcess());
    // The parent serves as a process that is running and is not this one.
    const std::string alive = std::to_string(getppid());
    // The names are made of a dot, the settings file's name, a process id, a number and ".tmp".
    // Both the file's name and a process that is gone are needed before a save removes one.
    const std::vector<std::string> stale = {".TZ.INI." + dead + ".0.tmp",
                                            ".TZ.INI." + dead + ".17.tmp"};
    // A save still running elsewhere, and names of other kinds, stay.
    const std::vector<std::string> kept = {".TZ.INI." + alive + ".3.tmp",
                                           ".TZ.INI." + dead + ".tmp",
                                           ".TZ.INI.x" + dead + ".0.tmp",
                                           ".OTHER.INI." + dead + ".0.tmp",
                                           ".TZ.INI." + dead + ".0.tmp.keep",
                                           "TZ.INI.bak",
                                           ".TZ.INI.tmp",
                                           ".TZ.INI..tmp"};
    for (const std::string& name : stale)
        testbed::WriteFileBytes(scratch_ / name, std::string(4096, 'x'));
    for (const std::string& name : kept) testbed::WriteFileBytes(scratch_ / name, "x");
    // The name fits and the process is gone, but this is a folder, so it is expected to stay.
    fs::create_directory(scratch_ / (".TZ.INI." + dead + ".1.tmp"));

    IniFile ini(file, "TZ.INI");
    ini.WriteString(kSection, "k", "v");
    ini.UpdateFile();
    std::vector<std::string> expected = kept;
    expected.push_back("TZ.INI");
    expected.push_back(".TZ.INI." + dead + ".1.tmp");
    // The listing is compared in order, so the expected names are sorted after the last one is
    // added.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testbed::FolderEntries(scratch_), expected);
}

}  // namespace
