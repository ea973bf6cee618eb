// IniFile over the Win32 file calls, in a scratch folder on the real file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "tests/support/file_bytes.h"

namespace {

namespace fs = std::filesystem;

// Each test works in its own folder, named after the process id and the test, so tests running at
// the same time do not meet in one file. scratch_ is the inner folder, and TearDown removes its
// parent to take both levels away.
class IniFileWin32Test : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() /
                   ("ini_file_win32_test." + std::to_string(GetCurrentProcessId()) + "." +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // remove_all does nothing for a missing path; here it clears what a stopped run with the
        // same process id left behind.
        fs::remove_all(scratch_);
        // A name outside ASCII: the Win32 calls take wide paths.
        scratch_ /= L"设置";
        fs::create_directories(scratch_);
    }
    void TearDown() override { fs::remove_all(scratch_.parent_path()); }

    fs::path scratch_;
};

TEST_F(IniFileWin32Test, ASaveCreatesTheFolderAndTheFileAndLeavesNoTemporary) {
    const fs::path file = scratch_ / "comdebug" / "TZ.INI";
    settings::IniFile ini(file, "TZ.INI");
    ini.WriteString("tz483cn_uart", "a", "1");
    ini.WriteInteger("tz483cn_uart", "b", -1);
    // SetUp made scratch_ but not comdebug, so this call has to create the folder before it can
    // write the file.
    ini.UpdateFile();
    EXPECT_EQ(testbed::ReadFileBytes(file), "[tz483cn_uart]\r\na=1\r\nb=-1\r\n");
    EXPECT_EQ(testbed::FolderEntries(file.parent_path()), std::vector<std::string>{"TZ.INI"});
    // A second object reads from the disk, so the value is not one the first still holds. Section
    // and key are asked for in another letter case; a lookup that minded case would give the
    // default 7.
    EXPECT_EQ(settings::IniFile(file).ReadInteger("TZ483CN_UART", "B", 7), -1);
}

TEST_F(IniFileWin32Test, AReplacedFileKeepsWhatItDoesNotWrite) {
    const fs::path file = scratch_ / "TZ.INI";
    testbed::WriteFileBytes(file, "; kept\r\n[other]\r\nx=y\r\n[tz483cn_uart]\r\na=old\r\n");
    settings::IniFile ini(file);
    ini.WriteString("tz483cn_uart", "a", "new");
    ini.UpdateFile();
    EXPECT_EQ(testbed::ReadFileBytes(file),
              "; kept\r\n[other]\r\nx=y\r\n[tz483cn_uart]\r\na=new\r\n");
}

TEST_F(IniFileWin32Test, AFailedSaveKeepsTheOldFileAndTellsWhichFile) {
    // A read-only file cannot be replaced; a folder in the file's place cannot be read.
    const fs::path readOnly = scratch_ / "TZ.INI";
    testbed::WriteFileBytes(readOnly, "[s]\r\nk=old\r\n");
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const fs::path folder = scratch_ / "folder" / "TZ.INI";
    fs::create_directories(folder);
    for (const fs::path& file : {readOnly, folder}) {
        // Construction stands outside the try, so it has to get past the unreadable folder without
        // throwing: the error is due at UpdateFile. The second argument is the name the message
        // shows, not the full path.
        settings::IniFile ini(file, "TZ.INI");
        ini.WriteString("s", "k", "new");
        try {
            ini.UpdateFile();
            ADD_FAILURE() << file << " was replaced";
        } catch (const settings::IniWriteError& error) {
            EXPECT_STREQ(error.what(), "Unable to write to TZ.INI");
        }
    }
    // DeleteFile refuses a read-only file, so the attribute goes before TearDown removes the
    // folder.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(testbed::ReadFileBytes(readOnly), "[s]\r\nk=old\r\n");
    EXPECT_TRUE(fs::is_directory(folder));
    // The two entries are TZ.INI and folder; a temporary file left beside them would make three.
    EXPECT_EQ(testbed::FolderEntries(scratch_).size(), 2u) << "no temporary file is left";
}

TEST_F(IniFileWin32Test, AHiddenFileStaysHidden) {
    const fs::path file = scratch_ / "TZ.INI";
    testbed::WriteFileBytes(file, "[s]\r\nk=1\r\n");
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    settings::IniFile ini(file);
    ini.WriteString("s", "k", "2");
    ini.UpdateFile();
    EXPECT_EQ(testbed::ReadFileBytes(file), "[s]\r\nk=2\r\n");
    EXPECT_TRUE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(IniFileWin32Test, AMissingFileReadsAsDefaultsAndIsNotCreated) {
    const fs::path file = scratch_ / "missing" / "TZ.INI";
    const settings::IniFile ini(file);
    EXPECT_EQ(ini.ReadString("s", "k", "default"), "default");
    EXPECT_EQ(ini.ReadInteger("s", "k", 3), 3);
    // Reading must not create even the folder, which the first test expects of a save.
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

}  // namespace
