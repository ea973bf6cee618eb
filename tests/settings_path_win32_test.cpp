// Where TZ.INI is kept on Windows, and the TZ.INI in the Windows directory read until it exists.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;

class SettingsPathWin32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() /
                   ("settings_path_test." + std::to_string(GetCurrentProcessId()));
        // The process id in the name keeps runs at the same time out of each other's folder.
        fs::create_directories(scratch_);
        const wchar_t* appData = _wgetenv(L"APPDATA");
        previous_ = appData ? appData : L"";
        _wputenv_s(L"APPDATA", scratch_.c_str());
        // An empty path stands for no known Windows directory; removing it in TearDown does
        // nothing.
        windowsDirectory_ = settings::WindowsDirectorySettingsFile().value_or(fs::path());
    }
    void TearDown() override {
        // Setting a variable to an empty string removes it in the Windows runtime, so an APPDATA
        // that was not set before ends up not set again.
        _wputenv_s(L"APPDATA", previous_.c_str());
        std::error_code ignored;
        fs::remove(windowsDirectory_, ignored);
        fs::remove_all(scratch_);
    }

    fs::path scratch_;
    std::wstring previous_;
    fs::path windowsDirectory_;
};

TEST_F(SettingsPathWin32Test, TheFileLivesInTheUsersApplicationData) {
    EXPECT_EQ(settings::SettingsFilePath(), scratch_ / "comdebug" / "TZ.INI");
    // This removes APPDATA altogether, so the path has to come from somewhere else and must still
    // not depend on the working directory.
    _wputenv_s(L"APPDATA", L"");
    EXPECT_TRUE(settings::SettingsFilePath().is_absolute()) << settings::SettingsFilePath();
}

TEST_F(SettingsPathWin32Test, TheFileInTheWindowsDirectoryIsReadUntilOursExists) {
    wchar_t windows[MAX_PATH + 1];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH + 1), 0u);
    ASSERT_EQ(windowsDirectory_, fs::path(windows) / "TZ.INI");
    const fs::path ours = settings::SettingsFilePath();

    EXPECT_EQ(settings::SettingsFileToLoad(), ours) << "nothing anywhere yet";
    std::ofstream(windowsDirectory_) << "[tz483cn_uart]\r\n";
    EXPECT_EQ(settings::SettingsFileToLoad(), windowsDirectory_);
    // An ofstream creates no folders, so ours could not be written without this step.
    fs::create_directories(ours.parent_path());
    std::ofstream(ours) << "[tz483cn_uart]\r\n";
    // Both files exist now, and ours wins although the other is still there.
    EXPECT_EQ(settings::SettingsFileToLoad(), ours);
}

}  // namespace
