#pragma once

// The network address last opened, kept in comdebug's own file beside TZ.INI (network.conf,
// UTF-8 lines "key = value"), since TZ.INI keeps a port only as a COM number.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

std::filesystem::path NetworkAddressFilePath();

// The address the file keeps, when it is one ParseNetworkName takes; nothing otherwise.
std::optional<std::string> LoadNetworkAddress();

// Keeps name as the address, and every other line of the file as it was; false when the file
// could not be replaced (it then stays as it was).
bool SaveNetworkAddress(std::string_view name);

}  // namespace settings
