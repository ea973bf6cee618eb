// The GBK rules that do not need a converter; the conversions live in gbk_iconv.cpp and
// gbk_win32.cpp.
#include "hex/gbk.h"

namespace hex {

std::size_t GbkCharLength(std::string_view gbk) {
    if (gbk.empty()) return 0;
    const auto lead = static_cast<unsigned char>(gbk[0]);
    if (lead < 0x81 || lead == 0xFF || gbk.size() < 2) return 1;
    const auto trail = static_cast<unsigned char>(gbk[1]);
    return trail >= 0x40 && trail != 0x7F && trail != 0xFF ? 2 : 1;
}

std::string CutGbk(std::string_view gbk, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < gbk.size()) {
        const std::size_t next = end + GbkCharLength(gbk.substr(end));
        if (next > maxBytes) break;
        end = next;
    }
    return std::string(gbk.substr(0, end));
}

std::size_t GbkLength(std::string_view utf8) { return Utf8ToGbk(utf8).size(); }

}  // namespace hex
