/*
 * Checks the conversion between UTF-8 and GBK in both directions, together with the helpers that
 * measure a text in GBK and cut it between characters. Pairs that survive both directions sit in
 * one table, which the plain test and the threaded test share. Texts that lose something have
 * tables per direction, because a question mark or replacement character does not convert back to
 * what it replaced. The cutting tests then tie the parts together: a converted text cut at any
 * length must still convert back without a replacement character.
 */
#include "hex/gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// U+FFFD in UTF-8. GbkToUtf8 gives one for a stray byte and, outside Windows, one for a whole
// unassigned pair.
const std::string kReplacement = "\xEF\xBF\xBD";

// The order is UTF-8 first in every table, also where the GBK side is the input.
struct TextPair {
    std::string utf8;
    std::string gbk;
};

// Each pair must be lossless both ways, since the tests compare both directions exactly. The text
// with a zero byte is built with its length, as a plain literal would end at the zero.
const std::vector<TextPair> kRoundTrips = {
    {"", ""},
    {"COM1 9600", "COM1 9600"},
    {"发送： ", "\xB7\xA2\xCB\xCD\xA3\xBA\x20"},
    {"接收： ", "\xBD\xD3\xCA\xD5\xA3\xBA\x20"},
    {"串口已打开", "\xB4\xAE\xBF\xDA\xD2\xD1\xB4\xF2\xBF\xAA"},
    {"丄乤", "\x81\x41\x81\x61"},  // trail bytes 'A' and 'a'
    {"€", "\x80"},
    {std::string("a\0b", 3), std::string("a\0b", 3)},
};

TEST(GbkTest, KnownTextsConvertBothWays) {
    for (const TextPair& pair : kRoundTrips) {
        EXPECT_EQ(hex::Utf8ToGbk(pair.utf8), pair.gbk) << pair.utf8;
        EXPECT_EQ(hex::GbkToUtf8(pair.gbk), pair.utf8) << pair.utf8;
        EXPECT_EQ(hex::GbkLength(pair.utf8), pair.gbk.size()) << pair.utf8;
    }
}

// One piece is 11 bytes of UTF-8 and 8 bytes of GBK, so the whole texts reach 11,000 and 8,000
// bytes.
TEST(GbkTest, LongTextsConvertWhole) {
    std::string utf8;
    std::string gbk;
    for (int i = 0; i < 1000; ++i) {
        // An odd-length piece keeps double-byte characters straddling every chunk boundary.
        utf8 += "x发送： ";
        gbk += "x\xB7\xA2\xCB\xCD\xA3\xBA\x20";
    }
    EXPECT_EQ(hex::Utf8ToGbk(utf8), gbk);
    EXPECT_EQ(hex::GbkToUtf8(gbk), utf8);
}

TEST(GbkTest, WhatGbkCannotHoldBecomesQuestionMarks) {
    const std::vector<TextPair> cases = {
        {"😀", "?"},
        {"a😀b", "a?b"},
        {"ก한¥", "???"},
        {"\xFF", "?"},                      // not UTF-8 at all
        {"a\xC3", "a?"},                    // cut short at the end
        {"\xE4\xB8z", "??z"},               // cut short in the middle
        {"\xC0\xAF", "??"},                 // overlong
        {"\xED\xA0\x80", "???"},            // surrogate
        {"\x80\xE5\x8F\x91", "?\xB7\xA2"},  // a stray continuation byte, then "发"
    };
    for (const TextPair& c : cases) {
        EXPECT_EQ(hex::Utf8ToGbk(c.utf8), c.gbk) << c.utf8;
        // The length counts the substitutes as well: "a😀b" is six bytes of UTF-8 and measures 3.
        EXPECT_EQ(hex::GbkLength(c.utf8), c.gbk.size()) << c.utf8;
    }
}

// What follows a bad lead byte decides how much is lost. 0x20 cannot be a trail byte, so after
// 0x81 the space survives; 0x40 can, so "\xA1\x40" goes as one unit and no '@' is left over.
TEST(GbkTest, InvalidGbkBecomesReplacementCharacters) {
    const std::vector<TextPair> cases = {
        {kReplacement, "\xFF"},
        {"a" + kReplacement, "a\x81"},          // a lead byte at the end
        {kReplacement + " b", "\x81\x20\x62"},  // a lead byte before a space
#ifdef _WIN32
        // Windows' code page 936 maps the user-defined areas into the Private Use Area.
        {"\xEE\x80\x80", "\xAA\xA1"},
        {"\xEE\x93\x86发", "\xA1\x40\xB7\xA2"},
#else
        {kReplacement, "\xAA\xA1"},  // a byte pair GBK leaves unassigned
        {kReplacement + "发", "\xA1\x40\xB7\xA2"},
#endif
    };
    for (const TextPair& c : cases) EXPECT_EQ(hex::GbkToUtf8(c.gbk), c.utf8) << c.utf8;
}

TEST(GbkTest, ConvertsOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    // One counter per thread, allocated before the first thread starts. The threads hold
    // references into this vector, so it must not grow while they run.
    std::vector<int> failures(4, 0);
    for (int& failed : failures) {
        threads.emplace_back([&failed] {
            for (int i = 0; i < 2000; ++i) {
                for (const TextPair& pair : kRoundTrips) {
                    if (hex::Utf8ToGbk(pair.utf8) != pair.gbk) ++failed;
                    if (hex::GbkToUtf8(pair.gbk) != pair.utf8) ++failed;
                }
            }
        });
    }
    // The counters are plain ints, so they may be read only after the joins.
    for (std::thread& t : threads) t.join();
    for (const int failed : failures) EXPECT_EQ(failed, 0);
}

// Measures the first character only, so "ab" gives 1. The cases pin the ranges: a lead byte runs
// from 0x81 to 0xFE, a trail byte from 0x40 to 0xFE without 0x7F. A lead byte with no valid trail
// counts as one byte.
TEST(GbkCharLengthTest, LeadBytesFollowedByTrailBytesMakeOneCharacter) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0},         {"a", 1},        {"ab", 1},           {"\x80", 1},     {"\xFF\x41", 1},
        {"\x81", 1},     {"\x81\x40", 2}, {"\x81\x7F", 1},     {"\x81\x80", 2}, {"\xFE\xFE", 2},
        {"\x81\xFF", 1}, {"\x81\x3F", 1}, {"\xB7\xA2\xCB", 2},
    };
    for (const auto& [text, length] : cases) EXPECT_EQ(hex::GbkCharLength(text), length) << text;
}

TEST(CutGbkTest, CutsOnlyBetweenCharacters) {
    // Characters of one and two bytes, some with trail bytes that read as ASCII letters.
    const std::vector<std::string> characters = {"a", "\xB7\xA2", "\x81\x41", "1",       "\xA3\xBA",
                                                 " ", "\x81\x61", "\xFF",     "\xCB\xCD"};
    std::string text;
    std::vector<std::size_t> boundaries = {0};
    for (const std::string& ch : characters) {
        text += ch;
        boundaries.push_back(text.size());
    }
    // Runs two past the end, where the text must come back whole.
    for (std::size_t maxBytes = 0; maxBytes <= text.size() + 2; ++maxBytes) {
        std::size_t expected = 0;
        // The boundaries rise, so the last one within the limit wins: a limit of 4 falls inside
        // "\x81\x41", which covers bytes 3 and 4, and leaves 3.
        for (const std::size_t b : boundaries)
            if (b <= maxBytes) expected = b;
        EXPECT_EQ(hex::CutGbk(text, maxBytes), text.substr(0, expected)) << maxBytes;
    }
}

TEST(CutGbkTest, ACutTextConvertsWithoutReplacementCharacters) {
    // The three letters move the last two characters to odd offsets, so both even and odd limits
    // fall inside a character.
    const std::string gbk = hex::Utf8ToGbk("接收：串口已打开abc发送");
    for (std::size_t maxBytes = 0; maxBytes <= gbk.size(); ++maxBytes) {
        const std::string cut = hex::CutGbk(gbk, maxBytes);
        EXPECT_LE(cut.size(), maxBytes);
        // At most one byte is given up, the lead byte whose trail did not fit: a limit of 3 yields
        // 2 bytes.
        EXPECT_GE(cut.size() + 1, maxBytes < gbk.size() ? maxBytes : gbk.size());
        EXPECT_EQ(hex::GbkToUtf8(cut).find(kReplacement), std::string::npos) << maxBytes;
    }
}

}  // namespace
