/*
 * Keeps one setting in a file of lines, read and replaced whole. Loading takes the first address
 * line whose value parses as a network name and passes over those that do not. Saving puts the new
 * value where the first address line stood, drops further ones and copies the other lines in
 * order.
 */
#include "settings/network_address_file.h"

#include <sstream>
#include <vector>

#include "serial/config_folder.h"
#include "serial/network_address.h"
#include "settings/ini_file_io.h"

namespace settings {
namespace {

constexpr std::string_view kKey = "address";

std::string_view Trimmed(std::string_view text) {
    // "\r" counts as a blank, so lines ending in "\r\n" give clean values.
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of a "address = ..." line.
std::optional<std::string_view> AddressIn(std::string_view line) {
    // The first '=' ends the key, so a value may hold more of them. "# address = x" has the key "#
    // address" and does not match.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line.substr(0, equals)) != kKey) {
        return std::nullopt;
    }
    return Trimmed(line.substr(equals + 1));
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::filesystem::path NetworkAddressFilePath() { return serial::ConfigFolder() / "network.conf"; }

std::optional<std::string> LoadNetworkAddress() {
    const FileContent content = ReadWholeFile(NetworkAddressFilePath());
    if (content.state != FileState::Read) return std::nullopt;
    for (const std::string& line : Lines(content.bytes)) {
        const std::optional<std::string_view> address = AddressIn(line);
        // The view points into line, so it is copied before line goes away.
        if (address && serial::ParseNetworkName(*address).address) return std::string(*address);
    }
    return std::nullopt;
}

bool SaveNetworkAddress(std::string_view name) {
    const std::filesystem::path file = NetworkAddressFilePath();
    const FileContent old = ReadWholeFile(file);
    if (old.state == FileState::Unreadable) return false;
    std::string text;
    bool written = false;
    for (const std::string& line : Lines(old.bytes)) {
        if (AddressIn(line)) {
            if (written) continue;
            text += std::string(kKey) + " = " + std::string(name) + "\n";
            written = true;
        } else {
            text += line + "\n";
        }
    }
    // A missing or empty file has no lines, and this becomes its whole content.
    if (!written) text += std::string(kKey) + " = " + std::string(name) + "\n";
    std::error_code error;
    // The error is not looked at: without the folder no temporary file can be made, and
    // ReplaceWholeFile returns false.
    std::filesystem::create_directories(file.parent_path(), error);
    return ReplaceWholeFile(file, text, old);
}

}  // namespace settings
