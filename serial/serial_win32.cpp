// The parts of the serial layer around the driver, for Windows: the per-user folder and the
// port list's look at the system.
#include <windows.h>

#include <cstdlib>

#include "serial/config_folder.h"
#include "serial/port_scan.h"

namespace serial {

// %APPDATA%\comdebug: the user's roaming application data, which the user can write (the
// Windows directory, where TZ.INI used to be, is not writable for a normal user).
std::filesystem::path ConfigFolder() {
    std::filesystem::path base;
    if (const wchar_t* appData = _wgetenv(L"APPDATA"); appData && *appData) base = appData;
    if (!base.is_absolute()) {
        wchar_t profile[MAX_PATH + 1] = {};
        if (GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH + 1) > 0) {
            base = std::filesystem::path(profile) / L"AppData" / L"Roaming";
        }
    }
    return base / L"comdebug";
}

// Windows has its own COM name space: each number names the system's device of that name.
PortScan PortScan::Take() { return PortScan(); }

std::optional<NamedLine> PortScan::Line(unsigned n) const {
    const std::string name = "COM" + std::to_string(n);
    return NamedLine{name, TerminalLine{name, static_cast<dev_t>(n)}};
}

}  // namespace serial
