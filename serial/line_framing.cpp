// The line-settings rules that every platform shares.
#include "serial/line_settings.h"

namespace serial {

bool ValidLineSettings(std::int32_t baudRate, std::uint8_t byteSize) {
    return baudRate > 0 && byteSize >= 5 && byteSize <= 8;
}

std::string DescribeLineFraming(const LineFraming& framing) {
    return std::to_string(framing.rate) + " " + std::to_string(framing.dataBits) + framing.parity +
           framing.stopBits + ", RTS/CTS " + (framing.rtsCts ? "on" : "off");
}

}  // namespace serial
