/*
 * Maps the program's remembered values to and from one section of an INI file. Key names and texts
 * are UTF-8 in memory and GBK in the file, so both pass through a conversion in each direction.
 * Loading may fall back to a second file, but saving goes to SettingsFilePath() only. The port's
 * index is translated separately by StoredPortOf and ShownPortOf.
 */
#include "settings/settings_store.h"

#include "hex/gbk.h"
#include "serial/com_names.h"
#include "serial/config_folder.h"
#include "settings/ini_file.h"

namespace settings {
namespace {

constexpr char kFileName[] = "TZ.INI";
constexpr char kSection[] = "tz483cn_uart";

struct ChoiceKey {
    const char* name;
    std::int32_t defaultIndex;
};

// Defaults: the first port, 14400 baud, 8 data bits, 1 stop bit, no parity.
const std::array<ChoiceKey, 5> kChoiceKeys{{
    {"串口", 0},
    {"波特率", 7},
    {"数据位", 3},
    {"停止位", 0},
    {"校验位", 0},
}};
// Walked by index together with slotTexts, as kIntervalKeys is with intervals and kChoiceKeys with
// choices, so each table must stay as long as its array in StoredSettings.
const std::array<const char*, 4> kSlotTextKeys{"数据1", "数据2", "数据3", "数据4"};
const std::array<const char*, 4> kIntervalKeys{"时间1", "时间2", "时间3", "时间4"};

// A stored port k from 0 up to this shows "COM" k+1.
constexpr std::int32_t kHighestStoredPort = 28;

std::string Gbk(const char* utf8) { return hex::Utf8ToGbk(utf8); }

}  // namespace

std::filesystem::path SettingsFilePath() { return serial::ConfigFolder() / kFileName; }

std::filesystem::path SettingsFileToLoad() {
    std::filesystem::path file = SettingsFilePath();
    std::error_code error;
    // Links are not followed, so a link whose target is gone still counts as present, and so does
    // a file whose state cannot be read. Only a name that is truly absent leads to the fallback.
    const auto type = std::filesystem::symlink_status(file, error).type();
    if (type != std::filesystem::file_type::not_found) return file;
    const std::optional<std::filesystem::path> windows = WindowsDirectorySettingsFile();
    if (!windows || !std::filesystem::is_regular_file(*windows, error)) return file;
    return *windows;
}

// "COM3(used)" loses its suffix, parses as 3 and is stored as 2.
std::int32_t StoredPortOf(std::string_view shown) {
    constexpr std::string_view kUsedSuffix = "(used)";
    if (shown.ends_with(kUsedSuffix)) shown.remove_suffix(kUsedSuffix.size());
    const std::optional<unsigned> n = serial::ParseComName(shown);
    if (!n || *n > static_cast<unsigned>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(*n - 1);
}

std::optional<std::string> ShownPortOf(std::int32_t stored) {
    // -1 is kept apart from other values out of range: it leaves the box alone, while 29 blanks
    // it. 28 gives "COM29".
    if (stored == -1) return std::nullopt;
    if (stored < 0 || stored > kHighestStoredPort) return std::string();
    return "COM" + std::to_string(stored + 1);
}

StoredSettings LoadSettings() {
    const IniFile file(SettingsFileToLoad(), kFileName);
    StoredSettings values;
    for (std::size_t i = 0; i < kChoiceKeys.size(); ++i) {
        values.choices[i] =
            file.ReadInteger(kSection, Gbk(kChoiceKeys[i].name), kChoiceKeys[i].defaultIndex);
    }
    for (std::size_t i = 0; i < kSlotTextKeys.size(); ++i) {
        values.slotTexts[i] = hex::GbkToUtf8(file.ReadString(kSection, Gbk(kSlotTextKeys[i]), ""));
    }
    for (std::size_t i = 0; i < kIntervalKeys.size(); ++i) {
        values.intervals[i] = hex::GbkToUtf8(file.ReadString(kSection, Gbk(kIntervalKeys[i]), "0"));
    }
    return values;
}

void SaveSettings(const StoredSettings& values) {
    IniFile file(SettingsFilePath(), kFileName);
    for (std::size_t i = 0; i < kChoiceKeys.size(); ++i) {
        file.WriteInteger(kSection, Gbk(kChoiceKeys[i].name), values.choices[i]);
    }
    for (std::size_t i = 0; i < kSlotTextKeys.size(); ++i) {
        file.WriteString(kSection, Gbk(kSlotTextKeys[i]), hex::Utf8ToGbk(values.slotTexts[i]));
    }
    for (std::size_t i = 0; i < kIntervalKeys.size(); ++i) {
        file.WriteString(kSection, Gbk(kIntervalKeys[i]), hex::Utf8ToGbk(values.intervals[i]));
    }
    file.UpdateFile();
}

}  // namespace settings
