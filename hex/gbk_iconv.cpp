// GBK conversions through glibc's iconv.
#include "hex/gbk.h"

#include <iconv.h>

#include <array>
#include <cerrno>

namespace hex {

namespace {

const auto kNoDescriptor = reinterpret_cast<iconv_t>(-1);

// One descriptor per direction and thread, opened on first use: opening costs far more than a
// conversion, and conversions run on every keystroke and every send.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (cd_ != kNoDescriptor) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

    // Converts from the start of in, appending to out, until in is used up (gives 0) or iconv
    // stops at the unit in now starts with (gives its errno).
    int Convert(std::string_view& in, std::string& out) {
        std::array<char, 256> chunk;
        while (!in.empty()) {
            char* src = const_cast<char*>(in.data());
            std::size_t srcLeft = in.size();
            char* dst = chunk.data();
            std::size_t dstLeft = chunk.size();
            const std::size_t rc = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
            out.append(chunk.data(), chunk.size() - dstLeft);
            in.remove_prefix(in.size() - srcLeft);
            if (error != 0 && error != E2BIG) return error;
        }
        return 0;
    }

    // How many bytes the first character of in takes, or 0 when it does not convert.
    std::size_t FirstCharLength(std::string_view in) {
        Reset();
        std::array<char, 8> one;
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = one.data();
        std::size_t dstLeft = 4;
        iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
        return in.size() - srcLeft;
    }

  private:
    iconv_t cd_;
};

// Converts all of in; each unit iconv refuses is handed to replace, which appends what stands
// for it and says how many bytes it covers (at least one).
template <typename Replace>
std::string ConvertAll(Converter& converter, std::string_view in, Replace replace) {
    std::string out;
    out.reserve(in.size());
    converter.Reset();
    while (converter.Convert(in, out) != 0) {
        in.remove_prefix(replace(in, out));
        converter.Reset();
    }
    return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    thread_local Converter toGbk("GBK", "UTF-8");
    thread_local Converter toUtf32("UTF-32LE", "UTF-8");
    return ConvertAll(toGbk, utf8, [](std::string_view rest, std::string& out) {
        out += '?';
        // A character that is valid UTF-8 but missing from GBK goes whole; otherwise one byte.
        const std::size_t valid = toUtf32.FirstCharLength(rest);
        return valid > 0 ? valid : std::size_t{1};
    });
}

std::string GbkToUtf8(std::string_view gbk) {
    thread_local Converter toUtf8("UTF-8", "GBK");
    return ConvertAll(toUtf8, gbk, [](std::string_view rest, std::string& out) {
        out += "\xEF\xBF\xBD";
        return GbkCharLength(rest);
    });
}

}  // namespace hex
