// ParseHexText and the GBK conversions on arbitrary bytes.
#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hex/gbk.h"
#include "hex/hex_codec.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool IsValidUtf8(const std::string& text) {
    static const iconv_t check = iconv_open("UTF-32LE", "UTF-8");
    iconv(check, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    while (inLeft > 0) {
        char chunk[256];
        char* out = chunk;
        std::size_t outLeft = sizeof chunk;
        if (iconv(check, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) &&
            errno != E2BIG)
            return false;
    }
    return true;
}

void CheckParse(std::string_view text) {
    // Exactly the 50 bytes a caller must supply, on the heap, so that AddressSanitizer sees
    // any store past them; the filler shows that bytes past the count stay untouched.
    constexpr std::uint8_t kFiller = 0xEE;
    const auto dest = std::make_unique<std::uint8_t[]>(hex::kMaxParsedBytes);
    std::fill_n(dest.get(), hex::kMaxParsedBytes, kFiller);
    const std::uint8_t count = hex::ParseHexText(text, {dest.get(), hex::kMaxParsedBytes});
    const std::size_t positions = std::min(text.size(), hex::kMaxHexTextBytes);
    FUZZ_CHECK(count <= (positions + 1) / 2);
    for (std::size_t i = count; i < hex::kMaxParsedBytes; ++i) FUZZ_CHECK(dest[i] == kFiller);
}

void CheckGbk(std::string_view bytes) {
    const std::string utf8 = hex::GbkToUtf8(bytes);
    FUZZ_CHECK(IsValidUtf8(utf8));

    const std::string gbk = hex::Utf8ToGbk(bytes);
    FUZZ_CHECK(hex::GbkLength(bytes) == gbk.size());
    FUZZ_CHECK(gbk.size() <= bytes.size());
    const std::string gbkUtf8 = hex::GbkToUtf8(gbk);
    FUZZ_CHECK(hex::Utf8ToGbk(gbkUtf8) == gbk);

    const std::size_t maxBytes = bytes.empty() ? 0 : static_cast<std::uint8_t>(bytes[0]);
    const std::string cut = hex::CutGbk(bytes, maxBytes);
    FUZZ_CHECK(bytes.starts_with(cut));
    FUZZ_CHECK(cut.size() <= maxBytes);
    FUZZ_CHECK(cut.size() == bytes.size() || cut.size() + 1 >= maxBytes);

    // Cut at a character boundary, text converts to a prefix of what the whole converts to.
    const std::string gbkCut = hex::CutGbk(gbk, maxBytes);
    FUZZ_CHECK(gbk.starts_with(gbkCut));
    FUZZ_CHECK(gbkUtf8.starts_with(hex::GbkToUtf8(gbkCut)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckParse(bytes);
    CheckGbk(bytes);
    return 0;
}
