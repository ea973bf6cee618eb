#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

// TZ.INI in the program's folder of per-user files (serial::ConfigFolder).
std::filesystem::path SettingsFilePath();

// On Windows TZ.INI in the Windows directory, where the profile calls put a file named without
// a folder; nothing on Linux.
std::optional<std::filesystem::path> WindowsDirectorySettingsFile();

// The file LoadSettings reads: SettingsFilePath(), or while that does not exist the TZ.INI in
// the Windows directory, so that its settings are read once and saved to SettingsFilePath().
std::filesystem::path SettingsFileToLoad();

// The thirteen values that survive a restart, in the order the file keeps them; texts in UTF-8.
struct StoredSettings {
    // Port, baud rate, data bits, stop bits, parity, each an item index (-1: none). The port
    // is kept as the number of its COM name less one (see StoredPortOf).
    std::array<std::int32_t, 5> choices{};
    // The four slots' hex texts and their four interval texts, kept as they stand.
    std::array<std::string, 4> slotTexts;
    std::array<std::string, 4> intervals;
};

inline constexpr std::size_t kPortChoice = 0;
inline constexpr std::size_t kBaudRateChoice = 1;

// The stored values, or each key's default where the file has none it can read.
StoredSettings LoadSettings();

// Writes all thirteen values; the file is replaced whole, or left as it was and the error
// "Unable to write to TZ.INI" raised.
void SaveSettings(const StoredSettings& values);

// The port shown, chosen or typed, with or without "(used)", kept as its COM number less one,
// so that the next start shows the same port whatever list it then finds; -1 when the text
// is no COM name.
std::int32_t StoredPortOf(std::string_view shown);

// What the port box shows for a stored port: "COM" k+1 for k from 0 to 28, the empty text for
// any other value, nothing (the box keeps its text) for -1.
std::optional<std::string> ShownPortOf(std::int32_t stored);

}  // namespace settings
