#include "settings/settings_store.h"

#include <cstdlib>
#include <string>

#include "hex/gbk.h"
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
const std::array<const char*, 4> kSlotTextKeys{"数据1", "数据2", "数据3", "数据4"};
const std::array<const char*, 4> kIntervalKeys{"时间1", "时间2", "时间3", "时间4"};

std::string Gbk(const char* utf8) { return hex::Utf8ToGbk(utf8); }

QString FromGbk(const std::string& gbk) { return QString::fromStdString(hex::GbkToUtf8(gbk)); }

std::string ToGbk(const QString& text) { return hex::Utf8ToGbk(text.toStdString()); }

}  // namespace

std::filesystem::path SettingsFilePath() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (configHome && configHome[0] == '/') {
        base = configHome;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "/") / ".config";
    }
    return base / "comdebug" / kFileName;
}

void LoadSettings(const SettingsControls& controls) {
    const IniFile file(SettingsFilePath(), kFileName);
    for (std::size_t i = 0; i < kChoiceKeys.size(); ++i) {
        controls.choices[i]->setItemIndex(
            file.ReadInteger(kSection, Gbk(kChoiceKeys[i].name), kChoiceKeys[i].defaultIndex));
    }
    for (std::size_t i = 0; i < kSlotTextKeys.size(); ++i) {
        controls.slotTexts[i]->setText(
            FromGbk(file.ReadString(kSection, Gbk(kSlotTextKeys[i]), "")));
    }
    for (std::size_t i = 0; i < kIntervalKeys.size(); ++i) {
        controls.intervals[i]->setText(
            FromGbk(file.ReadString(kSection, Gbk(kIntervalKeys[i]), "0")));
    }
}

void SaveSettings(const SettingsControls& controls) {
    IniFile file(SettingsFilePath(), kFileName);
    for (std::size_t i = 0; i < kChoiceKeys.size(); ++i) {
        file.WriteInteger(kSection, Gbk(kChoiceKeys[i].name), controls.choices[i]->itemIndex());
    }
    for (std::size_t i = 0; i < kSlotTextKeys.size(); ++i) {
        file.WriteString(kSection, Gbk(kSlotTextKeys[i]), ToGbk(controls.slotTexts[i]->text()));
    }
    for (std::size_t i = 0; i < kIntervalKeys.size(); ++i) {
        file.WriteString(kSection, Gbk(kIntervalKeys[i]), ToGbk(controls.intervals[i]->text()));
    }
    file.UpdateFile();
}

}  // namespace settings
