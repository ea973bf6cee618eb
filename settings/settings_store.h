#pragma once

#include <array>
#include <filesystem>

#include "widgets/combo_box.h"
#include "widgets/edit_box.h"

namespace settings {

// $XDG_CONFIG_HOME/comdebug/TZ.INI, by default ~/.config/comdebug/TZ.INI.
std::filesystem::path SettingsFilePath();

// The boxes whose values survive a restart, in the order the file keeps them.
struct SettingsControls {
    // Port, baud rate, data bits, stop bits, parity: stored as an item index. The port keeps
    // the number of the COM name shown, less one; the baud rate the index of the item that
    // equals the text shown.
    std::array<widgets::ComboBox*, 5> choices;
    // The four slots' hex texts and their four interval texts, stored as they stand.
    std::array<widgets::EditBox*, 4> slotTexts;
    std::array<widgets::EditBox*, 4> intervals;
};

// Each box takes its stored value, or its default where the file has none it can read.
void LoadSettings(const SettingsControls& controls);

// Writes all thirteen values; the file is replaced whole, or left as it was and the error
// "Unable to write to TZ.INI" raised.
void SaveSettings(const SettingsControls& controls);

}  // namespace settings
