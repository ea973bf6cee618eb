/*
 * Runs the real form against settings files in a scratch configuration and checks what activation
 * loads and what destruction saves. A typical test writes a file, calls Start(), changes some
 * boxes, resets the pointer so that the destructor saves, and then reads the bytes back or starts
 * a second form. TZ.INI holds GBK text with list indexes for the port and line settings, so
 * expected texts and stored numbers differ: rate index 7 shows as 14400. Network addresses go to
 * comdebug.conf instead, and the tests near the end follow how the two files work together.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <functional>
#include <random>

#include <pwd.h>
#include <unistd.h>

#include "app/Tz483_uart.h"
#include "app/protocol_options.h"
#include "hex/gbk.h"
#include "serial/com_names.h"
#include "serial/serial_port.h"
#include "settings/settings_store.h"
#include "terminal/port_panel.h"
#include "tests/support/error_boxes.h"
#include "tests/support/file_bytes.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"

namespace {

namespace fs = std::filesystem;

// Makes the missing folders first, since an ofstream would fail silently without them. The
// temporary stream closes at the end of its statement, so the bytes are in the file before a form
// is started.
void WriteFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class SettingsStore : public ::testing::Test {
  protected:
    // A run of the program: the window is created and activated.
    std::unique_ptr<TForm1> Start() {
        auto form = std::make_unique<TForm1>();
        form->Timer1->setEnabled(false);
        // Called by hand because the window is not shown here. This is the step that loads the
        // settings and also lets the later destruction save them; without it the exit writes
        // nothing.
        form->FormActivate();
        return form;
    }

    // As a fixture member it outlives the forms local to a test, so the save in a form's
    // destructor still lands in the scratch folder.
    testbed::ScratchConfig config;
};

TEST_F(SettingsStore, AFirstRunShowsTheDefaultsAndItsExitWritesFourteenLines) {
    auto form = Start();
    EXPECT_EQ(form->ComboBox1->text(), QStringLiteral("COM1"));
    EXPECT_EQ(form->ComboBox2->text(), QStringLiteral("14400"));
    EXPECT_EQ(form->ComboBox3->text(), QStringLiteral("8"));
    EXPECT_EQ(form->ComboBox4->text(), QStringLiteral("1"));
    EXPECT_EQ(form->ComboBox5->text(), QStringLiteral("None"));
    EXPECT_EQ(form->Edit_send1buff->text(), QString());
    EXPECT_EQ(form->Edit_send4->text(), QStringLiteral("0"));
    // Loading alone creates no file; it appears only when the form is destroyed.
    EXPECT_FALSE(fs::exists(config.settingsFile()));
    form.reset();

    // One section line and thirteen keys. The first five are places in the lists, not the texts
    // shown: rate 7 is 14400 and data bits 3 is 8. The data and time keys hold the text of their
    // boxes.
    const std::string expected = hex::Utf8ToGbk(
        "[tz483cn_uart]\r\n串口=0\r\n波特率=7\r\n数据位=3\r\n停止位=0\r\n校验位=0\r\n"
        "数据1=\r\n数据2=\r\n数据3=\r\n数据4=\r\n时间1=0\r\n时间2=0\r\n时间3=0\r\n时间4=0\r\n");
    EXPECT_EQ(testbed::ReadFileBytes(config.settingsFile()), expected);
}

// Stopped before its activation (a signal while an error box is up, no window manager to
// focus it): the boxes still hold the designed texts, and the file stays as the user left it.
TEST_F(SettingsStore, ARunStoppedBeforeTheSettingsAreLoadedSavesNothing) {
    // These values differ from the designed ones and some keys are left out, so a save of the
    // untouched boxes would change the bytes.
    const std::string kept = hex::Utf8ToGbk(
        "[tz483cn_uart]\r\n串口=2\r\n波特率=12\r\n数据1=01 02\r\n数据2=AA\r\n数据3=FF\r\n");
    for (const bool fileThere : {true, false}) {
        if (fileThere) {
            WriteFile(config.settingsFile(), kept);
        } else {
            fs::remove(config.settingsFile());
        }
        // Start() would activate the form, so it is built by hand here and destroyed without
        // FormActivate.
        auto form = std::make_unique<TForm1>();
        form->Timer1->setEnabled(false);
        form.reset();
        if (fileThere) {
            EXPECT_EQ(testbed::ReadFileBytes(config.settingsFile()), kept);
        } else {
            EXPECT_FALSE(fs::exists(config.settingsFile()));
        }
    }
}

TEST_F(SettingsStore, EveryStoredValueComesBackAtTheNextStart) {
    auto form = Start();
    // Item 12 is 115200, the text expected after the restart.
    form->ComboBox2->setItemIndex(12);
    form->Edit_send1buff->setText(QStringLiteral("01 02 0A"));
    form->Edit_send2buff->setText(QStringLiteral("AA 中"));
    // A pair of quotes around a stored value is dropped on the way back, so this one returns
    // without them.
    form->Edit_send3buff->setText(QStringLiteral("'quoted'"));
    form->Edit_send4buff->setText(QStringLiteral("FF"));
    form->Edit_send1->setText(QStringLiteral("250"));
    // The time boxes are saved as text, without conversion, so neither letters nor a negative
    // number is rejected or replaced.
    form->Edit_send2->setText(QStringLiteral("abc"));
    form->Edit_send3->setText(QStringLiteral("-1"));
    // An empty value in the file is not the same as a missing key: it comes back empty, while a
    // first run shows 0.
    form->Edit_send4->setText(QString());
    form.reset();

    form = Start();
    EXPECT_EQ(form->ComboBox2->text(), QStringLiteral("115200"));
    EXPECT_EQ(form->ComboBox1->text(), QStringLiteral("COM1"));
    EXPECT_EQ(form->Edit_send1buff->text(), QStringLiteral("01 02 0A"));
    EXPECT_EQ(form->Edit_send2buff->text(), QStringLiteral("AA 中"));
    EXPECT_EQ(form->Edit_send3buff->text(), QStringLiteral("quoted"));
    EXPECT_EQ(form->Edit_send4buff->text(), QStringLiteral("FF"));
    EXPECT_EQ(form->Edit_send1->text(), QStringLiteral("250"));
    EXPECT_EQ(form->Edit_send2->text(), QStringLiteral("abc"));
    EXPECT_EQ(form->Edit_send3->text(), QStringLiteral("-1"));
    EXPECT_EQ(form->Edit_send4->text(), QString());
}

TEST_F(SettingsStore, ThePortAndRateShownAtExitComeBackAtTheNextStart) {
    testbed::PtyDevice first, third, seventh;
    config.LinkPort(1, first.path());
    config.LinkPort(3, third.path());
    config.LinkPort(7, seventh.path());
    // Each case changes a fresh form through use; port and baudRate are the texts expected at the
    // following start, not those shown at exit.
    struct Case {
        const char* what;
        std::function<void(TForm1&)> use;
        QString port, baudRate;
    };
    // Emits activated as a user's choice does, so the form's handler runs; setting the text would
    // bypass it. The place is checked first because findText gives -1 for an absent item.
    const auto choose = [](widgets::ComboBox& box, const QString& item) {
        const int place = box.findText(item);
        ASSERT_GE(place, 0) << item.toStdString();
        emit box.activated(place);
    };
    const Case cases[] = {
        {"COM7 chosen from the list",
         [&](TForm1& form) { choose(*form.ComboBox1, QStringLiteral("COM7")); },
         QStringLiteral("COM7"), QStringLiteral("14400")},
        {"a port in use chosen from the list",
         [&](TForm1& form) {
             form.ComboBox1->setText(QStringLiteral("COM3"));
             form.Button1Click();
             // The list is rebuilt after the open so that it offers COM3 with its used mark. The
             // mark is not part of the name and is gone at the next start.
             form.panel().RebuildPortList();
             choose(*form.ComboBox1, QStringLiteral("COM3(used)"));
         },
         QStringLiteral("COM3"), QStringLiteral("14400")},
        {"typed port and typed rate that is a list item",
         [&](TForm1& form) {
             form.ComboBox1->setText(QStringLiteral("COM12"));
             // Typed, not chosen, yet the text matches item 12, so it is saved as that place and
             // comes back.
             form.ComboBox2->setText(QStringLiteral("115200"));
         },
         QStringLiteral("COM12"), QStringLiteral("115200")},
        {"the highest port that comes back, a rate chosen from the list",
         [&](TForm1& form) {
             // COM29 is stored as 28, the last number that gives a name again. In the last case
             // COM42 goes beyond it and the port box comes back empty.
             form.ComboBox1->setText(QStringLiteral("COM29"));
             choose(*form.ComboBox2, QStringLiteral("57600"));
         },
         QStringLiteral("COM29"), QStringLiteral("57600")},
        {"a device path and a rate that is no list item",
         [&](TForm1& form) {
             // Neither text has a place to store. The path is saved as -1, which gives no port
             // name, and the box shows COM1; the unlisted rate comes back as 9600 instead of the
             // default 14400.
             form.ComboBox1->setText(QString::fromStdString(first.path()));
             form.ComboBox2->setText(QStringLiteral("12345"));
         },
         QStringLiteral("COM1"), QStringLiteral("9600")},
        {"a port above COM29",
         [&](TForm1& form) { form.ComboBox1->setText(QStringLiteral("COM42")); }, QString(),
         QStringLiteral("14400")},
    };
    for (const Case& c : cases) {
        // Each case begins with a first run, so nothing saved by the previous one shows through.
        fs::remove(config.settingsFile());
        auto form = Start();
        c.use(*form);
        form.reset();
        form = Start();
        EXPECT_EQ(form->ComboBox1->text(), c.port) << c.what;
        // A restored port is shown as text with no list item selected, even when the list holds
        // that port.
        EXPECT_EQ(form->ComboBox1->itemIndex(), -1) << c.what;
        EXPECT_EQ(form->ComboBox2->text(), c.baudRate) << c.what;
    }
}

TEST_F(SettingsStore, StoredIndexesAreAppliedAsTheyStand) {
    struct Case {
        const char* file;
        QString port, baudRate, dataBits;
    };
    // Port 2 shows COM3, as names count from one. Rate -1 shows 9600, while 16 lies past the list
    // and leaves the box empty. Ports 29 and -2 also show nothing. Numbers may be hexadecimal, as
    // 0x2 or $1, and may have spaces around them; abc is no number, so the default 0 gives COM1.
    // Keys left out take their defaults.
    const Case cases[] = {
        {"串口=2\r\n波特率=-1\r\n", QStringLiteral("COM3"), QStringLiteral("9600"),
         QStringLiteral("8")},
        {"串口=9\r\n波特率=16\r\n数据位=0\r\n", QStringLiteral("COM10"), QString(),
         QStringLiteral("5")},
        {"串口=28\r\n", QStringLiteral("COM29"), QStringLiteral("14400"), QStringLiteral("8")},
        {"串口=29\r\n", QString(), QStringLiteral("14400"), QStringLiteral("8")},
        {"串口=-2\r\n波特率=0x2\r\n数据位=$1\r\n", QString(), QStringLiteral("600"),
         QStringLiteral("6")},
        {"串口=abc\r\n波特率= 12 \r\n", QStringLiteral("COM1"), QStringLiteral("115200"),
         QStringLiteral("8")},
    };
    for (const Case& c : cases) {
        // The section name is in capitals here, unlike the one the program writes, so it must be
        // found whatever its case.
        WriteFile(config.settingsFile(),
                  hex::Utf8ToGbk(std::string("[TZ483CN_UART]\r\n") + c.file));
        auto form = Start();
        EXPECT_EQ(form->ComboBox1->text(), c.port) << c.file;
        EXPECT_EQ(form->ComboBox2->text(), c.baudRate) << c.file;
        EXPECT_EQ(form->ComboBox3->text(), c.dataBits) << c.file;
        form->ComboBox1->setItemIndex(-1);
    }
}

TEST_F(SettingsStore, ABaudRateIndexOutsideTheListMakesTheOpenShowTheConversionError) {
    // Index 99 is applied without a check and leaves the rate box empty; the error comes only when
    // the open converts that empty text to a number.
    WriteFile(config.settingsFile(), hex::Utf8ToGbk("[tz483cn_uart]\r\n波特率=99\r\n"));
    auto form = Start();
    form->show();
    // Must exist before the click, since the box comes up while the click is being handled.
    test_support::ErrorBoxes boxes;
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(boxes.texts,
              std::vector<QString>{QStringLiteral("'' is not a valid integer value.")});
    EXPECT_EQ(form->Label6->caption(), QStringLiteral("串口未打开"));
}

TEST_F(SettingsStore, FiveDataBitsFromTheFileShowAsFiveAndThePortOpens) {
    testbed::PtyDevice device;
    config.LinkPort(3, device.path());
    WriteFile(config.settingsFile(), hex::Utf8ToGbk("[tz483cn_uart]\r\n数据位=0\r\n"));
    auto form = Start();
    ASSERT_EQ(form->ComboBox3->text(), QStringLiteral("5"));
    // The port is typed after the load, so only the data bits come from the file.
    form->ComboBox1->setText(QStringLiteral("COM3"));
    form->Button1Click();
    EXPECT_TRUE(form->port().IsOpen());
}

TEST_F(SettingsStore, UnreadableFilesGiveTheDefaultsAndNeverCrash) {
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& byte : noise) byte = static_cast<char>(random());
    // Random bytes, a key made of NULs, bytes that are not well-formed GBK, and a line of 10 MiB
    // without an equals sign. The second string is given its length because construction from the
    // pointer alone would stop at the first NUL.
    const std::string cases[] = {
        noise,
        std::string("[tz483cn_uart]\r\n\0\0\0=1\r\n", 24),
        "[tz483cn_uart]\r\n\xFF\xFE\x81=\x81\r\n\xB2\xA8\xCC\xD8\xC2\xCA=\x81\r\n",
        "[tz483cn_uart]\r\n" + std::string(10 * 1024 * 1024, 'x') + "\r\n",
    };
    for (const std::string& bytes : cases) {
        WriteFile(config.settingsFile(), bytes);
        auto form = Start();
        EXPECT_EQ(form->ComboBox2->text(), QStringLiteral("14400"));
        EXPECT_EQ(form->Edit_send1->text(), QStringLiteral("0"));
    }
}

TEST_F(SettingsStore, AFailedSaveIsShownOnceAndLosesNothing) {
    const std::string before = hex::Utf8ToGbk("[tz483cn_uart]\r\n数据1=01 02\r\n; a note\r\n");
    WriteFile(config.settingsFile(), before);
    const fs::path folder = config.settingsFile().parent_path();
    // An immutable folder lets no entry be created, renamed or removed, even by root, which stops
    // a save that replaces the file. Setting the flag needs privileges and a file system that
    // supports it; without them the test fails here.
    ASSERT_EQ(std::system(("chattr +i '" + folder.string() + "'").c_str()), 0);
    {
        auto form = Start();
        form->Edit_send1buff->setText(QStringLiteral("03"));
        // Declared before the reset because the destructor itself shows the error.
        test_support::ErrorBoxes boxes;
        form.reset();
        EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Unable to write to TZ.INI.")});
    }
    // Cleared before the fixture goes, as nothing in an immutable folder can be deleted.
    std::system(("chattr -i '" + folder.string() + "'").c_str());
    // The edited 03 is lost, but the old value and the user's note line are still there byte for
    // byte.
    EXPECT_EQ(testbed::ReadFileBytes(config.settingsFile()), before);
}

TEST_F(SettingsStore, AFolderInPlaceOfTheFileIsLeftAndTheSaveFails) {
    // The inner folder keeps the outer one from being empty, so a plain remove or a rename over it
    // cannot succeed.
    fs::create_directories(config.settingsFile() / "kept");
    auto form = Start();
    EXPECT_EQ(form->ComboBox2->text(), QStringLiteral("14400"));
    test_support::ErrorBoxes boxes;
    form.reset();
    EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Unable to write to TZ.INI.")});
    EXPECT_TRUE(fs::is_directory(config.settingsFile() / "kept"));
}

TEST_F(SettingsStore, AReadOnlyFileIsKeptAndTheSaveFails) {
    const std::string before = hex::Utf8ToGbk("[tz483cn_uart]\r\n数据1=01 02\r\n");
    WriteFile(config.settingsFile(), before);
    // Reading is still allowed, so the stored value loads and only the save is refused.
    fs::permissions(config.settingsFile(), fs::perms(0444));
    {
        auto form = Start();
        EXPECT_EQ(form->Edit_send1buff->text(), QStringLiteral("01 02"));
        form->Edit_send1buff->setText(QStringLiteral("03"));
        test_support::ErrorBoxes boxes;
        form.reset();
        EXPECT_EQ(boxes.texts, std::vector<QString>{QStringLiteral("Unable to write to TZ.INI.")});
    }
    EXPECT_EQ(testbed::ReadFileBytes(config.settingsFile()), before);
}

TEST_F(SettingsStore, ALinkedFileGetsTheSettingsAndStaysLinked) {
    const fs::path kept = config.root() / "dotfiles" / "comdebug.ini";
    WriteFile(kept, hex::Utf8ToGbk("[tz483cn_uart]\r\n数据1=01 02\r\n"));
    fs::create_directories(config.settingsFile().parent_path());
    // The target lies in another folder. A save that put a new file in the link's place would
    // break the link and leave the target with its old value.
    fs::create_symlink(kept, config.settingsFile());
    {
        auto form = Start();
        form->Edit_send1buff->setText(QStringLiteral("03 04"));
    }
    // symlink_status looks at the link itself; status would follow it and report a regular file.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(config.settingsFile())));
    EXPECT_NE(testbed::ReadFileBytes(kept).find(hex::Utf8ToGbk("数据1=03 04\r\n")),
              std::string::npos);
    // The temporary form lives to the end of the statement, so its text is still valid when
    // compared; then it saves once more.
    EXPECT_EQ(Start()->Edit_send1buff->text(), QStringLiteral("03 04"));
}

TEST_F(SettingsStore, TheFileLivesBesideThePortDirectoryAlsoWithoutHome) {
    EXPECT_EQ(settings::SettingsFilePath(), config.settingsFile());
    const char* home = std::getenv("HOME");
    // Copied because the pointer from getenv need not stay valid once the variable is removed.
    const std::optional<std::string> previousHome =
        home ? std::optional<std::string>(home) : std::nullopt;
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    // With both variables gone, the home folder comes from the user's password entry.
    const fs::path folder = fs::path(getpwuid(getuid())->pw_dir) / ".config" / "comdebug";
    EXPECT_EQ(settings::SettingsFilePath(), folder / "TZ.INI");
    EXPECT_EQ(serial::PortDirectory(), folder / "ports");
    if (previousHome) setenv("HOME", previousHome->c_str(), 1);
}

TEST(StoredPort, IsTheComNumberShownLessOneAndComesBackAsThatName) {
    // In shownAgain, nullptr means no value at all and "" means a value that is empty. COM30 is
    // stored as 29 but comes back as an empty name, whereas a device path, an empty text and COM0
    // are stored as -1 and give no value.
    const struct {
        const char* shown;
        std::int32_t stored;
        const char* shownAgain;
    } cases[] = {
        {"COM1", 0, "COM1"},   {"COM7(used)", 6, "COM7"},   {"COM29", 28, "COM29"},
        {"COM30", 29, ""},     {"/dev/ttyS0", -1, nullptr}, {"", -1, nullptr},
        {"COM0", -1, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::StoredPortOf(c.shown), c.stored) << c.shown;
        const std::optional<std::string> again = settings::ShownPortOf(c.stored);
        EXPECT_EQ(again.has_value(), c.shownAgain != nullptr) << c.shown;
        if (again && c.shownAgain) {
            EXPECT_EQ(*again, c.shownAgain) << c.shown;
        }
    }
    // Only -1 stands for no COM port; another number outside the range gives an empty name.
    EXPECT_EQ(settings::ShownPortOf(-2), std::string());
}

}  // namespace

namespace {

TEST_F(SettingsStore, ANetworkAddressComesBackFromComdebugConfAndTzIniStaysAsItWas) {
    const fs::path own = config.root() / "comdebug" / "comdebug.conf";
    // The comment and the key other must survive the save untouched, and frame.max shows that the
    // same file still supplies the protocol options.
    const std::string kept = "version = 1\n# kept\nother = 1\nframe.max = 100\n";
    WriteFile(own, kept);
    auto form = Start();
    form->ComboBox1->setText(QStringLiteral("rfc2217://[::1]:2001"));
    form.reset();
    // TZ.INI keeps its thirteen keys, the port as any name that is no COM name.
    EXPECT_NE(testbed::ReadFileBytes(config.settingsFile())
                  .find("\r\n" + hex::Utf8ToGbk("串口") + "=-1\r\n"),
              std::string::npos);
    const std::string saved = testbed::ReadFileBytes(own);
    // The address is added after the existing text; nothing before it is rewritten.
    EXPECT_TRUE(saved.starts_with(kept)) << saved;
    EXPECT_NE(saved.find("\nport.address = rfc2217://[::1]:2001\n"), std::string::npos) << saved;
    form = Start();
    EXPECT_EQ(form->ComboBox1->text(), QStringLiteral("rfc2217://[::1]:2001"));
    EXPECT_EQ(form->protocolOptions().store().options().frame.maxLength, 100u);

    // A COM port shown at exit wins at the next start; the address stays for later, and a
    // name that is no address is not kept.
    const struct {
        // COM4 is stored as 3, so the address is not consulted. An address without a port number
        // is not accepted: TZ.INI gets -1 and the start falls back on the address saved earlier.
        QString shown;
        QString next;
    } cases[] = {{QStringLiteral("COM4"), QStringLiteral("COM4")},
                 {QStringLiteral("tcp://host"), QStringLiteral("rfc2217://[::1]:2001")}};
    for (const auto& c : cases) {
        form->ComboBox1->setText(c.shown);
        form.reset();
        // Neither exit touches comdebug.conf, whether a COM port or an unusable address was shown.
        EXPECT_EQ(testbed::ReadFileBytes(own), saved);
        form = Start();
        EXPECT_EQ(form->ComboBox1->text(), c.next);
    }
    form.reset();
}

TEST_F(SettingsStore, ADamagedComdebugConfGivesNoAddressAndIsNotWrittenAtExit) {
    const fs::path own = config.root() / "comdebug" / "comdebug.conf";
    // Port -1 sends the start to comdebug.conf for an address; with a COM port stored, the damaged
    // file would not matter.
    WriteFile(config.settingsFile(), hex::Utf8ToGbk("[tz483cn_uart]\r\n串口=-1\r\n"));
    // An address whose port is no number, a file without its version line, and a version other
    // than 1. The last two hold a well-formed address that must still not be used.
    for (const std::string damaged :
         {"version = 1\nport.address = tcp://no port\n", "port.address = tcp://[::1]:2001\n",
          "version = 2\nport.address = tcp://[::1]:2001\n"}) {
        WriteFile(own, damaged);
        auto form = Start();
        EXPECT_FALSE(form->ComboBox1->text().contains(QStringLiteral("://"))) << damaged;
        // A valid address, so only the state of the file can be the reason it is not saved.
        form->ComboBox1->setText(QStringLiteral("tcp://127.0.0.1:2002"));
        form.reset();
        EXPECT_EQ(testbed::ReadFileBytes(own), damaged);
    }
}

}  // namespace
