#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace settings {

// Raised when UpdateFile cannot replace the file; the file then stays as it was.
class IniWriteError : public std::runtime_error {
  public:
    // "Unable to write to <displayName>".
    explicit IniWriteError(const std::string& displayName);
};

// One INI file on disk. Texts are GBK bytes. Reads see the file as it is now together with the
// writes staged so far; the file changes only in UpdateFile.
class IniFile {
  public:
    // Touches no file. displayName names the file in errors; by default its file name.
    explicit IniFile(std::filesystem::path file, std::string displayName = {});

    // The value, or defaultValue when the file, the section or the key is missing or the
    // file cannot be read.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // The value as an integer (see ParseIniInteger), or defaultValue when it does not convert.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t defaultValue) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

    // Replaces the file whole with its current content plus the staged writes: a temporary
    // file in the same folder (created when missing), synced, then renamed over the file. A
    // symbolic link stays: the file it leads to is replaced in its own folder, or created there
    // when the link leads nowhere yet. Temporary files of saves whose process is gone are
    // removed. Throws IniWriteError when any step fails, when a file is there that cannot be
    // read, and when the file gives us no write permission (for root too).
    void UpdateFile();

  private:
    std::string Content() const;

    std::filesystem::path file_;
    std::string displayName_;
    std::vector<std::tuple<std::string, std::string, std::string>> staged_;
};

}  // namespace settings
