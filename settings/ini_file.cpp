/*
 * Keeps writes in memory and turns them into file changes by replaying them, in the order they
 * were staged, over bytes read afresh. A read builds the same merged text a save would write, so
 * staged values show before they reach the disk and the last write to a key wins. A save resolves
 * links, makes the folder, reads, checks permission, merges and replaces, in that order.
 */
#include "settings/ini_file.h"

#include <utility>

#include "settings/ini_file_io.h"
#include "settings/ini_text.h"

namespace settings {

IniWriteError::IniWriteError(const std::string& displayName)
    : std::runtime_error("Unable to write to " + displayName) {}

// file_ is declared before displayName_, so it already holds the path when the file name is taken
// from it.
IniFile::IniFile(std::filesystem::path file, std::string displayName)
    : file_(std::move(file)),
      displayName_(displayName.empty() ? file_.filename().string() : std::move(displayName)) {}

std::string IniFile::Content() const {
    std::string content = ReadWholeFile(file_).bytes;
    for (const auto& [section, key, value] : staged_)
        content = SetIniValue(content, section, key, value);
    return content;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    return FindIniValue(Content(), section, key).value_or(std::string(defaultValue));
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t defaultValue) const {
    // Empty text does not parse, so a missing key and a malformed value both end in defaultValue.
    return ParseIniInteger(ReadString(section, key, "")).value_or(defaultValue);
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    staged_.emplace_back(section, key, value);
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::UpdateFile() {
    if (staged_.empty()) return;
    // A link stays a link: the file it leads to is replaced, in that file's own folder.
    const std::optional<std::filesystem::path> target = FollowLinks(file_);
    if (!target) throw IniWriteError(displayName_);
    if (*target == file_ && file_.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(file_.parent_path(), error);
        if (error) throw IniWriteError(displayName_);
    }
    const FileContent old = ReadWholeFile(*target);
    // Replacing a file that cannot be read would lose whatever else it holds.
    if (old.state == FileState::Unreadable || WriteForbidden(*target, old)) {
        throw IniWriteError(displayName_);
    }
    std::string content = old.bytes;
    for (const auto& [section, key, value] : staged_)
        content = SetIniValue(content, section, key, value);
    if (!ReplaceWholeFile(*target, content, old)) throw IniWriteError(displayName_);
    // Reached after a successful replacement; after a throw the entries stay staged and the next
    // call tries them again.
    staged_.clear();
}

}  // namespace settings
