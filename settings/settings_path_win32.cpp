#include <windows.h>

#include "settings/settings_store.h"

namespace settings {

// The profile calls put an INI file named without a folder in the Windows directory.
std::optional<std::filesystem::path> WindowsDirectorySettingsFile() {
    wchar_t directory[MAX_PATH + 1];
    const UINT length = GetWindowsDirectoryW(directory, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    return std::filesystem::path(directory) / L"TZ.INI";
}

}  // namespace settings
