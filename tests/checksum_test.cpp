/*
 * Checks the checksum functions against known values, then the options that wrap them. An option
 * joins a kind, a byte order and a count of leading bytes to leave out; it decides which bytes are
 * appended to a body and what a received frame must end with. The first tests go from catalogue to
 * computed value to complete frame, the later ones cover order, skipping, frames that are too
 * short, and the text form of an option.
 */
#include "protocol/checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::ByteOrder;
using protocol::ChecksumKind;

// Takes the characters alone, without a closing zero byte, which would change every checksum.
Bytes Ascii(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Checksum, EveryCatalogueEntryGivesItsCheckValueOver123456789) {
    const Bytes check = Ascii("123456789");
    const struct {
        std::string_view name;
        std::uint32_t value;
    } published[] = {
        {"CRC-16/MODBUS", 0x4B37},
        {"CRC-16/IBM-3740", 0x29B1},
        {"CRC-16/XMODEM", 0x31C3},
        {"CRC-16/KERMIT", 0x2189},
        {"CRC-16/ARC", 0xBB3D},
        {"CRC-8/SMBUS", 0xF4},
        {"CRC-8/MAXIM", 0xA1},
        {"CRC-32", 0xCBF43926},
        {"SUM8", 0xDD},
        {"XOR8", 0x31},
        {"LRC", 0x23},
    };
    // A kind added to the catalogue fails here until it has a row in the table, so none goes
    // without a known value.
    ASSERT_EQ(protocol::ChecksumCatalogue().size(), std::size(published));
    for (const auto& entry : published) {
        const auto kind = protocol::FindChecksum(entry.name);
        ASSERT_TRUE(kind) << entry.name;
        EXPECT_EQ(protocol::InfoOf(*kind).name, entry.name);
        // The check value stored in the catalogue and the computed one are each compared with the
        // table, so a wrong constant and a wrong algorithm cannot agree with each other unnoticed.
        EXPECT_EQ(protocol::InfoOf(*kind).check, entry.value) << entry.name;
        EXPECT_EQ(protocol::ComputeChecksum(*kind, check), entry.value) << entry.name;
    }
}

TEST(Checksum, PublishedFramesEndWithTheirChecksum) {
    const struct {
        const char* what;
        ChecksumKind kind;
        Bytes body;
        Bytes sum;
    } frames[] = {
        {"Modbus RTU read of ten registers",
         ChecksumKind::Crc16Modbus,
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A},
         {0xC5, 0xCD}},
        {"Modbus RTU read of unit 0x11",
         ChecksumKind::Crc16Modbus,
         {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03},
         {0x76, 0x87}},
        {"Modbus ASCII read of one register",
         ChecksumKind::Lrc,
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x01},
         {0xFB}},
        {"CRC-32 of the quick brown fox",
         ChecksumKind::Crc32,
         Ascii("The quick brown fox jumps over the lazy dog"),
         {0x39, 0xA3, 0x4F, 0x41}},
        {"XMODEM over 123456789, high byte first",
         ChecksumKind::Crc16Xmodem,
         Ascii("123456789"),
         {0x31, 0xC3}},
        {"IBM-3740 over 123456789, high byte first",
         ChecksumKind::Crc16Ibm3740,
         Ascii("123456789"),
         {0x29, 0xB1}},
        {"KERMIT over 123456789, low byte first",
         ChecksumKind::Crc16Kermit,
         Ascii("123456789"),
         {0x89, 0x21}},
    };
    for (const auto& frame : frames) {
        const auto option = protocol::DefaultOption(frame.kind);
        // The expected bytes are in the kind's default order. The CRC-32 of the fox sentence is
        // 0x414FA339, which goes out low byte first as 39 A3 4F 41, while XMODEM's 0x31C3 goes out
        // high byte first as 31 C3.
        EXPECT_EQ(protocol::ChecksumBytes(option, frame.body), frame.sum) << frame.what;
        Bytes whole = frame.body;
        protocol::AppendChecksum(option, whole);
        EXPECT_TRUE(protocol::FrameChecks(option, whole)) << frame.what;
        // One changed bit must be noticed. In the LRC row the body sums to 5, giving FB; with the
        // first byte 00 instead of 01 the sum is 4 and the LRC would be FC, which no longer agrees
        // with the FB at the end.
        whole[0] ^= 0x01;
        EXPECT_FALSE(protocol::FrameChecks(option, whole)) << frame.what;
    }
}

TEST(Checksum, ByteOrderAndSkipChangeWhatIsAppendedAndChecked) {
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
    const struct {
        const char* what;
        protocol::ChecksumOption option;
        Bytes body;
        Bytes sum;
    } cases[] = {
        {"own order", {ChecksumKind::Crc16Modbus, ByteOrder::LowFirst, 0}, request, {0xC5, 0xCD}},
        {"high byte first",
         {ChecksumKind::Crc16Modbus, ByteOrder::HighFirst, 0},
         request,
         {0xCD, 0xC5}},
        {"a header of two bytes left out",
         {ChecksumKind::Crc16Modbus, ByteOrder::LowFirst, 2},
         {0xAA, 0x55, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A},
         {0xC5, 0xCD}},
        {"skip beyond the bytes: over nothing",
         {ChecksumKind::Sum8, ByteOrder::LowFirst, 9},
         {0x10, 0x20},
         {0x00}},
        {"CRC-32 high byte first",
         {ChecksumKind::Crc32, ByteOrder::HighFirst, 0},
         Ascii("123456789"),
         {0xCB, 0xF4, 0x39, 0x26}},
    };
    for (const auto& c : cases) {
        // With a skip of 2 the bytes AA 55 are left out and the rest equals the request, so the
        // sum is again C5 CD. A skip of 9 over two bytes leaves nothing to add up, and SUM8 of
        // nothing is 00.
        EXPECT_EQ(protocol::ChecksumBytes(c.option, c.body), c.sum) << c.what;
    }
}

TEST(Checksum, AFrameWithoutRoomForItsChecksumFails) {
    const protocol::ChecksumOption modbus = protocol::DefaultOption(ChecksumKind::Crc16Modbus);
    // The checksum of nothing is FF FF: a frame of just those two bytes passes.
    EXPECT_TRUE(protocol::FrameChecks(modbus, Bytes{0xFF, 0xFF}));
    // One byte cannot hold a two-byte checksum, so the frame fails before there is anything to
    // compare.
    EXPECT_FALSE(protocol::FrameChecks(modbus, Bytes{0xFF}));
    EXPECT_FALSE(protocol::FrameChecks(modbus, Bytes{}));
    // The shortest frame here is two skipped bytes and one of SUM8, three in all. 01 02 00 passes,
    // as the sum over nothing is 00; 01 00 is one byte short and fails although it ends in 00.
    const protocol::ChecksumOption skipping{ChecksumKind::Sum8, ByteOrder::LowFirst, 2};
    EXPECT_TRUE(protocol::FrameChecks(skipping, Bytes{0x01, 0x02, 0x00}));
    EXPECT_FALSE(protocol::FrameChecks(skipping, Bytes{0x01, 0x00}));
}

TEST(Checksum, OptionTextReadsBackAndNamesAreCaseInsensitive) {
    const struct {
        std::string_view text;
        protocol::ChecksumOption option;
        std::string_view written;
    } cases[] = {
        {"CRC-16/MODBUS", {ChecksumKind::Crc16Modbus, ByteOrder::LowFirst, 0}, "CRC-16/MODBUS"},
        {"crc-16/modbus:be",
         {ChecksumKind::Crc16Modbus, ByteOrder::HighFirst, 0},
         "CRC-16/MODBUS:be"},
        {"CRC-16/XMODEM:LE@3",
         {ChecksumKind::Crc16Xmodem, ByteOrder::LowFirst, 3},
         "CRC-16/XMODEM:le@3"},
        {"crc-16/xmodem:be", {ChecksumKind::Crc16Xmodem, ByteOrder::HighFirst, 0}, "CRC-16/XMODEM"},
        {"sum8@4096", {ChecksumKind::Sum8, ByteOrder::LowFirst, 4096}, "SUM8@4096"},
    };
    for (const auto& c : cases) {
        const auto parsed = protocol::ParseChecksumOption(c.text);
        ASSERT_TRUE(parsed.value) << c.text << ": " << parsed.error;
        EXPECT_EQ(*parsed.value, c.option) << c.text;
        EXPECT_EQ(protocol::OptionText(*parsed.value), c.written);
        // The written form leaves out a default byte order and a skip of 0, so reading it back
        // must fill both in again. XMODEM loses :be, its default, but keeps :le.
        EXPECT_EQ(protocol::ParseChecksumOption(c.written).value, c.option) << c.written;
    }
}

TEST(Checksum, BadOptionTextsSayWhatIsWrong) {
    const struct {
        std::string_view text;
        std::string_view says;
    } cases[] = {
        {"CRC-16", "unknown checksum 'CRC-16' (one of CRC-16/MODBUS, "},
        {"", "unknown checksum ''"},
        {"CRC-32:middle", "the byte order after : is be or le, not 'middle'"},
        {"CRC-32@", "a count from 0 to 4096, not ''"},
        {"CRC-32@4097", "not '4097'"},
        {"CRC-32@-1", "not '-1'"},
        {"CRC-32@1x", "not '1x'"},
        {"LRC\n", "unknown checksum 'LRC\\x0A'"},
    };
    for (const auto& c : cases) {
        const auto parsed = protocol::ParseChecksumOption(c.text);
        EXPECT_FALSE(parsed.value) << c.text;
        // The message quotes the refused text, with a control character escaped: the line break
        // after LRC appears as \x0A.
        EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
    }
}

}  // namespace
