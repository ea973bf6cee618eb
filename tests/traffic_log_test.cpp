/*
 * Tests the log box and its counters, from a record's bytes to the text, colours and pixels shown.
 * TrafficLog calls the record hook as a record is written but holds the text until CommitPending,
 * a use of the box or the commit timer passes it through LogViewBox to the LogView. Shown lines
 * are capped, so the box's width, which decides the wrapping, also decides what is kept. Two
 * comparisons carry much of the proof: with a plain log that rewrites its whole text, and between
 * a log committed record by record and one committed in batches. The counters and CommitPace are
 * tested alone too.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/log_view_box.h"
#include "app/terminal_controls.h"
#include "hex/gbk.h"
#include "terminal/traffic_log.h"
#include "widgets/label.h"
#include "widgets/log_view.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using terminal::RecordColour;

// n bytes counting up from first, wrapping at 256.
Bytes Counting(std::size_t n, std::uint8_t first = 0) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

// Read from the palette at the call, as this is the colour of records written before any colour
// was chosen.
QColor WindowText() { return QApplication::palette().color(QPalette::WindowText); }

class TrafficLogTest : public testing::Test {
  protected:
    TrafficLogTest() {
        // The size is fixed because the width decides where records wrap, and so how many shown
        // lines each one costs. The box is also shown, since an unshown one is capped by
        // paragraphs and not by shown lines.
        memo.resize(329, 519);
        memo.show();
    }

    // Record by record: each one committed before the next, as the box shows it.
    void Write(const QString& prefix, const Bytes& bytes, RecordColour colour, bool scroll) {
        log.WriteTrafficRecord(prefix, bytes, colour, scroll);
        log.CommitPending();
    }
    // None by default, which keeps the colour already current and does not mean uncoloured.
    void Send(const Bytes& bytes, RecordColour colour = RecordColour::None, bool scroll = true) {
        Write(terminal::SendPrefix(), bytes, colour, scroll);
    }

    // Types as the user does: the caret goes to the end, then each character is a key press.
    void Type(const QString& text) {
        memo.moveCursor(QTextCursor::End);
        for (const QChar c : text) {
            const bool enter = c == QLatin1Char('\n');
            // The editor inserts the event's text, so the key code of a plain character does not
            // matter and is left unknown. Return is the exception: it needs its real key to be
            // taken as a line break.
            QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : Qt::Key_unknown,
                            Qt::NoModifier, enter ? QStringLiteral("\r") : QString(c));
            // sendEvent delivers at once, without focus or the event loop, so the text is in the
            // box when Type returns.
            QApplication::sendEvent(&memo, &press);
        }
    }

    // The text comes without its line break. Once the cap has cut into a wrapped record, this is
    // only the rest of that record.
    QString FirstParagraph() { return memo.Document()->begin().text(); }
    int LinesOfFirstParagraph() { return memo.Document()->begin().layout()->lineCount(); }

    // Each object refers to the one before it, so the order of declaration matters: the view is
    // built first and destroyed last.
    widgets::LogView memo;
    app::LogViewBox box{memo};
    terminal::TrafficLog log{box};
};

TEST(TrafficLogPrefix, IsTwoCharactersFullWidthColonAndSpace) {
    // Spelled with escapes so that the check does not hang on how this source is encoded. In GBK
    // the three wide characters take two bytes each, so the prefix is 7 bytes with its space.
    EXPECT_EQ(terminal::SendPrefix(), QString::fromUtf16(u"\u53D1\u9001\uFF1A "));
    EXPECT_EQ(terminal::ReceivePrefix(), QString::fromUtf16(u"\u63A5\u6536\uFF1A "));
    EXPECT_EQ(hex::Utf8ToGbk(terminal::SendPrefix().toStdString()),
              std::string("\xB7\xA2\xCB\xCD\xA3\xBA\x20"));
    EXPECT_EQ(hex::Utf8ToGbk(terminal::ReceivePrefix().toStdString()),
              std::string("\xBD\xD3\xCA\xD5\xA3\xBA\x20"));
}

TEST_F(TrafficLogTest, LogBoxIsSetUpAsTheWindowShowsIt) {
    EXPECT_EQ(memo.font().pixelSize(), 11);
    EXPECT_EQ(memo.font().families().value(0), QStringLiteral("Tahoma"));
    EXPECT_EQ(memo.lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(memo.isReadOnly());
    EXPECT_TRUE(memo.tabChangesFocus());
    EXPECT_EQ(memo.windowTextColour(), WindowText());
    EXPECT_TRUE(memo.toPlainText().isEmpty());
    // Zero, although an empty document still holds one block: the empty last line is not counted.
    EXPECT_EQ(memo.ShownLineCount(), 0);
}

TEST_F(TrafficLogTest, RecordsAreWrittenByteForByte) {
    struct Case {
        QString prefix;
        Bytes bytes;
        QString expected;
    };
    // The prefix ends in a space and each byte adds a space and two digits. That gives two spaces
    // before the first pair, and only one when there are no bytes.
    const Case cases[] = {
        {terminal::SendPrefix(), {}, QStringLiteral("发送： \n")},
        {terminal::SendPrefix(), {0x01, 0x02, 0x0A}, QStringLiteral("发送：  01 02 0A\n")},
        {terminal::ReceivePrefix(),
         {0x00, 0x0A, 0x7F, 0x80, 0xC3, 0xFF},
         QStringLiteral("接收：  00 0A 7F 80 C3 FF\n")},
        {terminal::ReceivePrefix(), {0x9B}, QStringLiteral("接收：  9B\n")},
    };
    QString all;
    for (const Case& c : cases) {
        Write(c.prefix, c.bytes, RecordColour::None, true);
        all += c.expected;
        EXPECT_EQ(memo.toPlainText(), all);
    }

    // The same records again in two steps: the text first, which leaves its line open, then the
    // end of the record, which adds the break. Both ways must end in the same text.
    for (const Case& c : cases) {
        log.Clear();
        log.AppendTrafficText(c.prefix, c.bytes, RecordColour::Red);
        log.CommitPending();
        EXPECT_EQ(memo.toPlainText(), c.expected.chopped(1)) << "before its line break";
        log.EndTrafficRecord(false);
        log.CommitPending();
        EXPECT_EQ(memo.toPlainText(), c.expected);
    }
}

TEST_F(TrafficLogTest, EachRecordKeepsTheColourCurrentWhenItWasWritten) {
    const QColor red(255, 0, 0);
    const QColor blue(0, 0, 255);
    struct Step {
        RecordColour colour;
        QColor shown;
    };
    // None takes over whatever came before: the first step shows the palette's colour, the third
    // stays red, the fifth and sixth stay blue.
    const Step steps[] = {
        {RecordColour::None, WindowText()}, {RecordColour::Red, red},   {RecordColour::None, red},
        {RecordColour::Blue, blue},         {RecordColour::None, blue}, {RecordColour::None, blue},
        {RecordColour::Red, red},
    };
    for (const Step& step : steps) {
        Send(Counting(40, 0xF0), step.colour);
    }
    QTextBlock block = memo.Document()->begin();
    for (const Step& step : steps) {
        ASSERT_TRUE(block.isValid());
        int fragments = 0;
        // A block can be split into several fragments, so each one is checked. The count guards
        // against a block without any, which would pass unchecked.
        for (auto it = block.begin(); !it.atEnd(); ++it, ++fragments) {
            EXPECT_EQ(it.fragment().charFormat().foreground().color(), step.shown);
        }
        EXPECT_GT(fragments, 0);
        block = block.next();
    }

    log.Clear();
    // The colour is None, so this record shows what was current before the clear: red, from the
    // last step.
    Send({0x01});
    EXPECT_EQ(memo.Document()->begin().begin().fragment().charFormat().foreground().color(), red)
        << "the clear button leaves the colour as it was";
}

// The log as the plain model has it: every append reads the whole text and writes it back
// (a record at once here; pair by pair ends in the same text).
class RewritingLog {
  public:
    explicit RewritingLog(widgets::LogView& memo) : memo_(memo) {}

    void Write(const QString& prefix, const Bytes& bytes) {
        QString record = prefix;
        for (const std::uint8_t byte : bytes) {
            // Two digits padded with zero, then upper case: 10 becomes " 0A".
            record += QStringLiteral(" %1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        }
        Append(record);
        // Cuts before the line break is added, one shown line at a time, so a wrapped record can
        // lose its first lines and keep the rest.
        while (memo_.ShownLineCount() > terminal::TrafficLog::kMaxShownLines) {
            memo_.DeleteFirstShownLine();
        }
        // Adds a break only when there is text and it does not end in one already. An empty box
        // therefore stays empty.
        if (!memo_.toPlainText().isEmpty() && !memo_.toPlainText().endsWith(QLatin1Char('\n'))) {
            Append(QStringLiteral("\n"));
        }
    }
    void Append(const QString& text) { memo_.setPlainText(memo_.toPlainText() + text); }

  private:
    widgets::LogView& memo_;
};

TEST_F(TrafficLogTest, GivesTheSameTextAsRewritingTheWholeLog) {
    // Same size as the fixture's box, so that both wrap at the same places and the cap cuts at the
    // same characters.
    widgets::LogView plainMemo;
    plainMemo.resize(329, 519);
    plainMemo.show();
    RewritingLog plain(plainMemo);

    // Mixes no bytes, a single pair and records long enough to wrap. Three rounds of these 15
    // sizes write 45 records.
    const std::size_t sizes[] = {0, 1, 252, 7, 50, 252, 3, 120, 252, 252, 16, 252, 255, 1, 90};
    int step = 0;
    for (int round = 0; round < 3; ++round) {
        for (const std::size_t n : sizes) {
            const Bytes bytes = Counting(n, static_cast<std::uint8_t>(step * 37));
            const QString prefix = step % 3 ? terminal::SendPrefix() : terminal::ReceivePrefix();
            // Twenty records are in by now and the text ends in a break, so the typed word opens a
            // line of its own and record 20 must continue it in both logs.
            if (step == 20) {
                Type(QStringLiteral("typed"));
                plain.Append(QStringLiteral("typed"));
            }
            // Scrolling alternates here and is absent from the plain log, so it must not affect
            // the text.
            Write(prefix, bytes, RecordColour::None, step % 2 == 0);
            plain.Write(prefix, bytes);
            ASSERT_EQ(memo.toPlainText(), plainMemo.toPlainText()) << "record " << step;
            ASSERT_LE(memo.ShownLineCount(), terminal::TrafficLog::kMaxShownLines);
            ++step;
        }
    }
    // Proves that the cap was reached; otherwise the comparison above would never have covered the
    // deleting.
    EXPECT_EQ(memo.ShownLineCount(), terminal::TrafficLog::kMaxShownLines);
}

TEST_F(TrafficLogTest, CapKeepsTheNewestHundredOneLineRecords) {
    QString expected;
    for (int i = 0; i < 100; ++i) {
        Send({static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(memo.ShownLineCount(), 100);
    EXPECT_EQ(memo.Document()->blockCount(), 101) << "100 records and the empty last line";
    EXPECT_EQ(FirstParagraph(), QStringLiteral("发送：  00"));

    // Record 101 pushes out the one with byte 00, so the text runs from 01 to 64 in hexadecimal,
    // which is the loop from 1 to 100 below.
    Send({0x64});
    EXPECT_EQ(memo.ShownLineCount(), 100);
    EXPECT_EQ(memo.Document()->blockCount(), 101);
    EXPECT_EQ(FirstParagraph(), QStringLiteral("发送：  01"));
    for (int i = 1; i <= 100; ++i) {
        expected +=
            terminal::RecordText(terminal::SendPrefix(), Bytes{static_cast<std::uint8_t>(i)});
        expected += QLatin1Char('\n');
    }
    EXPECT_EQ(memo.toPlainText(), expected);
}

TEST_F(TrafficLogTest, TimeShownPutsTheTimeAndTheGapBeforeThePrefix) {
    using std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::now();
    std::vector<terminal::WallClock::time_point> stamps;
    // The hook gets each record's stamp as it is written, the only place where the test learns the
    // time the log chose.
    log.SetRecordHook([&](const QString&, std::span<const std::uint8_t>,
                          const terminal::RecordStamp& stamp) { stamps.push_back(stamp.when); });
    Send({0x01});  // before the option: as without it
    log.SetTimeShown(true);
    // Sets the record's time on the steady clock, so gaps are exact however fast the test runs.
    const auto at = [&](int ms) { return terminal::RecordExtras{start + milliseconds(ms), {}}; };
    log.WriteTrafficRecord(terminal::ReceivePrefix(), Bytes{0x02}, RecordColour::Red, true, at(0));
    log.WriteTrafficRecord(terminal::SendPrefix(), Bytes{0x03}, RecordColour::None, true, at(23));
    log.WriteTrafficRecord(terminal::SendPrefix(), Bytes{0x04}, RecordColour::None, true, at(1523));
    log.CommitPending();
    const QStringList lines = memo.toPlainText().split(QLatin1Char('\n'));
    // Four records and the empty piece after the last break.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("发送：  01"));
    // HH:MM:SS.mmm of the record's own time: the same the log file is stamped with.
    const auto timeOf = [&](std::size_t i) {
        // Cuts the date and the space after it, 11 characters, and leaves the 12 of the time.
        return QString::fromStdString(terminal::LogTimestamp(stamps[i]).substr(11));
    };
    // The record before counts for the gap, also when it was written without the time.
    EXPECT_TRUE(lines[1].startsWith(timeOf(1) + QStringLiteral(" +"))) << lines[1].toStdString();
    // The first record was written at a time the test did not set, so this gap cannot be named;
    // only the text on both sides of the number is checked.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("ms 接收：  02"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], timeOf(2) + QStringLiteral(" +23ms 发送：  03"));
    // 1523 - 23 = 1500: the gap runs from the record just before, not from the first one.
    EXPECT_EQ(lines[3], timeOf(3) + QStringLiteral(" +1500ms 发送：  04"));
    // The wall clock stamps must follow the given times too: all three records are written within
    // moments, yet the first and last of them lie 1523 ms apart.
    const double apart = std::chrono::duration<double, std::milli>(stamps[3] - stamps[1]).count();
    EXPECT_NEAR(apart, 1523, 1);
}

TEST_F(TrafficLogTest, TheFirstRecordHasNoGapAndAMarkFollowsTheBytes) {
    log.SetTimeShown(true);
    log.WriteTrafficRecord(terminal::ReceivePrefix(), Bytes{0x01, 0x02}, RecordColour::Red, true,
                           {std::nullopt, QStringLiteral(" [校验错]")});
    log.CommitPending();
    const QString line = memo.toPlainText().section(QLatin1Char('\n'), 0, 0);
    // 13 for the time and its space, 10 for the prefix and two pairs (4 + 2 * 3), 6 for the mark
    // with its leading space. With no record before it there is no gap part to count.
    EXPECT_EQ(line.size(), 13 + 10 + 6) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral(" 接收：  01 02 [校验错]"))) << line.toStdString();
    EXPECT_FALSE(line.contains(u'+'));
}

TEST_F(TrafficLogTest, CapCountsTheLinesTheTimeMakes) {
    log.SetTimeShown(true);
    // Records that fit one line without the time but not with it.
    const Bytes wide = Counting(30);
    // Committed only once at the end, so the cap has to allow for the extra lines across the whole
    // batch.
    for (int i = 0; i < 150; ++i) {
        log.WriteTrafficRecord(terminal::SendPrefix(), wide, RecordColour::None, true);
    }
    log.CommitPending();
    EXPECT_EQ(memo.ShownLineCount(), 100);
    EXPECT_GT(memo.Document()->begin().layout()->lineCount(), 0);
}

TEST_F(TrafficLogTest, CapDeletesOnlyTheFirstShownLineOfAWrappedRecord) {
    const Bytes wide = Counting(252);
    const QString wideText = terminal::RecordText(terminal::ReceivePrefix(), wide);
    Write(terminal::ReceivePrefix(), wide, RecordColour::Red, true);
    const int wideLines = memo.ShownLineCount();
    ASSERT_GT(wideLines, 2) << "a record of 252 bytes wraps";
    // The start of the second shown line equals the number of characters on the first, which is
    // what one cut must remove.
    const int firstLineLength = memo.Document()->begin().layout()->lineAt(1).textStart();

    // Starts at the lines the wide record already takes, so one-line records fill the box to
    // exactly 100 and nothing is cut yet.
    for (int i = wideLines; i < 100; ++i) {
        Send({static_cast<std::uint8_t>(i)});
    }
    EXPECT_EQ(memo.ShownLineCount(), 100);
    EXPECT_EQ(FirstParagraph(), wideText);

    Send({0xAA});
    EXPECT_EQ(memo.ShownLineCount(), 100);
    // One line too many costs the wide record just its first shown line. The cut falls where the
    // text wrapped, so the remaining lines break as before and there is one fewer.
    EXPECT_EQ(FirstParagraph(), wideText.mid(firstLineLength));
    EXPECT_EQ(LinesOfFirstParagraph(), wideLines - 1);

    // Wide records alone: every record cuts the oldest one down line by line.
    log.Clear();
    for (int i = 0; i < 12; ++i) {
        Write(terminal::ReceivePrefix(), wide, RecordColour::Red, true);
        EXPECT_EQ(memo.ShownLineCount(), std::min(wideLines * (i + 1), 100));
        // What is left of the oldest record must be its tail, never a piece from the middle or the
        // start.
        EXPECT_TRUE(wideText.endsWith(FirstParagraph()));
        EXPECT_TRUE(memo.toPlainText().endsWith(wideText + QLatin1Char('\n')));
    }
}

// Without being shown the box counts paragraphs: these records would wrap, yet 100 of them stay
// whole, and the empty last paragraph makes 101.
TEST(TrafficLogUnshown, CapsByParagraphsUntilTheBoxIsShown) {
    widgets::LogView memo;
    app::LogViewBox box(memo);
    terminal::TrafficLog log(box);
    for (int i = 0; i < 150; ++i) {
        log.WriteTrafficRecord(terminal::SendPrefix(), Counting(252), RecordColour::None, true);
    }
    log.CommitPending();
    EXPECT_EQ(memo.Document()->blockCount(), 101);
}

TEST_F(TrafficLogTest, TypedTextStaysAndAnOpenTypedLineIsContinued) {
    struct Case {
        QString typed;
        QString expected;
    };
    // A record does not open a line of its own: it goes on wherever the text ends. Only a break
    // typed last, as in the second case, keeps the two apart.
    const Case cases[] = {
        {QStringLiteral("abc"), QStringLiteral("abc发送：  01\n")},
        {QStringLiteral("note\n"), QStringLiteral("note\n发送：  01\n")},
        {QStringLiteral("two\nlines"), QStringLiteral("two\nlines发送：  01\n")},
    };
    for (const Case& c : cases) {
        log.Clear();
        Type(c.typed);
        ASSERT_EQ(memo.toPlainText(), c.typed);
        Send({0x01});
        EXPECT_EQ(memo.toPlainText(), c.expected);

        // The record above ended in a break, so this letter starts a new line and the next record
        // continues it.
        Type(QStringLiteral("x"));
        Send({0x02});
        EXPECT_EQ(memo.toPlainText(), c.expected + QStringLiteral("x发送：  02\n"));
    }
}

TEST_F(TrafficLogTest, ClearEmptiesTheLogEvenWithTypedText) {
    Send({0x01}, RecordColour::Blue);
    Type(QStringLiteral("half a line"));
    log.Clear();
    EXPECT_EQ(memo.toPlainText(), QString());
    // One block is the least a document can have, so this is the empty state, with no leftover
    // paragraph.
    EXPECT_EQ(memo.Document()->blockCount(), 1);
    EXPECT_EQ(memo.ShownLineCount(), 0);
    EXPECT_FALSE(memo.Document()->isUndoRedoEnabled()) << "no history grows behind the log";

    Send({0x02});
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("发送：  02\n"));
    // The font must outlive the clear as well as the text that follows it.
    EXPECT_EQ(memo.font().pixelSize(), 11);
}

TEST_F(TrafficLogTest, ScrollFlagDecidesWhetherTheViewMoves) {
    QScrollBar& bar = *memo.verticalScrollBar();
    // The last 50 of these records each make the cap delete a line at the top, and even that must
    // not move the view.
    for (int i = 0; i < 150; ++i) {
        Send(Counting(5, static_cast<std::uint8_t>(i)), RecordColour::None, false);
        ASSERT_EQ(bar.value(), 0);
    }
    // Without room to scroll, a bar resting at 0 would prove nothing.
    ASSERT_GT(bar.maximum(), 0);

    Send({0x01}, RecordColour::None, true);
    EXPECT_EQ(bar.value(), bar.maximum());

    // The caret at the end, where records go, does not drag the view along.
    memo.moveCursor(QTextCursor::End);
    const int middle = bar.maximum() / 2;
    bar.setValue(middle);
    // The box is full, so each one-line record adds a line and deletes one: the bar's range stays
    // the same and its value must too.
    for (int i = 0; i < 5; ++i) {
        Send({0x02}, RecordColour::None, false);
        EXPECT_EQ(bar.value(), middle);
    }
    Send(Counting(252), RecordColour::None, true);
    EXPECT_EQ(bar.value(), bar.maximum());
}

// What the window shows of the box (its backing store) against the box painted anew.
void ExpectShownAsPaintedAnew(widgets::LogView& memo, const std::string& when) {
    // Lets outstanding paint events reach the backing store before it is read.
    QCoreApplication::processEvents();
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(memo.winId()).toImage();
    const QImage anew = memo.grab().toImage();
    ASSERT_EQ(shown.size(), anew.size());
    // The two pictures may differ in pixel format, and QImage compares as unequal then, so one is
    // converted first.
    EXPECT_EQ(shown.convertToFormat(anew.format()), anew) << when;
}

TEST_F(TrafficLogTest, EachCommitLeavesOnScreenWhatPaintingAnewShows) {
    // A blinking caret could change between the two looks; a steady one is in both.
    QStyleHints& hints = *QGuiApplication::styleHints();
    // The setting is shared by the whole application, so the old value is kept and put back at the
    // end.
    const int flashTime = hints.cursorFlashTime();
    hints.setCursorFlashTime(0);
    struct Case {
        const char* name;
        std::size_t bytes;
        int records;  // per commit
        bool scroll;
    };
    const Case cases[] = {
        {"one short record", 3, 1, true},     {"one wrapped record", 252, 1, true},
        {"many short records", 5, 30, true},  {"records filling the box", 252, 12, true},
        {"not scrolled, short", 4, 1, false}, {"not scrolled, wrapped", 100, 2, false},
    };
    QScrollBar& bar = *memo.verticalScrollBar();
    int n = 0;
    for (const Case& c : cases) {
        // The byte value keeps counting and the colour alternates from commit to commit, so rows
        // left over from an earlier picture differ from what belongs there.
        for (int commit = 0; commit < 8; ++commit) {
            for (int i = 0; i < c.records; ++i) {
                log.WriteTrafficRecord(
                    terminal::ReceivePrefix(), Counting(c.bytes, static_cast<std::uint8_t>(n++)),
                    commit % 2 ? RecordColour::Red : RecordColour::Blue, c.scroll);
            }
            log.CommitPending();
            ExpectShownAsPaintedAnew(memo,
                                     std::string(c.name) + ", commit " + std::to_string(commit));
        }
        // The next case starts from the middle of the kept lines.
        bar.setValue(bar.maximum() / 2);
    }
    // Typed text at the end and a selection above it move with the records.
    Type(QStringLiteral("typed"));
    // The selection lies in the oldest text, which is what the cap deletes and shifts, while the
    // typed word sits at the end where the records go in.
    QTextCursor selection(memo.Document());
    selection.setPosition(5);
    selection.setPosition(40, QTextCursor::KeepAnchor);
    memo.setTextCursor(selection);
    for (int commit = 0; commit < 4; ++commit) {
        Send(Counting(60, static_cast<std::uint8_t>(commit)), RecordColour::Red, true);
        ExpectShownAsPaintedAnew(memo, "after typing, commit " + std::to_string(commit));
    }
    hints.setCursorFlashTime(flashTime);
}

// The four counters with their labels as the window makes them.
struct CountersShown {
    widgets::Label recStrs{QStringLiteral("0")};
    widgets::Label recBytes{QStringLiteral("0")};
    widgets::Label sendStrs{QStringLiteral("0")};
    widgets::Label sendBytes{QStringLiteral("0")};
    // The counters work through these wrappers, and the wrappers through the labels above, so the
    // members must stay in this order.
    app::CounterLabelWidget recStrsLabel{recStrs};
    app::CounterLabelWidget recBytesLabel{recBytes};
    app::CounterLabelWidget sendStrsLabel{sendStrs};
    app::CounterLabelWidget sendBytesLabel{sendBytes};
    terminal::TrafficCounters counters{recStrsLabel, recBytesLabel, sendStrsLabel, sendBytesLabel};
};

class TrafficCountersTest : public testing::Test, protected CountersShown {
  protected:
    using Captions = std::vector<QString>;
    // In the order received frames, received bytes, sends, sent bytes.
    Captions Shown() {
        // The received counts and the tooltip reach their labels only through this call, so the
        // tests read the captions after it.
        counters.ShowCounts();
        return {recStrs.caption(), recBytes.caption(), sendStrs.caption(), sendBytes.caption()};
    }
    // The counts are unsigned, so one sum of 0 stands for all four being reset in these tests.
    std::uint64_t Total() const {
        return counters.rxFrames() + counters.rxBytes() + counters.txSends() + counters.txBytes();
    }
};

TEST_F(TrafficCountersTest, CountsAndShowsSendsAndFrames) {
    counters.CountSent(3);
    EXPECT_EQ(Shown(), (Captions{"0", "0", "1", "3"}));
    counters.CountSent(0);
    EXPECT_EQ(Shown(), (Captions{"0", "0", "2", "3"})) << "an empty send is still a send";
    counters.CountReceived(252);
    counters.CountReceived(7);
    EXPECT_EQ(Shown(), (Captions{"2", "259", "2", "3"}));
    EXPECT_EQ(counters.rxFrames(), 2u);
    EXPECT_EQ(counters.rxBytes(), 259u);
    EXPECT_EQ(counters.txSends(), 2u);
    EXPECT_EQ(counters.txBytes(), 3u);
}

TEST_F(TrafficCountersTest, FramesThatFailTheirCheckAreCountedInTheTooltip) {
    counters.CountReceived(3);
    Shown();
    EXPECT_EQ(recStrs.toolTip(), QString()) << "no tooltip without a failure";
    counters.CountReceived(2);
    counters.CountCheckFailed();
    counters.CountReceived(2);
    counters.CountCheckFailed();
    // Two failures are counted by now, but the label is still without a tooltip until ShowCounts
    // runs.
    EXPECT_EQ(recStrs.toolTip(), QString()) << "shown with the counts, at the log's commit";
    EXPECT_EQ(Shown(), (Captions{"3", "7", "0", "0"}));
    EXPECT_EQ(recStrs.toolTip(), QStringLiteral("校验失败的帧：2"));
    EXPECT_EQ(recBytes.toolTip(), QStringLiteral("校验失败的帧：2"));
    EXPECT_EQ(counters.checkFailures(), 2u);
    counters.Clear();
    // Clear writes the labels itself, without waiting for ShowCounts. Once set, the tooltip drops
    // to 0 and is not removed, and the sending side never gets one.
    EXPECT_EQ(recStrs.toolTip(), QStringLiteral("校验失败的帧：0"));
    EXPECT_EQ(sendStrs.toolTip(), QString());
}

TEST_F(TrafficCountersTest, ResetLeavesTheLabelsUntilTheNextCount) {
    counters.CountSent(5);
    counters.CountReceived(7);
    counters.CountReceived(8);
    counters.ResetCounters();
    // Shown() refreshes the labels here and they still keep the old numbers: after a reset a side
    // is redrawn only once it counts again.
    EXPECT_EQ(Shown(), (Captions{"2", "15", "1", "5"}));
    EXPECT_EQ(Total(), 0u);

    counters.CountSent(4);
    // The send starts over at 1 and 4 bytes while the receiving side keeps its 2 and 15; only the
    // next frame renews those.
    EXPECT_EQ(Shown(), (Captions{"2", "15", "1", "4"}));
    counters.CountReceived(1);
    EXPECT_EQ(Shown(), (Captions{"1", "1", "1", "4"}));
}

TEST_F(TrafficCountersTest, ClearSetsCountersAndLabelsToZero) {
    counters.CountSent(9);
    counters.CountReceived(6);
    counters.Clear();
    EXPECT_EQ(Shown(), (Captions{"0", "0", "0", "0"}));
    EXPECT_EQ(Total(), 0u);
    counters.CountReceived(2);
    // Unlike a reset, a clear leaves no old numbers behind: the sending side stays at 0 when only
    // a frame has been counted since.
    EXPECT_EQ(Shown(), (Captions{"1", "2", "0", "0"}));
}

TEST_F(TrafficCountersTest, CountsPast32BitsShowUnsigned) {
    // 2^31 would turn negative in a signed 32-bit number. Adding 2^31 - 1 and then 1 gives 2^32,
    // which would be 0 in an unsigned one.
    counters.CountSent(2147483648u);
    // Read without ShowCounts: a send updates its labels as it is counted, unlike a received
    // frame.
    EXPECT_EQ(sendBytes.caption(), QStringLiteral("2147483648"));
    counters.CountSent(2147483647u);
    counters.CountSent(1);
    EXPECT_EQ(sendBytes.caption(), QStringLiteral("4294967296"));
    EXPECT_EQ(counters.txBytes(), 4294967296u);
    // The largest 64-bit value, which would show as -1 if it were formatted as signed.
    counters.CountReceived(18446744073709551615u);
    counters.ShowCounts();
    EXPECT_EQ(recBytes.caption(), QStringLiteral("18446744073709551615"));
}

}  // namespace

namespace {

// The log as the user sees it: each run of text with the colour it shows in.
using Runs = std::vector<std::pair<QString, QColor>>;

// Two logs can hold the same picture in differently split fragments, so neighbours of one colour
// are joined, across paragraphs too. Comparing the result compares what is seen and not how the
// document is stored.
Runs ColouredRuns(widgets::LogView& memo) {
    Runs runs;
    for (QTextBlock block = memo.Document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QColor colour = it.fragment().charFormat().foreground().color();
            if (!runs.empty() && runs.back().second == colour) {
                runs.back().first += it.fragment().text();
            } else {
                runs.emplace_back(it.fragment().text(), colour);
            }
        }
        if (block.next().isValid()) {
            // An empty first paragraph has no fragment to carry its line break, so a run without a
            // valid colour is made for it.
            if (runs.empty()) runs.emplace_back(QString(), QColor());
            // A break has no colour of its own here and joins the run before it.
            runs.back().first += QLatin1Char('\n');
        }
    }
    return runs;
}

// One record to write to both logs: its direction, its length in bytes, its colour, where None
// keeps the current one, and whether the view follows it.
struct Step {
    bool receive;
    std::size_t n;
    RecordColour colour;
    bool scroll;
};

// Two logs side by side: one written record by record, one that commits only when asked.
class PendingLogTest : public testing::Test {
  protected:
    PendingLogTest() {
        // Both boxes get the same size, or their wrapping and with it the lines cut by the cap
        // would differ.
        for (widgets::LogView* memo : {&oneByOne, &pending}) {
            memo->resize(329, 519);
            memo->show();
        }
    }

    void Write(const Step& step, int index) {
        const QString prefix = step.receive ? terminal::ReceivePrefix() : terminal::SendPrefix();
        // The start value follows from the index, modulo 256, so neighbouring records differ and a
        // lost or swapped one shows in the text.
        const Bytes bytes = Counting(step.n, static_cast<std::uint8_t>(index * 13));
        oneByOneLog.WriteTrafficRecord(prefix, bytes, step.colour, step.scroll);
        oneByOneLog.CommitPending();
        pendingLog.WriteTrafficRecord(prefix, bytes, step.colour, step.scroll);
    }

    void Write(const std::vector<Step>& steps) {
        // The index runs on over several calls, so a batch does not start again with the bytes of
        // the records before it.
        for (const Step& step : steps) Write(step, written++);
    }

    // Commits what is pending and then compares text, colours, line count and scroll bar. The
    // bar's maximum is checked as well as its value, because the same value means another place in
    // a longer document.
    void ExpectSameShown(const char* name) {
        pendingLog.CommitPending();
        EXPECT_EQ(pending.toPlainText(), oneByOne.toPlainText()) << name;
        EXPECT_EQ(ColouredRuns(pending), ColouredRuns(oneByOne)) << name;
        EXPECT_EQ(pending.ShownLineCount(), oneByOne.ShownLineCount()) << name;
        EXPECT_EQ(pending.verticalScrollBar()->value(), oneByOne.verticalScrollBar()->value())
            << name;
        EXPECT_EQ(pending.verticalScrollBar()->maximum(), oneByOne.verticalScrollBar()->maximum())
            << name;
    }

    widgets::LogView oneByOne;
    widgets::LogView pending;
    app::LogViewBox oneByOneBox{oneByOne};
    app::LogViewBox pendingBox{pending};
    terminal::TrafficLog oneByOneLog{oneByOneBox};
    terminal::TrafficLog pendingLog{pendingBox};
    int written = 0;
};

std::vector<Step> Repeat(const std::vector<Step>& steps, int times) {
    std::vector<Step> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
    return all;
}

TEST_F(PendingLogTest, CommittingManyRecordsAtOnceShowsWhatOneByOneShows) {
    const Step wideFrame{true, 252, RecordColour::Red, true};
    // With no colour of its own this reply shows the colour current before it, so a batch has to
    // carry colours from record to record, even from those the cap removes before they are seen.
    const Step reply2{false, 4, RecordColour::None, false};
    const Step reply3{false, 2, RecordColour::Blue, false};
    const Step timed{false, 3, RecordColour::None, true};
    const Step shortFrame{true, 5, RecordColour::Red, true};
    struct Case {
        const char* name;
        std::vector<Step> before;  // committed before the batch
        std::vector<Step> batch;
    };
    const std::vector<Case> cases = {
        {"a few records into an empty log", {}, {shortFrame, timed, reply2}},
        {"wide frames far past the cap", {}, Repeat({wideFrame}, 40)},
        {"wide frames onto a full log", Repeat({shortFrame}, 120), Repeat({wideFrame}, 9)},
        {"frames with replies that do not scroll", Repeat({wideFrame}, 10),
         Repeat({wideFrame, reply2, reply3}, 30)},
        {"nothing scrolls", Repeat({reply2}, 30), Repeat({reply3, reply2}, 150)},
        {"the last scroll long before the end", Repeat({wideFrame}, 10),
         [&] {
             // Five frames ask to scroll, then 130 replies do not. The replies alone exceed the
             // cap of 100 lines, so the frames that asked are gone from the box when the batch is
             // committed.
             auto steps = Repeat({wideFrame}, 5);
             auto rest = Repeat({reply2}, 130);
             steps.insert(steps.end(), rest.begin(), rest.end());
             return steps;
         }()},
        {"empty records and one-pair records",
         {},
         Repeat({{false, 0, RecordColour::None, true}, {true, 1, RecordColour::Red, true}}, 90)},
        {"just under the cap", {}, Repeat({timed}, 99)},
    };
    for (const Case& c : cases) {
        oneByOneLog.Clear();
        pendingLog.Clear();
        Write(c.before);
        // Puts both boxes in the same state before the batch, so that only the way of committing
        // differs after it.
        pendingLog.CommitPending();
        // A view not at the bottom shows whether records that do not scroll leave it alone.
        if (!c.before.empty()) {
            for (widgets::LogView* memo : {&oneByOne, &pending}) {
                memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum() / 3);
            }
        }
        Write(c.batch);
        // Shows that the batch really waits; had it been committed early, the comparison below
        // would compare two logs written the same way.
        EXPECT_TRUE(pending.toPlainText() != oneByOne.toPlainText() || c.batch.empty())
            << c.name << ": the batch is still pending";
        ExpectSameShown(c.name);
    }
}

TEST_F(PendingLogTest, TypedTextBetweenRecordsContinuesTheLastCommittedLine) {
    // Moving the caret is what brings the pending records in, so it has to come before the key
    // presses: the text then lands after them.
    const auto type = [](widgets::LogView& memo, const QString& text) {
        memo.moveCursor(QTextCursor::End);
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&memo, &press);
        }
    };
    Write(Repeat({{true, 30, RecordColour::Red, true}}, 3));
    // The caret's move is a use too: the records come in before it.
    type(oneByOne, QStringLiteral("note"));
    type(pending, QStringLiteral("note"));
    EXPECT_TRUE(pending.toPlainText().endsWith(QStringLiteral("\nnote")));
    Write(Repeat({{false, 2, RecordColour::None, true}}, 2));
    ExpectSameShown("typed text between records");
    // The first of the two later records goes on in the typed line, also when it arrives through a
    // batch.
    EXPECT_TRUE(pending.toPlainText().contains(QStringLiteral("note发送：  ")));
}

TEST_F(PendingLogTest, AClearEmptiesEverythingWrittenBeforeIt) {
    std::vector<QString> seen;
    pendingLog.SetRecordHook(
        [&](const QString& prefix, std::span<const std::uint8_t> bytes,
            const terminal::RecordStamp&) { seen.push_back(terminal::RecordText(prefix, bytes)); });
    Write(Repeat({{true, 3, RecordColour::Red, true}}, 2));
    pendingLog.CommitPending();
    // Blue is set by records that are cleared before they are ever committed. The record after the
    // clear has no colour of its own, so both logs must still show it in blue.
    Write(Repeat({{false, 1, RecordColour::Blue, true}}, 2));
    oneByOneLog.Clear();
    pendingLog.Clear();
    EXPECT_EQ(pending.toPlainText(), QString());
    Write(Repeat({{false, 1, RecordColour::None, true}}, 1));
    ExpectSameShown("clear between pending records");
    // 2 committed, 2 cleared while pending and 1 after the clear.
    EXPECT_EQ(seen.size(), 5u) << "the hook saw the cleared records too";
}

TEST_F(PendingLogTest, TheRecordHookSeesEveryRecordTheCapDeletesUnseen) {
    std::vector<Bytes> seen;
    pendingLog.SetRecordHook(
        [&](const QString&, std::span<const std::uint8_t> bytes, const terminal::RecordStamp&) {
            // The bytes are copied because the span only views the writer's buffer, here a
            // temporary that is gone after the call.
            seen.emplace_back(bytes.begin(), bytes.end());
        });
    for (int i = 0; i < 500; ++i) {
        pendingLog.WriteTrafficRecord(terminal::ReceivePrefix(),
                                      Counting(252, static_cast<std::uint8_t>(i)),
                                      RecordColour::Red, true);
    }
    // Checked before the commit: the hook runs as records are written, so it does not miss those
    // the cap drops from the batch.
    ASSERT_EQ(seen.size(), 500u);
    EXPECT_EQ(seen[0], Counting(252, 0));
    // The start value wraps: 499 - 256 = 243.
    EXPECT_EQ(seen[499], Counting(252, static_cast<std::uint8_t>(499)));
    pendingLog.CommitPending();
    EXPECT_EQ(pending.ShownLineCount(), terminal::TrafficLog::kMaxShownLines);
}

TEST_F(PendingLogTest, EveryUseOfTheBoxCommitsFirst) {
    // Each entry reaches the box by a way of its own, by key, mouse, wheel, menu, hiding or size.
    // The resize goes to 330 because the box is 329 wide and an unchanged size would send no
    // event.
    const std::vector<std::pair<const char*, std::function<void()>>> uses = {
        {"a key", [&] { QTest::keyClick(&pending, Qt::Key_End); }},
        {"copy", [&] { QTest::keyClick(&pending, Qt::Key_C, Qt::ControlModifier); }},
        {"a mouse press", [&] { QTest::mouseClick(pending.viewport(), Qt::LeftButton); }},
        {"the wheel",
         [&] {
             QWheelEvent wheel(QPointF(10, 10), pending.mapToGlobal(QPointF(10, 10)), QPoint(),
                               QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
             QApplication::sendEvent(pending.viewport(), &wheel);
         }},
        {"the context menu",
         [&] {
             QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                    pending.viewport()->mapToGlobal(QPoint(5, 5)));
             QApplication::sendEvent(pending.viewport(), &menu);
         }},
        {"hiding (the window closing)", [&] { pending.hide(); }},
        {"a resize", [&] { pending.resize(330, 519); }},
    };
    // Keeps a menu from opening during the test; the event itself still reaches the box.
    pending.setContextMenuPolicy(Qt::NoContextMenu);
    for (const auto& [name, use] : uses) {
        // Shown again for each case, as one of the uses hides it.
        pending.show();
        pendingLog.Clear();
        pendingLog.WriteTrafficRecord(terminal::SendPrefix(), Bytes{0x01}, RecordColour::None,
                                      true);
        // Also shows that reading the text does not commit by itself; otherwise the check after
        // the use would pass without it.
        ASSERT_TRUE(pending.toPlainText().isEmpty()) << name << ": pending before the use";
        use();
        EXPECT_EQ(pending.toPlainText(), QStringLiteral("发送：  01\n")) << name;
    }
}

TEST_F(PendingLogTest, APointerPassingOverTheBoxLeavesTheLogToItsPace) {
    // The box tracks the mouse: a move without a button reads and changes nothing in it.
    const auto move = [&](Qt::MouseButtons buttons) {
        const QPointF at(20, 20);
        QMouseEvent event(QEvent::MouseMove, at, pending.viewport()->mapToGlobal(at), Qt::NoButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(pending.viewport(), &event);
    };
    pendingLog.WriteTrafficRecord(terminal::SendPrefix(), Bytes{0x01}, RecordColour::None, true);
    move(Qt::NoButton);
    EXPECT_TRUE(pendingLog.HasPending()) << "passing over";
    EXPECT_TRUE(pending.toPlainText().isEmpty());
    // The same event with a button held is a drag, and selecting text needs the record to be
    // there.
    move(Qt::LeftButton);
    EXPECT_FALSE(pendingLog.HasPending()) << "a drag selects: it sees the record";
    EXPECT_EQ(pending.toPlainText(), QStringLiteral("发送：  01\n"));
}

TEST_F(PendingLogTest, NothingStaysPendingLongerThanItsPaceAllows) {
    // The labels the commit hook refreshes, as the session wires them.
    CountersShown shown;
    terminal::TrafficCounters& counters = shown.counters;
    // The test never calls ShowCounts itself, so the captions compared at the end can only have
    // come from a commit.
    pendingLog.SetCommitHook([&] { counters.ShowCounts(); });

    using terminal::CommitPace;
    // Generous bounds for a loaded machine: what they hold is that the timer commits at all.
    constexpr int kNormalBoundMs = 1000;
    constexpr int kFloodBoundMs = 20 * CommitPace::kFloodCommitEveryMs;
    struct Burst {
        int frames;
        std::size_t bytes;
        bool afterQuiet;  // written once the log has been quiet
    };
    struct Case {
        const char* name;
        std::vector<Burst> bursts;  // each written at once, then left to the commit timer
        bool flooding;              // the pace after the last burst's commit
    };
    const Case cases[] = {
        {"quiet: one record", {{1, 2, true}}, false},
        {"trickle: a short record per commit",
         {{1, 3, false}, {1, 3, false}, {1, 3, false}},
         false},
        {"partial: a few lines per commit",
         {{1, 60, false}, {1, 60, false}, {1, 60, false}, {1, 60, false}},
         false},
        {"flood: every commit replaces the box",
         {{10, 252, false}, {10, 252, false}, {10, 252, false}},
         true},
        {"flood then quiet", {{10, 252, false}, {10, 252, false}, {1, 5, true}}, false},
    };
    for (const Case& c : cases) {
        oneByOneLog.Clear();
        pendingLog.Clear();
        counters.Clear();
        std::uint64_t frames = 0;
        std::uint64_t bytes = 0;
        for (const Burst& burst : c.bursts) {
            // Twice the quiet time, so that the log surely counts as quiet when the burst begins.
            // The wait also runs the event loop.
            if (burst.afterQuiet) QTest::qWait(2 * CommitPace::kQuietMs);
            // Read before writing: the burst waits at the pace left by the last commit, and its
            // own commit may change that pace.
            const bool wasFlooding = pendingLog.flooding();
            for (int i = 0; i < burst.frames; ++i) {
                Write({true, burst.bytes, RecordColour::Red, true}, written++);
                counters.CountReceived(burst.bytes);
                ++frames;
                bytes += burst.bytes;
            }
            const int bound = wasFlooding ? kFloodBoundMs : kNormalBoundMs;
            // Runs the event loop while it waits, without which the commit timer could not fire.
            // CommitPending is not called on this log, so only the timer can end the wait.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !pendingLog.HasPending(); }, bound))
                << c.name << ": still pending after " << bound << " ms";
        }
        EXPECT_EQ(pendingLog.flooding(), c.flooding) << c.name;
        EXPECT_EQ(pending.toPlainText(), oneByOne.toPlainText()) << c.name;
        EXPECT_EQ(pending.verticalScrollBar()->value(), oneByOne.verticalScrollBar()->value())
            << c.name;
        EXPECT_EQ(shown.recStrs.caption(), QString::number(frames)) << c.name;
        EXPECT_EQ(shown.recBytes.caption(), QString::number(bytes)) << c.name;
    }
}

// Feeds the pace with commits, each given as its lines and the time since the one before, then
// asks how long a new record would wait. No clock or timer runs, so the delays can be compared
// exactly.
TEST(CommitPace, CommitsAtOnceAfterQuietAndSlowerOnlyWhileEachCommitFillsTheBox) {
    using terminal::CommitPace;
    // Shown lines that fit the box at once; a flood is judged against this number and not against
    // the cap.
    constexpr int kVisible = 39;
    constexpr qint64 kNormal = CommitPace::kCommitEveryMs;
    constexpr qint64 kFlood = CommitPace::kFloodCommitEveryMs;
    struct Commit {
        int lines;
        qint64 sinceLastMs;
    };
    struct Case {
        const char* name;
        std::vector<Commit> commits;
        bool flooding;
        qint64 recordAfterMs;  // a record this long after the last commit
        qint64 delayMs;        // waits this long
    };
    // The delay is what remains of the current interval: a record 5 ms after a commit waits
    // kNormal - 5, and one after kQuietMs waits 0, even in a flood. At the flood's interval 39
    // lines keep the flood going and 38 end it. Three lines after only 2 ms do not start one,
    // though their rate taken by itself is high.
    const Case cases[] = {
        {"the first record", {}, false, 0, kNormal},
        {"a record after quiet", {{1, 500}}, false, CommitPace::kQuietMs, 0},
        {"trickle", {{1, 500}, {1, kNormal}, {2, kNormal}}, false, 5, kNormal - 5},
        {"partial: each commit leaves shown lines in place",
         {{6, kNormal}, {7, kNormal}, {5, kNormal}},
         false,
         5,
         kNormal - 5},
        {"a rate that would fill the box at the flood's pace",
         {{15, kNormal}},
         true,
         5,
         kFlood - 5},
        {"flood", {{200, kNormal}, {300, kFlood}, {kVisible, kFlood}}, true, 20, kFlood - 20},
        {"a flood that thins to less than the box",
         {{200, kNormal}, {kVisible - 1, kFlood}},
         false,
         20,
         kNormal - 20},
        {"flood then quiet", {{200, kNormal}, {200, kFlood}}, true, CommitPace::kQuietMs, 0},
        {"the first commit after a flood and quiet",
         {{200, kFlood}, {1, 400}},
         false,
         5,
         kNormal - 5},
        {"an early commit with a few lines", {{2, kNormal}, {3, 2}}, false, 5, kNormal - 5},
        {"a late commit of a flood", {{200, kNormal}, {200, 3 * kFlood}}, true, 0, kFlood},
    };
    for (const Case& c : cases) {
        // A fresh pace for each case, since it remembers whether it is flooding from one commit to
        // the next.
        CommitPace pace;
        for (const Commit& commit : c.commits)
            pace.Committed(commit.lines, commit.sinceLastMs, kVisible);
        EXPECT_EQ(pace.flooding(), c.flooding) << c.name;
        EXPECT_EQ(pace.DelayMs(c.recordAfterMs), c.delayMs) << c.name;
    }
}

}  // namespace
