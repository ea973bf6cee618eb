#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace protocol {

// The text in single quotes for an error line: printable ASCII as it stands, every other byte
// as \xHH, so that the line stays one line whatever was given.
std::string Quoted(std::string_view text);

// A value read from text, or what is wrong with the text.
template <class T>
struct Parsed {
    std::optional<T> value;
    std::string error;  // set exactly when value is empty

    static Parsed Good(T v) { return {.value = std::move(v), .error = {}}; }
    static Parsed Bad(std::string why) { return {.value = std::nullopt, .error = std::move(why)}; }
};

}  // namespace protocol
