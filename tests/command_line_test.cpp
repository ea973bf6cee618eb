/*
 * Follows the command line from an argument list to its effects: the parsed options, the text and
 * exit code given before any window, and the actions on a real form whose port is a
 * pseudo-terminal. Parse feeds the tests of values and errors, and AnswerFor adds the printing
 * step on top of the same parser. The action tests build a form first, then CommandLineActions
 * around its controls, and only then emit the form's activated signal or click its buttons. That
 * order matters, because the options must be in place before the window's own opening sequence
 * runs.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <fstream>
#include <string>
#include <vector>

#include "app/Tz483_uart.h"
#include "app/command_line.h"
#include "app/command_line_actions.h"
#include "app/protocol_options.h"
#include "serial/serial_port.h"
#include "terminal/port_name_text.h"
#include "terminal/reconnect.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scratch_config.h"

namespace {

// Lets a test write its arguments as a braced list. The views refer to string literals, so they
// stay valid after the temporary vector is gone.
app::ParsedCommandLine Parse(const std::vector<std::string_view>& args) {
    return app::ParseCommandLine(args);
}

TEST(CommandLine, TakesEachOptionInBothForms) {
    const app::CommandLine separate = Parse({"--port", "COM3", "--baud", "115200", "--open",
                                             "--log", "/tmp/t.log", "--dtr", "off", "--rts", "on"})
                                          .options;
    const app::CommandLine joined = Parse({"--port=COM3", "--baud=115200", "--open",
                                           "--log=/tmp/t.log", "--dtr=off", "--rts=on"})
                                        .options;
    // One set of expectations runs over both results, so "--port COM3" and "--port=COM3" cannot
    // come to mean different things.
    for (const app::CommandLine& options : {separate, joined}) {
        EXPECT_EQ(options.port, "COM3");
        EXPECT_EQ(options.baud, "115200");
        EXPECT_TRUE(options.open);
        EXPECT_EQ(options.logPath, "/tmp/t.log");
        EXPECT_EQ(options.dtr, false);
        EXPECT_EQ(options.rts, true);
        EXPECT_FALSE(options.help || options.version);
    }
    const app::CommandLine none = Parse({}).options;
    EXPECT_FALSE(none.port || none.baud || none.dtr || none.rts || none.open);
    EXPECT_TRUE(none.logPath.empty());
    // A path is accepted here, and the refusals below list "a device path starting with /". The
    // Windows wording in the help test has no such entry, so these expectations are for the other
    // platforms.
    EXPECT_EQ(Parse({"--port", "/dev/ttyUSB0"}).options.port, "/dev/ttyUSB0");
    // The network address is kept as the text that was given, with the brackets around the IPv6
    // host and the scheme still in place.
    EXPECT_EQ(Parse({"--port", "rfc2217://[::1]:2001"}).options.port, "rfc2217://[::1]:2001");
    EXPECT_EQ(Parse({"--port=tcp://lab:2002"}).options.port, "tcp://lab:2002");
    EXPECT_TRUE(Parse({"--reconnect"}).options.reconnect);
    EXPECT_FALSE(none.reconnect);
    // A flag refuses any joined value, even one that sounds like agreement, so nobody can expect
    // "=no" to switch it off.
    EXPECT_EQ(Parse({"--reconnect=yes"}).error, "--reconnect takes no value");
    EXPECT_TRUE(Parse({"--help"}).options.help);
    EXPECT_TRUE(Parse({"--version"}).options.version);
    // A lone "--" ends the options and leaves nothing behind it, which is no error. With "--open"
    // after it, the refusal cases below expect an unexpected argument, not an option.
    EXPECT_EQ(Parse({
                        "--",
                    })
                  .error,
              "");
}

// The whole message is compared, since it has to repeat the user's own text and name the option at
// fault.
TEST(CommandLine, RefusesABadArgumentWithOneLineNamingIt) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // The rates show the limits from both sides: 0 and 2147483648 are just outside the range from
    // 1 to 2147483647, and "9600x" shows that trailing characters are not ignored. The last two
    // cases carry control characters, which must come back escaped, so that a carriage return
    // becomes the four characters \x0D.
    const Case cases[] = {
        {{"--prot", "COM1"}, "unknown option '--prot'"},
        {{"-p"}, "unexpected argument '-p' (comdebug takes options only)"},
        {{"COM1"}, "unexpected argument 'COM1' (comdebug takes options only)"},
        {{"--", "--open"}, "unexpected argument '--open' (comdebug takes options only)"},
        {{"--port"}, "--port needs a value"},
        {{"--port", "ttyUSB0"},
         "--port takes a COM name (COM1, COM2, ...), a device path starting with /, or "
         "rfc2217://HOST:PORT or tcp://HOST:PORT, not 'ttyUSB0'"},
        {{"--port=COM0"},
         "--port takes a COM name (COM1, COM2, ...), a device path starting with /, or "
         "rfc2217://HOST:PORT or tcp://HOST:PORT, not 'COM0'"},
        {{"--port", "tcp://host"},
         "--port takes a network address as rfc2217://HOST:PORT or tcp://HOST:PORT (an IPv6 "
         "HOST in brackets), not 'tcp://host'"},
        {{"--port", "socket://host:2000"},
         "--port takes a network address as rfc2217://HOST:PORT or tcp://HOST:PORT (an IPv6 "
         "HOST in brackets), not 'socket://host:2000'"},
        {{"--baud", "fast"},
         "--baud takes a rate in bits per second from 1 to 2147483647, not 'fast'"},
        {{"--baud", "0"}, "--baud takes a rate in bits per second from 1 to 2147483647, not '0'"},
        {{"--baud", "-9600"},
         "--baud takes a rate in bits per second from 1 to 2147483647, not '-9600'"},
        {{"--baud", "2147483648"},
         "--baud takes a rate in bits per second from 1 to 2147483647, not '2147483648'"},
        {{"--baud", "9600x"},
         "--baud takes a rate in bits per second from 1 to 2147483647, not '9600x'"},
        {{"--dtr", "yes"}, "--dtr takes on or off, not 'yes'"},
        {{"--rts="}, "--rts takes on or off, not ''"},
        {{"--log="}, "--log takes a file name, not an empty text"},
        {{"--open=1"}, "--open takes no value"},
        {{"--help=me"}, "--help takes no value"},
        {{"--po\nrt"}, "unknown option '--po\\x0Art'"},
        {{"--baud", "96\r\x1b[2J\x7f"},
         "--baud takes a rate in bits per second from 1 to 2147483647, not "
         "'96\\x0D\\x1B[2J\\x7F'"},
    };
    // The failure text uses the first argument, so every case needs at least one.
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.args).error, c.error) << c.args.front();
        // Checked for every case: a raw newline would break the one-line message, and a raw escape
        // would act on the terminal that shows it.
        EXPECT_EQ(Parse(c.args).error.find_first_of("\n\r\x1b"), std::string::npos);
    }
}

// What the program prints before any window, read back from scratch files.
struct Answer {
    // Empty when the command line asks for nothing that ends the program here, so the window is
    // still to come.
    std::optional<int> exitCode;
    std::string out;
    std::string err;
};

// Runs the printing step with two temporary files in place of the standard streams, then reads
// each back into its own string. The exit code is taken by the call itself, before either file is
// read.
Answer AnswerFor(const std::vector<std::string_view>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Answer answer{app::AnswerWithoutWindow(app::ParseCommandLine(args), out, err), {}, {}};
    for (auto [file, text] : {std::pair{out, &answer.out}, std::pair{err, &answer.err}}) {
        // The stream was last written to and stands at its end, so it has to be flushed and moved
        // back to the start before reading.
        std::fflush(file);
        std::rewind(file);
        // The character is held in an int so that a byte of 0xFF can be told from EOF.
        for (int c; (c = std::fgetc(file)) != EOF;) *text += static_cast<char>(c);
        std::fclose(file);
    }
    return answer;
}

TEST(CommandLine, TakesTheFramingAndCheckingOptionsForThisRun) {
    // Joined and separate forms are mixed on purpose. In "--slot-checksum=3=CRC-32:be@2" only the
    // first equals sign ends the option name; the value is "3=CRC-32:be@2", which has one of its
    // own.
    const app::CommandLine options =
        Parse({"--frame-chars", "3.5", "--frame-end=0D 0A", "--frame-max", "256", "--time",
               "--slot-checksum", "1=crc-16/modbus", "--slot-checksum=3=CRC-32:be@2",
               "--slot-match", "2=01 03 ?? *", "--check-received", "CRC-16/MODBUS"})
            .options;
    const protocol::OptionOverrides& given = options.protocol;
    // An assertion rather than an expectation, since the next lines dereference the value.
    ASSERT_TRUE(given.silence);
    EXPECT_EQ(given.silence->silence, protocol::FrameOptions::Silence::Characters);
    EXPECT_EQ(given.silence->gapChars, 3.5);
    EXPECT_EQ(given.end, (std::vector<std::uint8_t>{0x0D, 0x0A}));
    EXPECT_EQ(given.maxLength, 256u);
    EXPECT_TRUE(given.logTime);
    // Slots count from 1 on the command line and from 0 in the array, so "1=" lands at index 0.
    // The lower-case name finds the same checksum as "CRC-16/MODBUS" below.
    EXPECT_EQ(given.slotChecksums[0], protocol::DefaultOption(protocol::ChecksumKind::Crc16Modbus));
    EXPECT_EQ(given.slotChecksums[2],
              (protocol::ChecksumOption{protocol::ChecksumKind::Crc32,
                                        protocol::ByteOrder::HighFirst, 2}));
    // Slot 2 was given a pattern but no checksum, so its checksum stays unset: the two settings of
    // a slot are independent.
    EXPECT_FALSE(given.slotChecksums[1]);
    ASSERT_TRUE(given.slotMatches[1]);
    EXPECT_EQ(given.slotMatches[1]->Text(), "01 03 ?? *");
    EXPECT_EQ(given.checkReceived, protocol::DefaultOption(protocol::ChecksumKind::Crc16Modbus));
    EXPECT_EQ(Parse({}).options.protocol, protocol::OptionOverrides{});

    // The last one given holds, a gap in ms and in characters included.
    const app::CommandLine twice = Parse({"--frame-chars", "3.5", "--frame-gap", "5",
                                          "--slot-checksum", "1=SUM8", "--slot-checksum", "1=XOR8"})
                                       .options;
    // Both gap options fill the one silence setting, so 5 ms replaces 3.5 characters instead of
    // standing beside it.
    EXPECT_EQ(twice.protocol.silence->silence, protocol::FrameOptions::Silence::Milliseconds);
    EXPECT_EQ(twice.protocol.silence->gapMs, 5);
    EXPECT_EQ(twice.protocol.slotChecksums[0]->kind, protocol::ChecksumKind::Xor8);
}

TEST(CommandLine, RefusesABadFramingOrCheckingValueNamingTheOption) {
    const std::pair<std::vector<std::string_view>, std::string> cases[] = {
        {{"--frame-gap", "0"}, "--frame-gap takes milliseconds from 1 to 1000, not '0'"},
        {{"--frame-chars", "x"}, "--frame-chars takes a number of character times from 1 to "},
        {{"--frame-end", "0D 0G"}, "--frame-end takes hex bytes such as \"0D 0A\", not '0D 0G'"},
        {{"--frame-max=4097"}, "--frame-max takes a length in bytes from 1 to 4096, not '4097'"},
        {{"--time=on"}, "--time takes no value"},
        {{"--slot-checksum", "5=SUM8"},
         "--slot-checksum takes N=NAME[:be|:le][@K] with N from 1 to 4"},
        {{"--slot-match", "1=01 *02"},
         "--slot-match takes N=PATTERN, not '1=01 *02': * stands only"},
        {{"--check-received", "CRC-16"},
         "--check-received takes NAME[:be|:le][@K], not 'CRC-16': "
         "unknown checksum 'CRC-16' (one of CRC-16/MODBUS, "},
        {{"--check-received"}, "--check-received needs a value"},
    };
    // Only the start of each message is compared, because some go on with a longer explanation or
    // a list of names.
    for (const auto& [args, error] : cases) {
        const std::string got = Parse(args).error;
        EXPECT_TRUE(got.starts_with(error)) << got;
        EXPECT_EQ(got.find('\n'), std::string::npos) << got;
    }
}

// Asked-for text goes to standard output with code 0, while a refusal leaves standard output empty
// and ends with code 2, so a script can tell them apart.
TEST(CommandLine, HelpAndVersionGoToStandardOutputAndErrorsToStandardError) {
    const Answer help = AnswerFor({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with(app::UsageText())) << help.out;
    for (const char* option : {"--port", "--baud", "--open", "--log", "--dtr", "--rts", "TZ.INI"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(help.err, "");

    const Answer version = AnswerFor({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("comdebug 1.")) << version.out;

    const Answer bad = AnswerFor({"--baud", "fast"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "comdebug: --baud takes a rate in bits per second from 1 to 2147483647, "
              "not 'fast'\n" +
                  app::UsageText());

    // Opening the port needs the window, so the program has to go on and no exit code is given.
    EXPECT_EQ(AnswerFor({"--open"}).exitCode, std::nullopt);
}

TEST(CommandLineActions, PortAndRateReplaceTheLoadedSettingsAndOpenPressesOpenOnce) {
    testbed::ScratchConfig config;
    testbed::PtyDevice device;
    config.LinkPort(5, device.path());
    {
        // The inner block closes the stream, so the settings are on disk before the form exists.
        // They hold other values than the options, which have to win.
        std::ofstream ini(config.settingsFile(), std::ios::binary);
        ini << "[tz483cn_uart]\r\n\xb4\xae\xbf\xda=0\r\n\xb2\xa8\xcc\xd8\xc2\xca=6\r\n";
    }
    TForm1 form;
    form.Timer1->setEnabled(false);
    app::CommandLine options;
    options.port = "COM5";
    options.baud = "57600";
    options.open = true;
    options.reconnect = true;
    EXPECT_FALSE(form.reconnect().enabled());
    // Reconnect is already on once this object is constructed, whereas the open needs the
    // activation below.
    const app::CommandLineActions actions({form, *form.ComboBox1, *form.ComboBox2, *form.Button1,
                                           form.session(), form.protocolOptions().store()},
                                          options);
    EXPECT_TRUE(form.reconnect().enabled());

    emit form.activated();
    EXPECT_EQ(form.ComboBox1->text(), QStringLiteral("COM5"));
    EXPECT_EQ(form.ComboBox2->text(), QStringLiteral("57600"));
    EXPECT_FALSE(form.port().IsOpen()) << "the open waits for the window to be up";
    // The open has not happened when the signal returns; it comes from the event loop, which this
    // wait keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.port().IsOpen(); }));
    EXPECT_EQ(form.Label6->text(), QStringLiteral("串口已打开"));

    // A later activation runs the window's own sequence only.
    form.Button7Click();
    // The port is closed and another rate is set by hand. A second activation must neither bring
    // back 57600 nor open the port again.
    form.ComboBox2->setText(QStringLiteral("9600"));
    emit form.activated();
    // Gives a wrongly queued open 20 ms of event processing to show itself; without it the next
    // check would look too early.
    QTest::qWait(20);
    EXPECT_FALSE(form.port().IsOpen());
    EXPECT_EQ(form.ComboBox2->text(), QStringLiteral("9600"));
}

}  // namespace

namespace {

// A device path need not be UTF-8: the port box keeps its bytes, and the open finds it.
TEST(CommandLineActions, APortPathThatIsNotUtf8IsOpenedByItsBytes) {
    // Each name must survive the way to text and back byte for byte. Some are well-formed UTF-8
    // and others are not, such as "\xe4\xb8", a three-byte sequence without its last byte.
    for (const std::string name : {"abc", "中文", "\xff\xfe", "a\xc3(b", "\xed\xa0\x80",
                                   "\xf0\x9f\x98\x80", "\xc0\xaf", "\xe4\xb8"}) {
        EXPECT_EQ(terminal::PortNameBytes(terminal::PortNameText(name)), name);
    }
    // Well-formed names must still read as ordinary text in the box, so whatever stands in for bad
    // bytes may not touch them.
    EXPECT_EQ(terminal::PortNameText("中文"), QStringLiteral("中文"));

    testbed::ScratchConfig config;
    testbed::PtyDevice device;
    const std::filesystem::path link = config.root() / "port-\xff\xfe-gbk\xd6\xd0";
    std::filesystem::create_symlink(device.path(), link);
    TForm1 form;
    form.Timer1->setEnabled(false);
    app::CommandLine options;
    // On a POSIX system the path's string is its native bytes, so the option receives exactly the
    // name of the link.
    options.port = link.string();
    options.open = true;
    const app::CommandLineActions actions({form, *form.ComboBox1, *form.ComboBox2, *form.Button1,
                                           form.session(), form.protocolOptions().store()},
                                          options);
    emit form.activated();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.port().IsOpen(); }))
        << form.Label6->toolTip().toStdString();
    EXPECT_EQ(form.Label6->text(), QStringLiteral("串口已打开"));
}

TEST(CommandLineActions, APortWithoutDtrAndRtsSaysSoAtEachOpenAndStaysOpen) {
    testbed::ScratchConfig config;
    testbed::PtyDevice device;
    config.LinkPort(5, device.path());
    TForm1 form;
    form.Timer1->setEnabled(false);
    form.ComboBox1->setText(QStringLiteral("COM5"));
    app::CommandLine options;
    options.dtr = false;
    options.rts = true;
    const app::CommandLineActions actions({form, *form.ComboBox1, *form.ComboBox2, *form.Button1,
                                           form.session(), form.protocolOptions().store()},
                                          options);

    // Capturing begins after the actions are set up, so only the two opens and the close between
    // them are counted.
    testing::internal::CaptureStderr();
    form.Button1Click();
    form.Button7Click();
    form.Button1Click();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(form.port().IsOpen()) << "the open stands though the lines cannot be set";
    const std::string dtr = "comdebug: --dtr off: 这个设备没有调制解调器控制线";
    const std::string rts = "comdebug: --rts on: 这个设备没有调制解调器控制线";
    // Counts matches by searching again one character past the last hit.
    const auto occurrences = [&said](const std::string& text) {
        std::size_t count = 0;
        for (auto at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) {
            ++count;
        }
        return count;
    };
    // One message per line and per open: two opens give two of each, so the lines are tried again
    // after a close.
    EXPECT_EQ(occurrences(dtr), 2u) << said;
    EXPECT_EQ(occurrences(rts), 2u) << said;
}

}  // namespace
