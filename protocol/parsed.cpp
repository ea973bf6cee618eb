/*
 * Quotes text for error lines byte by byte, so a UTF-8 character beyond ASCII becomes several \xHH
 * groups.
 */
#include "protocol/parsed.h"

#include "hex/hex_codec.h"

namespace protocol {

std::string Quoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            quoted += c;
        } else {
            quoted += "\\x";
            hex::AppendHexPair(quoted, static_cast<std::uint8_t>(c));
        }
    }
    return quoted + "'";
}

}  // namespace protocol
