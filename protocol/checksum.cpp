/*
 * Computes checksums, lays them out as bytes, verifies frames that end with one, and converts a
 * checksum choice to and from text. A catalogue table supplies the name, width and usual byte
 * order, while ComputeChecksum maps each kind to its algorithm; the CRCs share one template whose
 * lookup tables are built at compile time. ChecksumBytes applies the skip and the byte order, and
 * both appending and checking go through it, so the two sides agree. A new kind needs an enum
 * value, a catalogue row at the same position and a case in ComputeChecksum.
 */
#include "protocol/checksum.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "protocol/limits.h"

namespace protocol {
namespace {

// Rows must stand in the order of ChecksumKind, because InfoOf uses the enum value as the index.
// The fourth column can be checked by hand for the simple sums: the codes 0x31 to 0x39 add up to
// 0x1DD, so SUM8 gives 0xDD and LRC gives 0x100 - 0xDD = 0x23.
constexpr std::array<ChecksumInfo, 11> kCatalogue = {{
    {ChecksumKind::Crc16Modbus, "CRC-16/MODBUS", 2, 0x4B37, ByteOrder::LowFirst},
    {ChecksumKind::Crc16Ibm3740, "CRC-16/IBM-3740", 2, 0x29B1, ByteOrder::HighFirst},
    {ChecksumKind::Crc16Xmodem, "CRC-16/XMODEM", 2, 0x31C3, ByteOrder::HighFirst},
    {ChecksumKind::Crc16Kermit, "CRC-16/KERMIT", 2, 0x2189, ByteOrder::LowFirst},
    {ChecksumKind::Crc16Arc, "CRC-16/ARC", 2, 0xBB3D, ByteOrder::LowFirst},
    {ChecksumKind::Crc8Smbus, "CRC-8/SMBUS", 1, 0xF4, ByteOrder::LowFirst},
    {ChecksumKind::Crc8Maxim, "CRC-8/MAXIM", 1, 0xA1, ByteOrder::LowFirst},
    {ChecksumKind::Crc32, "CRC-32", 4, 0xCBF43926, ByteOrder::LowFirst},
    {ChecksumKind::Sum8, "SUM8", 1, 0xDD, ByteOrder::LowFirst},
    {ChecksumKind::Xor8, "XOR8", 1, 0x31, ByteOrder::LowFirst},
    {ChecksumKind::Lrc, "LRC", 1, 0x23, ByteOrder::LowFirst},
}};

// A CRC by its catalogue parameters. The reflected ones shift right with the reversed
// polynomial; refin and refout are the same for every CRC here.
struct Crc {
    unsigned width;
    std::uint32_t poly;  // reversed for the reflected ones
    std::uint32_t init;
    bool reflected;
    std::uint32_t xorOut;
};

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
constexpr std::uint32_t Mask(const Crc& crc) {
    return crc.width == 32 ? 0xFFFFFFFFU : (1U << crc.width) - 1;
}

// What eight shifts of the register do to each value of its leading byte: a received frame is
// checked a byte at a time, not a bit at a time.
constexpr std::array<std::uint32_t, 256> CrcTable(const Crc& crc) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        // The byte enters at the end the register shifts out of: the low end when reflected, the
        // top eight bits otherwise.
        std::uint32_t value = crc.reflected ? byte : byte << (crc.width - 8);
        const std::uint32_t top = 1U << (crc.width - 1);
        for (int bit = 0; bit < 8; ++bit) {
            if (crc.reflected) {
                // For CRC-16/MODBUS, byte 1 first becomes 0xA001, and after all eight shifts the
                // entry is 0xC0C1.
                value = (value & 1U) ? (value >> 1) ^ crc.poly : value >> 1;
            } else {
                // Bits pushed above the width stay in value but are not tested again, as only top
                // is looked at; the mask below removes them. With polynomial 0x07 and width 8,
                // byte 1 reaches 0x80 after seven shifts, then 0x107, and is stored as 0x07.
                value = (value & top) ? (value << 1) ^ crc.poly : value << 1;
            }
        }
        table[byte] = value & Mask(crc);
    }
    return table;
}

// For the reflected CRCs, what the register does over four bytes at once: table k is table 0
// followed by k zero bytes. Every received frame is checked, so four table loads stand in for
// four steps that each wait on the one before.
constexpr std::array<std::array<std::uint32_t, 256>, 4> SlicedTables(const Crc& crc) {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    tables[0] = CrcTable(crc);
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t byte = 0; byte < 256; ++byte) {
            const std::uint32_t before = tables[k - 1][byte];
            // One ordinary byte step with a zero input byte, applied to the entry of the table
            // before; tables must therefore be filled in rising k.
            tables[k][byte] = (before >> 8) ^ tables[0][before & 0xFFU];
        }
    }
    return tables;
}

// The parameters are a template argument, so each CRC gets its own constant tables and only the
// branch for its direction is compiled. Empty input gives init ^ xorOut, for example 0xFFFF for
// CRC-16/MODBUS and 0 for CRC-32.
template <Crc kCrc>
std::uint32_t RunCrc(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = kCrc.init;
    if constexpr (kCrc.reflected) {
        static constexpr std::array<std::array<std::uint32_t, 256>, 4> kTables = SlicedTables(kCrc);
        // The register is at most 32 bits wide, so four bytes cover all of it.
        for (; bytes.size() >= 4; bytes = bytes.subspan(4)) {
            // The word is put together by shifts, so the result doesn't depend on the host's byte
            // order. With a register narrower than 32 bits, the later bytes meet zeros and enter
            // unchanged.
            const std::uint32_t x =
                value ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                         std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
            // The earliest byte sits in the low bits and has three more bytes after it, hence
            // table 3; the last has none after it and uses table 0.
            value = kTables[3][x & 0xFFU] ^ kTables[2][(x >> 8) & 0xFFU] ^
                    kTables[1][(x >> 16) & 0xFFU] ^ kTables[0][x >> 24];
        }
        // The zero to three bytes that did not fill a group of four go one at a time.
        for (const std::uint8_t byte : bytes) {
            value = (value >> 8) ^ kTables[0][(value ^ byte) & 0xFFU];
        }
    } else {
        static constexpr std::array<std::uint32_t, 256> kTable = CrcTable(kCrc);
        for (const std::uint8_t byte : bytes) {
            // At width 8 the shift count is 0 and the mask drops all of value << 8, so the step is
            // just a lookup of value ^ byte.
            value =
                ((value << 8) ^ kTable[((value >> (kCrc.width - 8)) ^ byte) & 0xFFU]) & Mask(kCrc);
        }
    }
    return (value ^ kCrc.xorOut) & Mask(kCrc);
}

// Wraps modulo 256, which both SUM8 and LRC rely on.
std::uint8_t Sum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes) sum = static_cast<std::uint8_t>(sum + byte);
    return sum;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Upper(x) == Upper(y); });
}

}  // namespace

std::span<const ChecksumInfo> ChecksumCatalogue() { return kCatalogue; }

const ChecksumInfo& InfoOf(ChecksumKind kind) { return kCatalogue[static_cast<std::size_t>(kind)]; }

std::optional<ChecksumKind> FindChecksum(std::string_view name) {
    for (const ChecksumInfo& info : kCatalogue) {
        if (SameName(info.name, name)) return info.kind;
    }
    return std::nullopt;
}

// The reflected CRCs must be given their polynomial bit-reversed: 0x8408 is 0x1021 reversed, and
// 0xA001 is 0x8005 reversed. CRC-16/MODBUS and CRC-16/ARC differ only in the start value.
std::uint32_t ComputeChecksum(ChecksumKind kind, std::span<const std::uint8_t> bytes) {
    switch (kind) {
        case ChecksumKind::Crc16Modbus:
            return RunCrc<Crc{16, 0xA001, 0xFFFF, true, 0}>(bytes);
        case ChecksumKind::Crc16Ibm3740:
            return RunCrc<Crc{16, 0x1021, 0xFFFF, false, 0}>(bytes);
        case ChecksumKind::Crc16Xmodem:
            return RunCrc<Crc{16, 0x1021, 0, false, 0}>(bytes);
        case ChecksumKind::Crc16Kermit:
            return RunCrc<Crc{16, 0x8408, 0, true, 0}>(bytes);
        case ChecksumKind::Crc16Arc:
            return RunCrc<Crc{16, 0xA001, 0, true, 0}>(bytes);
        case ChecksumKind::Crc8Smbus:
            return RunCrc<Crc{8, 0x07, 0, false, 0}>(bytes);
        case ChecksumKind::Crc8Maxim:
            return RunCrc<Crc{8, 0x8C, 0, true, 0}>(bytes);
        case ChecksumKind::Crc32:
            return RunCrc<Crc{32, 0xEDB88320, 0xFFFFFFFF, true, 0xFFFFFFFF}>(bytes);
        case ChecksumKind::Sum8:
            return Sum(bytes);
        case ChecksumKind::Xor8: {
            std::uint8_t value = 0;
            for (const std::uint8_t byte : bytes) value ^= byte;
            return value;
        }
        case ChecksumKind::Lrc:
            // The two's complement of the sum: adding the LRC to the bytes it covers gives 0
            // modulo 256.
            return static_cast<std::uint8_t>(-Sum(bytes));
    }
    return 0;
}

ChecksumOption DefaultOption(ChecksumKind kind) {
    return {.kind = kind, .order = InfoOf(kind).defaultOrder, .skip = 0};
}

std::vector<std::uint8_t> ChecksumBytes(const ChecksumOption& option,
                                        std::span<const std::uint8_t> bytes) {
    const std::uint32_t value =
        ComputeChecksum(option.kind, bytes.subspan(std::min(option.skip, bytes.size())));
    const std::size_t width = InfoOf(option.kind).width;
    std::vector<std::uint8_t> out(width);
    for (std::size_t i = 0; i < width; ++i) {
        // For 0x4B37, LowFirst shifts by 0 then 8 and gives 37 4B; HighFirst shifts by 8 then 0
        // and gives 4B 37.
        const std::size_t shift = 8 * (option.order == ByteOrder::LowFirst ? i : width - 1 - i);
        out[i] = static_cast<std::uint8_t>(value >> shift);
    }
    return out;
}

void AppendChecksum(const ChecksumOption& option, std::vector<std::uint8_t>& bytes) {
    // The result is held in its own vector before bytes grows, since the insert may move the
    // storage that was just read.
    const std::vector<std::uint8_t> sum = ChecksumBytes(option, bytes);
    bytes.insert(bytes.end(), sum.begin(), sum.end());
}

bool FrameChecks(const ChecksumOption& option, std::span<const std::uint8_t> frame) {
    const std::size_t width = InfoOf(option.kind).width;
    // Also keeps the subtraction below from wrapping. A frame of exactly skip + width bytes goes
    // on, and its checksum is taken over no bytes.
    if (frame.size() < option.skip + width) return false;
    const std::span<const std::uint8_t> body = frame.first(frame.size() - width);
    const std::vector<std::uint8_t> expected = ChecksumBytes(option, body);
    return std::equal(expected.begin(), expected.end(), frame.last(width).begin());
}

std::string OptionText(const ChecksumOption& option) {
    const ChecksumInfo& info = InfoOf(option.kind);
    std::string text(info.name);
    if (option.order != info.defaultOrder)
        text += option.order == ByteOrder::HighFirst ? ":be" : ":le";
    if (option.skip != 0) {
        text += '@';
        text += std::to_string(option.skip);
    }
    return text;
}

Parsed<ChecksumOption> ParseChecksumOption(std::string_view text) {
    std::string_view name = text;
    std::optional<ByteOrder> order;
    std::size_t skip = 0;
    // The @ part is cut off first, so the order must come before the skip: "crc-32:be@4" parses,
    // while "crc-32@4:be" fails because "4:be" is not a number.
    if (const std::size_t at = name.find('@'); at != std::string_view::npos) {
        const std::string_view count = name.substr(at + 1);
        const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), skip);
        // from_chars stops at the first character that is not a digit, so the end test is what
        // rejects "2x"; a count too large for the type comes back as an error.
        if (count.empty() || error != std::errc() || end != count.data() + count.size() ||
            skip > kMaxFrameLength) {
            return Parsed<ChecksumOption>::Bad(
                "the bytes to leave out after @ are a count from 0 to " +
                std::to_string(kMaxFrameLength) + ", not " + Quoted(count));
        }
        name = name.substr(0, at);
    }
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
        const std::string_view word = name.substr(colon + 1);
        if (SameName(word, "be")) {
            order = ByteOrder::HighFirst;
        } else if (SameName(word, "le")) {
            order = ByteOrder::LowFirst;
        } else {
            return Parsed<ChecksumOption>::Bad("the byte order after : is be or le, not " +
                                               Quoted(word));
        }
        name = name.substr(0, colon);
    }
    const std::optional<ChecksumKind> kind = FindChecksum(name);
    if (!kind) {
        std::string names;
        for (const ChecksumInfo& info : kCatalogue) {
            names += names.empty() ? "" : ", ";
            names += info.name;
        }
        return Parsed<ChecksumOption>::Bad("unknown checksum " + Quoted(name) + " (one of " +
                                           names + ")");
    }
    // Starts from the checksum's own order, so that a text without :be or :le gets it and a
    // written one replaces it.
    ChecksumOption option = DefaultOption(*kind);
    if (order) option.order = *order;
    option.skip = skip;
    return Parsed<ChecksumOption>::Good(option);
}

}  // namespace protocol
