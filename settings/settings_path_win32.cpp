#include <windows.h>

#include "settings/settings_store.h"

namespace settings {

// TZ.INI named without a folder went to the Windows directory, which a normal user can no
// longer write.
std::optional<std::filesystem::path> EarlierSettingsFile() {
    wchar_t directory[MAX_PATH + 1];
    const UINT length = GetWindowsDirectoryW(directory, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    return std::filesystem::path(directory) / L"TZ.INI";
}

}  // namespace settings
