#include "settings/settings_store.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "hex/gbk.h"
#include "serial/com_names.h"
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

constexpr std::size_t kPortKey = 0;
constexpr std::size_t kBaudRateKey = 1;
// A stored port k from 0 up to this shows "COM" k+1.
constexpr std::int32_t kHighestStoredPort = 28;

// The port is stored as the number of the COM name shown, less one, so that the next start
// shows the same port whatever list it then finds; -1 when no COM name is shown.
std::int32_t StoredPortOf(const QString& shown) {
    std::string name = shown.toStdString();
    constexpr std::string_view kUsedSuffix = "(used)";
    if (name.ends_with(kUsedSuffix)) name.resize(name.size() - kUsedSuffix.size());
    const std::optional<unsigned> n = serial::ParseComName(name);
    if (!n || *n > static_cast<unsigned>(INT32_MAX)) return -1;
    return static_cast<std::int32_t>(*n - 1);
}

void ShowStoredPort(widgets::ComboBox& box, std::int32_t stored) {
    if (stored == -1) return;
    box.setItemIndex(-1);
    const bool namesAPort = stored >= 0 && stored <= kHighestStoredPort;
    box.setText(namesAPort ? QStringLiteral("COM%1").arg(stored + 1) : QString());
}

// What the box shows is what counts: a typed rate equal to a list item is that item.
std::int32_t StoredChoiceOf(std::size_t key, const widgets::ComboBox& box) {
    if (key == kPortKey) return StoredPortOf(box.text());
    if (key == kBaudRateKey) return box.findText(box.text());
    return box.itemIndex();
}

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
        const std::int32_t stored =
            file.ReadInteger(kSection, Gbk(kChoiceKeys[i].name), kChoiceKeys[i].defaultIndex);
        if (i == kPortKey) {
            ShowStoredPort(*controls.choices[i], stored);
        } else {
            controls.choices[i]->setItemIndex(stored);
        }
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
        file.WriteInteger(kSection, Gbk(kChoiceKeys[i].name),
                          StoredChoiceOf(i, *controls.choices[i]));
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
