/*
 * Finds the device behind a COM number from two sources: links named after COM numbers in the
 * ports folder, and serial devices listed under /sys/class/tty. A scan reads the links first, then
 * gives the numbers they leave free to the devices they do not lead to. Nothing is remembered
 * between calls, so a changed link or a newly plugged adapter counts at the next one. An error
 * while listing a folder ends the list early without a report.
 */
#include "serial/com_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>
#include <tuple>

#include "serial/config_folder.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Orders ttyS, ttyUSB, ttyACM, then the other names by prefix; numbers compare by value.
auto ScanOrderKey(const std::string& device) {
    const std::string name = fs::path(device).filename().string();
    std::size_t digitsAt = name.size();
    while (digitsAt > 0 && IsDigit(name[digitsAt - 1])) --digitsAt;
    std::string prefix = name.substr(0, digitsAt);
    std::string digits = name.substr(digitsAt);
    // Leading zeros would spoil the comparison by length. With nothing but zeros, npos is capped
    // to the size and digits becomes empty, which sorts before 1.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    int group = 3;
    if (prefix == "ttyS") group = 0;
    if (prefix == "ttyUSB") group = 1;
    if (prefix == "ttyACM") group = 2;
    // Length before text orders digits by value without converting them, so no number is too long:
    // "2" comes before "10". The full path comes last to keep equal names in different folders
    // apart.
    return std::make_tuple(group, prefix, digits.size(), digits, device);
}

// A file that cannot be opened gives an empty line, so a device without a type entry is not taken
// for type 0.
std::string ReadFirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A path that does not resolve, such as that of an unplugged adapter, stays as given.
std::string Canonical(const std::string& path) {
    std::error_code error;
    fs::path resolved = fs::canonical(path, error);
    return error ? path : resolved.string();
}

// Follows one link only; the target may be a link itself and need not exist.
std::optional<std::string> ReadLinkTarget(const fs::path& link) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(link, error))) return std::nullopt;
    fs::path target = fs::read_symlink(link, error);
    if (error) return std::nullopt;
    // A relative target counts from the link's folder, not from the working directory.
    if (target.is_relative()) target = link.parent_path() / target;
    return target.lexically_normal().string();
}

}  // namespace

fs::path PortDirectory() { return ConfigFolder() / "ports"; }

std::map<unsigned, std::string> ReadPortLinks() {
    std::map<unsigned, std::string> links;
    std::error_code error;
    for (fs::directory_iterator it(PortDirectory(), error), end; !error && it != end;
         it.increment(error)) {
        const std::optional<unsigned> n = ParseComName(it->path().filename().string());
        if (!n) continue;
        if (std::optional<std::string> target = ReadLinkTarget(it->path())) links[*n] = *target;
    }
    return links;
}

std::vector<std::string> ScanPortDevices() {
    const fs::path ttyClass = "/sys/class/tty";
    std::vector<std::string> devices;
    std::error_code error;
    for (fs::directory_iterator it(ttyClass, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        // Terminals without hardware behind them, such as virtual consoles, have no device entry.
        if (!fs::exists(it->path() / "device", ignored)) continue;
        // Unused 8250 slots are listed too; their type 0 tells that no UART is behind them.
        if (ReadFirstLine(it->path() / "type") == "0") continue;
        const std::string device = "/dev/" + name;
        if (IsCharacterDevice(device)) devices.push_back(device);
    }
    return devices;
}

// Paths are compared as text, so both arguments must be canonical already. With COM2 linked to
// /dev/ttyUSB0 and ttyS0, ttyUSB0 and ttyUSB1 present, ttyS0 gets 1 and ttyUSB1 gets 3.
std::map<unsigned, std::string> NumberScannedPorts(const std::map<unsigned, std::string>& links,
                                                   std::vector<std::string> devices) {
    std::sort(devices.begin(), devices.end(), [](const std::string& a, const std::string& b) {
        return ScanOrderKey(a) < ScanOrderKey(b);
    });
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());

    std::set<std::string> linked;
    for (const auto& [n, target] : links) linked.insert(target);

    std::map<unsigned, std::string> numbered;
    unsigned next = 1;
    for (const std::string& device : devices) {
        if (linked.contains(device)) continue;
        while (links.contains(next)) ++next;
        numbered[next++] = device;
    }
    return numbered;
}

std::optional<std::string> ComNameSpace::DeviceOf(unsigned n) const {
    if (auto link = links.find(n); link != links.end()) return link->second;
    if (auto device = scanned.find(n); device != scanned.end()) return device->second;
    return std::nullopt;
}

ComNameSpace ScanComNameSpace() {
    ComNameSpace names;
    names.links = ReadPortLinks();
    // The resolved copy serves only to recognise linked devices; names.links keeps each target as
    // its link gives it.
    std::map<unsigned, std::string> resolvedLinks = names.links;
    for (auto& [number, target] : resolvedLinks) target = Canonical(target);
    std::vector<std::string> devices = ScanPortDevices();
    for (std::string& device : devices) device = Canonical(device);
    names.scanned = NumberScannedPorts(resolvedLinks, std::move(devices));
    return names;
}

std::optional<std::string> ResolvePortName(std::string_view name) {
    // C paths end at the first zero; a name holding one would open some other device.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.starts_with('/')) return std::string(name);
    const std::optional<unsigned> n = ParseComName(name);
    if (!n) return std::nullopt;

    // The link is tried first, which spares the scan when there is one.
    if (std::optional<std::string> target = ReadLinkTarget(PortDirectory() / name)) return target;
    return ScanComNameSpace().DeviceOf(*n);
}

}  // namespace serial
