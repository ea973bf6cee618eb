#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/parsed.h"

namespace protocol {

// The checksums a slot can append and a received frame can be checked with, each known by its
// catalogue name because the same short name ("CRC-16") means different algorithms elsewhere.
enum class ChecksumKind {
    Crc16Modbus,
    Crc16Ibm3740,
    Crc16Xmodem,
    Crc16Kermit,
    Crc16Arc,
    Crc8Smbus,
    Crc8Maxim,
    Crc32,
    Sum8,
    Xor8,
    Lrc,
};

// Which byte of a checksum wider than one byte goes out first.
enum class ByteOrder { LowFirst, HighFirst };

struct ChecksumInfo {
    ChecksumKind kind;
    std::string_view name;   // the catalogue name, e.g. "CRC-16/MODBUS"
    std::size_t width;       // bytes
    std::uint32_t check;     // the value over the ASCII text "123456789"
    ByteOrder defaultOrder;  // low byte first for the reflected CRCs
};

// Every checksum, in the order menus show them.
std::span<const ChecksumInfo> ChecksumCatalogue();
const ChecksumInfo& InfoOf(ChecksumKind kind);
// By catalogue name, in any case.
std::optional<ChecksumKind> FindChecksum(std::string_view name);

std::uint32_t ComputeChecksum(ChecksumKind kind, std::span<const std::uint8_t> bytes);

// A checksum as a slot appends it or a frame is checked with it: over the bytes after the
// first `skip`, in `order`.
struct ChecksumOption {
    ChecksumKind kind = ChecksumKind::Crc16Modbus;
    ByteOrder order = ByteOrder::LowFirst;
    std::size_t skip = 0;
    bool operator==(const ChecksumOption&) const = default;
};

// The option with the checksum's own byte order.
ChecksumOption DefaultOption(ChecksumKind kind);

// The checksum's bytes over `bytes` (with the first `skip` left out; none past the end).
std::vector<std::uint8_t> ChecksumBytes(const ChecksumOption& option,
                                        std::span<const std::uint8_t> bytes);
// Appends the checksum of what `bytes` holds.
void AppendChecksum(const ChecksumOption& option, std::vector<std::uint8_t>& bytes);
// Whether a frame ends with the checksum of what comes before; a frame without room for its
// checksum after the skipped bytes fails.
bool FrameChecks(const ChecksumOption& option, std::span<const std::uint8_t> frame);

// The text form NAME[:be|:le][@K], e.g. "CRC-16/MODBUS", "crc-32:be", "SUM8@2"; the byte order
// is written only where it is not the checksum's own, the skip only when there is one.
std::string OptionText(const ChecksumOption& option);
Parsed<ChecksumOption> ParseChecksumOption(std::string_view text);

}  // namespace protocol
