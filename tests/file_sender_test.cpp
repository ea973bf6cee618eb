/*
 * Sends files through the form's log menu to the fixture's device and checks what arrives, how the
 * send ends and what the user is shown. SendFile() starts a send that goes on in the event loop,
 * so the tests wait with Qt's test helpers, reading the device as they go unless a stall or a
 * hangup is wanted. The fixture writes the payload and keeps a copy in memory to compare with, and
 * it records the outcome and failure text of the sender's finished signal. Handlers on the
 * progressed signal step in mid-send, to cancel or to shorten the file.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProgressDialog>
#include <QPushButton>
#include <algorithm>
#include <fstream>

#include "app/log_menu_entries.h"
#include "terminal/file_sender.h"
#include "tests/support/error_boxes.h"
#include "tests/support/terminal_fixture.h"
#include "widgets/error_display.h"

namespace {

namespace fs = std::filesystem;
using Outcome = terminal::FileSender::Outcome;

// Equal byte runs; on a difference, the sizes and the first differing place, not the bytes.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    // The four-iterator form stops at the end of the shorter run, so a got that is merely cut
    // short differs at its own size: "ab" against "abc" reports 2.
    const auto [at, ignored] =
        std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << "got " << got.size() << " bytes, expected " << expected.size()
           << ", first difference at " << (at - got.begin());
}

// Inside this namespace the plain name FileSender means this fixture, so the class under test has
// to be written terminal::FileSender.
class FileSender : public test_support::TerminalFixture {
  protected:
    void SetUp() override {
        TerminalFixture::SetUp();
        // Connected before a test can start a send, so even an end reported from within SendFile()
        // is recorded. The two vectors grow together, one entry per finished signal, and comparing
        // a whole vector therefore also catches a second signal.
        QObject::connect(&sender(), &terminal::FileSender::finished,
                         [this](Outcome outcome, const QString& failure) {
                             outcomes.push_back(outcome);
                             failures.push_back(failure);
                         });
    }

    terminal::FileSender& sender() { return form.logMenuEntries().fileSender(); }

    fs::path WriteFile(std::size_t size) {
        content.clear();
        // The i / 251 term keeps the pattern from repeating every 256 bytes. Bytes one record of
        // 252 apart differ too, by 229 or 230 modulo 256, so a lost, doubled or swapped record
        // shows up in SameBytes().
        for (std::size_t i = 0; i < size; ++i)
            content += static_cast<char>((i * 7 + i / 251) & 0xFF);
        const fs::path path = config.root() / "payload.bin";
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before its path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Reads what the device gets until the send has ended.
    std::string Receive() {
        std::string received;
        QElapsedTimer waited;
        waited.start();
        // qWait() runs the event loop, which the send needs to go on, and the reads make room for
        // more bytes. The limit of 20 seconds turns a hung send into a failed check instead of an
        // endless loop.
        while (sender().running() && waited.elapsed() < 20000) {
            received += device.ReadAvailable(0);
            QTest::qWait(1);
        }
        EXPECT_FALSE(sender().running());
        // Bytes may still be on their way when the send ends, so one last read collects them.
        return received + device.ReadAvailable(50);
    }

    std::string content;
    std::vector<Outcome> outcomes;
    std::vector<QString> failures;
};

TEST_F(FileSender, EveryByteArrivesInOrderInRecordsOfASlotOneSend) {
    struct Case {
        std::size_t size;
        std::uint64_t records;
    };
    // The sizes sit on the edges of a 252-byte record: 252 still fits in one, 253 needs a second,
    // and 40000 takes 158 full records and a partial one. An empty file ends as Sent with no
    // record at all.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{252, 1}, Case{253, 2}, Case{40000, 159}}) {
        outcomes.clear();
        // The checks below expect the counters to hold this case's bytes and records alone;
        // carried over, the 252-byte case would count 1 + 252 = 253.
        form.Button_clear_memoClick();
        form.logMenuEntries().SendFile(QString::fromStdString(WriteFile(c.size).string()));
        EXPECT_EQ(sender().totalBytes(), c.size);
        EXPECT_TRUE(SameBytes(Receive(), content)) << c.size;
        EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Sent}) << c.size;
        EXPECT_EQ(form.counters().txBytes(), c.size);
        EXPECT_EQ(form.counters().txSends(), c.records);
        // Going on before the dialog is gone would let the next case start with the old one still
        // up.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form.logMenuEntries().progressDialog() == nullptr; }));
    }
    // The last records as the log shows them: slot 1's prefix, every pair.
    const QString log = Log();
    // 158 full records cover 39816 bytes, so the 159th holds the remaining 184.
    EXPECT_TRUE(log.endsWith(
        terminal::RecordText(
            terminal::SendPrefix(),
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()) + 158 * 252,
                      40000 - 158 * 252)) +
        QStringLiteral("\n")));
}

TEST_F(FileSender, CancelStopsWithinOneRecord) {
    const fs::path path = WriteFile(100000);
    // The click happens inside the first progressed signal, straight after the first record, which
    // is why exactly kRecordBytes are expected below. The dialog must exist by then, as the
    // handler uses it unchecked.
    QObject::connect(&sender(), &terminal::FileSender::progressed, &sender(), [this] {
        form.logMenuEntries().progressDialog()->findChild<QPushButton*>()->click();
    });
    form.logMenuEntries().SendFile(QString::fromStdString(path.string()));
    const std::string received = Receive();
    EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Cancelled});
    EXPECT_EQ(sender().sentBytes(), terminal::FileSender::kRecordBytes);
    EXPECT_TRUE(SameBytes(received, content.substr(0, terminal::FileSender::kRecordBytes)));
    EXPECT_TRUE(form.port().IsOpen());
}

TEST_F(FileSender, AVanishedDeviceEndsItWithTheReason) {
    const fs::path path = WriteFile(100000);
    test_support::ErrorBoxes boxes;
    form.logMenuEntries().SendFile(QString::fromStdString(path.string()));
    // Hanging up after some bytes have gone makes the loss hit a send under way, not its start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sender().sentBytes() > 0; }));
    device.Hangup();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender().running(); }));
    EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Failed});
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("设备已断开")});
    EXPECT_FALSE(form.port().IsOpen());
    EXPECT_EQ(form.Label6->text(), QStringLiteral("串口已断开"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.texts.size() == 1u; }));
    // How many bytes went before the hangup varies, so the text is checked on both sides of that
    // number.
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("发送 payload.bin 在 ")))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].endsWith(QStringLiteral(" / 100000 字节处停止：设备已断开.")))
        << boxes.texts[0].toStdString();
}

TEST_F(FileSender, AFileThatCannotBeSentIsRefusedWithTheReason) {
    struct Case {
        fs::path path;
        QString reason;
    };
    // A directory can be opened for reading on Linux and /dev/zero has no end, so a successful
    // open is not enough to accept a path.
    for (const Case& c :
         {Case{config.root() / "missing.bin", QStringLiteral("No such file or directory")},
          Case{config.root(), QStringLiteral("不是普通文件")},
          Case{"/dev/zero", QStringLiteral("不是普通文件")}}) {
        const QString path = QString::fromStdString(c.path.string());
        try {
            form.logMenuEntries().SendFile(path);
            ADD_FAILURE() << c.path;
        } catch (const widgets::Exception& error) {
            // The two-argument arg() fills both places in one pass, so a percent sign in the path
            // is not taken for a placeholder.
            EXPECT_EQ(error.message(), QStringLiteral("无法发送 %1：%2").arg(path, c.reason));
        }
        EXPECT_FALSE(sender().running());
    }
}

TEST_F(FileSender, TheProgressDialogTellsBytesRateAndTimeLeft) {
    const fs::path path = WriteFile(100000);
    form.logMenuEntries().SendFile(QString::fromStdString(path.string()));
    QProgressDialog* dialog = form.logMenuEntries().progressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->findChild<QPushButton*>()->text() == QStringLiteral("取消"));
    std::string received;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        received += device.ReadAvailable(0);
        return sender().sentBytes() > 0;
    }));
    // Copied before Receive() runs the send to its end, because the dialog goes away after that.
    const QString label = dialog->labelText();
    EXPECT_TRUE(label.contains(QStringLiteral(" / 100000 字节"))) << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral("字节/秒"))) << label.toStdString();
    EXPECT_TRUE(label.contains(QStringLiteral("剩余约"))) << label.toStdString();
    Receive();
}

// A device that stops reading: the dialog shows the stall, and the send ends as a stalled slot
// send does, with "发送失败" and the reason.
TEST_F(FileSender, ADeviceThatStopsReadingIsShownWaitingAndTheSendFails) {
    // 4 MiB is far more than the unread device takes in, so the send has to stall partway.
    const fs::path path = WriteFile(4 << 20);
    test_support::ErrorBoxes boxes;
    QString waitingLabel;
    QObject::connect(&sender(), &terminal::FileSender::progressed, &sender(),
                     [this, &waitingLabel] {
                         if (sender().waitingForDevice() && waitingLabel.isEmpty()) {
                             waitingLabel = form.logMenuEntries().progressDialog()->labelText();
                         }
                     });
    form.logMenuEntries().SendFile(QString::fromStdString(path.string()));
    // The stall has to last a while before the send gives up, hence a limit well above
    // qWaitFor()'s default of 5 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender().running(); }, 60000));
    EXPECT_TRUE(waitingLabel.endsWith(QStringLiteral("\n0 字节/秒，等待设备读取…")))
        << waitingLabel.toStdString();
    EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Failed});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("设备不再读取")))
        << failures[0].toStdString();
    EXPECT_EQ(form.Label6->text(), QStringLiteral("发送失败"));
    EXPECT_TRUE(form.port().IsOpen());
    EXPECT_LT(sender().sentBytes(), content.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }));
}

// A file cut short while it is sent: the send ends as failed, saying so and how much went.
TEST_F(FileSender, AFileThatShrinksWhileItIsSentSaysItWasCutShort) {
    const fs::path path = WriteFile(1 << 20);
    test_support::ErrorBoxes boxes;
    QObject::connect(&sender(), &terminal::FileSender::progressed, &sender(),
                     [&path] { fs::resize_file(path, 1000); });
    form.logMenuEntries().SendFile(QString::fromStdString(path.string()));
    const std::string received = Receive();
    EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Failed});
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("文件在发送时变短了")});
    EXPECT_LT(sender().sentBytes(), content.size());
    // Bytes read before the cut may still go out, so the count is not fixed at 1000. Whatever was
    // sent must still be a true prefix of the original content.
    EXPECT_TRUE(SameBytes(received, content.substr(0, sender().sentBytes())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.empty(); }));
    // The total in the message stays the size at the start, 1048576, not the shortened one.
    EXPECT_EQ(boxes.texts[0],
              QStringLiteral("发送 payload.bin 在 %1 / %2 字节处停止：文件在发送时变短了.")
                  .arg(sender().sentBytes())
                  .arg(content.size()));
}

}  // namespace
