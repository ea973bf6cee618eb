// The line-settings rules that every platform shares.
#include "serial/line_settings.h"

#include <charconv>

namespace serial {

bool ValidLineSettings(std::int32_t baudRate, std::uint8_t byteSize) {
    return baudRate > 0 && byteSize >= 5 && byteSize <= 8;
}

std::string DescribeLineFraming(const LineFraming& framing) {
    return std::to_string(framing.rate) + " " + std::to_string(framing.dataBits) + framing.parity +
           framing.stopBits + ", RTS/CTS " + (framing.rtsCts ? "on" : "off");
}

// Consumes the text from the front: "115200 8N1, RTS/CTS off" gives the rate 115200, then 8 and N
// by position, then the stop bits "1", and what is left must equal one of the two endings.
std::optional<LineFraming> ParseLineFraming(std::string_view description) {
    LineFraming framing;
    const char* const end = description.data() + description.size();
    const auto [afterRate, error] = std::from_chars(description.data(), end, framing.rate);
    // A rate that does not fit 32 bits fails here too, as from_chars reports it out of range.
    if (error != std::errc() || afterRate == description.data()) return std::nullopt;
    std::string_view rest(afterRate, static_cast<std::size_t>(end - afterRate));
    constexpr std::string_view kParities = "NEOMS";
    // The length is tested first, so the indexing stays inside the text.
    if (rest.size() < 4 || rest[0] != ' ' || rest[1] < '5' || rest[1] > '8' ||
        kParities.find(rest[2]) == std::string_view::npos) {
        return std::nullopt;
    }
    framing.dataBits = rest[1] - '0';
    framing.parity = rest[2];
    rest.remove_prefix(3);
    // The order matters: "1" also starts "1.5" and would leave ".5" in front of the ending, which
    // then matches neither form.
    for (const char* stop : {"1.5", "1", "2"}) {
        if (rest.starts_with(stop)) {
            framing.stopBits = stop;
            rest.remove_prefix(framing.stopBits.size());
            break;
        }
    }
    if (rest == ", RTS/CTS on") {
        framing.rtsCts = true;
    } else if (rest != ", RTS/CTS off") {
        return std::nullopt;
    }
    return framing;
}

}  // namespace serial
