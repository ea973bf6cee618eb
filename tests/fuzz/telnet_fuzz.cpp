// What a telnet peer sends: any bytes, split anywhere.
#include <cstdint>
#include <vector>

#include "serial/telnet_codec.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);

    serial::TelnetCodec whole;
    whole.RequestBaudRate(115200);
    std::vector<std::uint8_t> wholeData = input;
    wholeData.resize(whole.Receive(wholeData));
    FUZZ_CHECK(whole.Output().size() <= serial::TelnetCodec::kMaxOutput);

    // Byte by byte, the same data comes out.
    serial::TelnetCodec pieces;
    pieces.RequestBaudRate(115200);
    std::vector<std::uint8_t> piecesData;
    for (std::uint8_t byte : input) {
        if (pieces.Receive(std::span(&byte, 1)) == 1) piecesData.push_back(byte);
    }
    FUZZ_CHECK(piecesData == wholeData);
    FUZZ_CHECK(pieces.Output() == whole.Output());

    // Data encoded for the wire reads back unchanged, whatever came before it.
    std::vector<std::uint8_t> wire;
    serial::TelnetCodec::EncodeData(input, wire);
    serial::TelnetCodec reader;
    wire.resize(reader.Receive(wire));
    FUZZ_CHECK(wire == input);
    return 0;
}
