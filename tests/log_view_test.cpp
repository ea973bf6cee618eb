/*
 * Checks the log box in its two states: the text lives in a text edit's document once Document()
 * is called or someone works in the box, and otherwise in a glyph text that draws itself. Several
 * tests put the same lines into one box of each kind, the text edit serving as the reference, and
 * compare text, line counts, colours or screen pictures. The LogViewAtWork tests drive one box
 * with keys, mouse and focus events and follow the text as it moves between the two states with
 * its caret and selection.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdint>
#include <functional>
#include <vector>

#include "terminal/traffic_log.h"
#include "widgets/log_view.h"

namespace {

using widgets::LogLine;

// An odd seed makes a sent record, an even one a received record. Byte values step by 13 and wrap
// at 256, so n = 3 and seed = 1 give 1, 14 and 27. As 13 shares no factor with 256, up to 256
// bytes are all different.
QString Record(std::size_t n, int seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return terminal::RecordText(seed % 2 ? terminal::SendPrefix() : terminal::ReceivePrefix(),
                                bytes);
}

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// The same steps on the text edit's document and on the glyph text.
struct Both {
    Both() {
        for (widgets::LogView* box : {&memo, &view}) {
            box->resize(329, 519);
            box->show();
        }
        // From here on memo keeps its text in the text edit; view is not asked for its document
        // and stays with the glyph text.
        memo.Document();
    }
    // Checks after the step that neither box changed its state; if one had, the comparison would
    // set the same implementation against itself.
    void Do(const std::function<void(widgets::LogView&)>& step) {
        step(memo);
        step(view);
        EXPECT_TRUE(memo.editing());
        EXPECT_FALSE(view.editing());
    }
    void Commit(const std::vector<LogLine>& lines, bool clearFirst = false) {
        memo.CommitLines(lines, clearFirst, terminal::TrafficLog::kMaxShownLines);
        view.CommitLines(lines, clearFirst, terminal::TrafficLog::kMaxShownLines);
    }
    // Text, line count and each paragraph's colours agree.
    void ExpectSame(const std::string& where) const {
        // A differing text ends the comparison here, because the loop below looks up colours in
        // the glyph text at the positions of memo's text. An ASSERT leaves only this function; the
        // calling test goes on.
        ASSERT_EQ(view.toPlainText(), memo.toPlainText()) << where;
        ASSERT_EQ(view.ShownLineCount(), memo.ShownLineCount()) << where;
        int paragraph = 0;
        for (QTextBlock block = memo.document()->begin(); block.isValid();
             block = block.next(), ++paragraph) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Fragment positions count from the start of the document, ColourAt from the start
                // of the paragraph: a fragment at 110 with length 3 in a block at 100 covers
                // characters 10 to 12.
                for (int at = fragment.position() - block.position();
                     at < fragment.position() - block.position() + fragment.length(); ++at) {
                    ASSERT_EQ(view.glyphs().ColourAt(paragraph, at),
                              fragment.charFormat().foreground().color())
                        << where << ": paragraph " << paragraph << ", character " << at;
                }
            }
        }
    }
    widgets::LogView memo;
    widgets::LogView view;
};

TEST(LogView, KeepsTheTextLinesAndColoursOfTheBox) {
    Both both;
    both.ExpectSame("empty");
    // Size 0 leaves the prefix alone, while 252 and 255 wrap over many lines; four rounds of
    // fifteen sizes give 60 single records.
    const std::size_t sizes[] = {0, 1, 252, 7, 50, 252, 3, 120, 252, 252, 16, 255, 1, 90, 40};
    int step = 0;
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t n : sizes) {
            const QColor colour = step % 3 == 0 ? kRed : step % 3 == 1 ? kBlue : QColor(Qt::black);
            both.Commit({{Record(n, step), colour, true}});
            both.ExpectSame("record " + std::to_string(step));
            ++step;
        }
        // Several records in one commit, the last one still open.
        both.Commit({{Record(252, step), kRed, true},
                     {Record(30, step + 1), kBlue, true},
                     {Record(12, step + 2), kRed, false}});
        both.ExpectSame("open line, round " + std::to_string(round));
        // An empty text that closes its line adds nothing but the line end to the record left open
        // above.
        both.Commit({{QString(), kRed, true}});
        both.ExpectSame("line ended, round " + std::to_string(round));
    }
    // More records than the box keeps, in one commit after a clear.
    std::vector<LogLine> many;
    for (int i = 0; i < 30; ++i) many.push_back({Record(100 + i, i), kBlue, true});
    both.Commit(many, true);
    both.ExpectSame("cleared first");
}

TEST(LogView, DeletesShownLinesAsTheBoxDoes) {
    // Counts of lines to delete: part of a wrapped record, all of it, beyond the text.
    for (const int count : {1, 3, 15, 16, 17, 40, 400}) {
        Both both;
        both.Commit({{Record(252, 1), kRed, true},
                     {Record(5, 2), kBlue, true},
                     {Record(252, 3), kRed, false}});
        both.Do([&](widgets::LogView& box) { box.DeleteFirstShownLines(count); });
        both.ExpectSame("deleted " + std::to_string(count));
    }
}

TEST(LogView, AppendsAndEndsLinesAsTheBoxDoes) {
    Both both;
    const auto append = [&](const QString& text, const QColor& colour) {
        both.Do([&](widgets::LogView& box) { box.AppendText(text, colour); });
    };
    // The text edit's result is the reference: the test does not say what ending an empty or
    // already ended line should do, only that both boxes do the same.
    const auto end = [&] { both.Do([](widgets::LogView& box) { box.EndLastLine(); }); };
    end();
    both.ExpectSame("ended while empty");
    append(QStringLiteral("typed"), kRed);
    append(Record(40, 3), kBlue);
    both.ExpectSame("two colours on one line");
    end();
    end();
    both.ExpectSame("ended twice");
    append(QStringLiteral("two\nparagraphs\n"), kRed);
    both.ExpectSame("line breaks in the text");
}

// A commit at the bottom moves what stays as pixels: the picture is the one a fresh paint of
// the same text gives.
TEST(LogView, ShowsWhatAFreshPaintShows) {
    widgets::LogView view;
    view.resize(329, 519);
    view.show();
    widgets::LogView fresh;
    fresh.resize(329, 519);
    fresh.show();
    std::vector<LogLine> all;
    // Each record goes in as a commit of its own, with sizes of 0, 11, 22 and on to 88, then 9 at
    // i = 9, so both short and wrapped records move the text up.
    for (int i = 0; i < 40; ++i) {
        const std::vector<LogLine> lines{
            {Record(static_cast<std::size_t>(i * 11 % 90), i), i % 2 ? kRed : kBlue, true}};
        view.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
        view.ScrollToBottom();
        // Paints each commit before the next one comes; without it the paints could merge and less
        // of the text would move as pixels.
        QCoreApplication::processEvents();
        all.insert(all.end(), lines.begin(), lines.end());
    }
    fresh.CommitLines(all, false, terminal::TrafficLog::kMaxShownLines);
    fresh.ScrollToBottom();
    ASSERT_EQ(view.toPlainText(), fresh.toPlainText());
    // What the window holds on screen, not a new paint of it.
    const auto onScreen = [](widgets::LogView& box) {
        QCoreApplication::processEvents();
        // The picture is taken through the box's own window, so the viewport's place is given
        // relative to the box, which leaves out frame and scroll bar.
        const QRect area(box.viewport()->mapTo(&box, QPoint()), box.viewport()->size());
        return box.screen()
            ->grabWindow(box.winId(), area.x(), area.y(), area.width(), area.height())
            .toImage();
    };
    const QImage shown = onScreen(fresh);
    // Two empty pictures would be equal as well, so at least one pixel of the exact record red
    // must be there before the comparison counts.
    bool red = false;
    for (int y = 0; y < shown.height() && !red; ++y) {
        for (int x = 0; x < shown.width() && !red; ++x) red = shown.pixelColor(x, y) == kRed;
    }
    ASSERT_TRUE(red) << "the records are painted in their colours";
    EXPECT_EQ(onScreen(view), shown);
}

}  // namespace

namespace {
TEST(LogView, PaintsAsTheBoxPaints) {
#ifdef Q_OS_WIN
    // Windows' font engine draws the glyph runs a little differently from the text edit; the
    // glyph text is not pixel for pixel there yet, and the window does not use it.
    GTEST_SKIP() << "glyph runs are not drawn as the text edit draws them on Windows";
#endif
    Both both;
    std::vector<LogLine> lines;
    for (int i = 0; i < 12; ++i)
        lines.push_back(
            {Record(static_cast<std::size_t>(i * 23 % 120), i), i % 2 ? kRed : kBlue, true});
    both.Commit(lines);
    both.memo.ScrollToBottom();
    both.view.ScrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_EQ(both.memo.verticalScrollBar()->maximum(), both.view.verticalScrollBar()->maximum());
    const QImage a = both.memo.viewport()->grab().toImage();
    const QImage b = both.view.viewport()->grab().toImage();
    // Both boxes have the same size, so a's width and height serve for b too. Counting the
    // differing pixels shows in a failure how far apart the pictures are.
    int diff = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++diff;
    EXPECT_EQ(diff, 0);
}
}  // namespace

namespace {

// A box in the window's size with records in it, left as the log leaves it: nobody has
// worked in it yet.
struct Shown {
    Shown() {
        box.resize(329, 519);
        box.show();
    }
    // Seeds run upwards from seed, so sent and received records take turns. Each record closes its
    // line, which leaves an empty last line below them.
    void Records(int count, int seed, const QColor& colour, std::size_t bytes = 40) {
        std::vector<LogLine> lines;
        for (int i = 0; i < count; ++i) lines.push_back({Record(bytes, seed + i), colour, true});
        box.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
        box.ScrollToBottom();
    }
    // Sends the key presses straight to the box, so it needs no focus. A line break goes as the
    // Return key with a carriage return as its text, the way a keyboard delivers it; other
    // characters are told by their text alone.
    void Type(const QString& text) {
        for (const QChar c : text) {
            const bool enter = c == QLatin1Char('\n');
            QKeyEvent press(QEvent::KeyPress, enter ? Qt::Key_Return : Qt::Key_unknown,
                            Qt::NoModifier, enter ? QStringLiteral("\r") : QString(c));
            QApplication::sendEvent(&box, &press);
        }
    }
    // Tells the box about a change of focus without making one: hasFocus() and the application's
    // focus widget stay as they were.
    void Focus(QEvent::Type type) {
        QFocusEvent focus(type, Qt::TabFocusReason);
        QApplication::sendEvent(&box, &focus);
    }
    widgets::LogView box;
};

TEST(LogViewAtWork, TypingGoesWhereTheCaretIsInTheColourBeforeIt) {
    Shown shown;
    shown.Records(3, 0, kRed);
    ASSERT_FALSE(shown.box.editing());
    EXPECT_GT(shown.box.WrapWidth(), 300) << "the log's writer measures records against it";
    const QString before = shown.box.toPlainText();
    shown.Type(QStringLiteral("typed"));
    EXPECT_TRUE(shown.box.editing());
    EXPECT_EQ(shown.box.toPlainText(), before + QStringLiteral("typed"))
        << "an untouched caret follows the records to the end";
    // The last paragraph was empty before the typing, so its colour comes from the record above
    // it.
    const QTextBlock last = shown.box.Document()->lastBlock();
    EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), kRed);
}

TEST(LogViewAtWork, TheTextComesBackFromTheTextEditWithTheCaret) {
    Shown shown;
    shown.Records(3, 0, kBlue, 1);
    shown.Focus(QEvent::FocusIn);
    shown.Type(QStringLiteral("ab\ncd"));
    // The caret into the third record, before its pair.
    const int offset = 5;
    QTextCursor caret = shown.box.textCursor();
    // Paragraph 2 is the received record of the byte 2. Its prefix with the two spaces is five
    // characters long, so offset 5 stands just before 02.
    caret.setPosition(shown.box.Document()->findBlockByNumber(2).position() + offset);
    shown.box.setTextCursor(caret);
    const int lines = shown.box.ShownLineCount();
    const QString text = shown.box.toPlainText();
    shown.Focus(QEvent::FocusOut);
    ASSERT_FALSE(shown.box.editing()) << "nothing is selected: the glyph text takes over";
    EXPECT_EQ(shown.box.toPlainText(), text);
    EXPECT_EQ(shown.box.ShownLineCount(), lines) << "typed lines count as the box shows them";

    // The cap cuts the first record while the glyph text has the log; the caret moves with
    // the text it stood in. The first new record continues the typed line.
    shown.Records(97, 10, kRed, 1);
    // The five lines before, of which the last takes the first new record, grow to 102 with the
    // empty one at the end; one line goes at the top and Record(1, 1) becomes the first.
    ASSERT_EQ(shown.box.ShownLineCount(), terminal::TrafficLog::kMaxShownLines);
    EXPECT_TRUE(shown.box.toPlainText().startsWith(Record(1, 1) + u'\n'));
    EXPECT_TRUE(shown.box.toPlainText().contains(QStringLiteral("ab\ncd") + Record(1, 10)));
    shown.Focus(QEvent::FocusIn);
    shown.Type(QStringLiteral("X"));
    // With one record gone the caret's paragraph is number 1, and the X stands between prefix and
    // pair: X02 after the two spaces.
    EXPECT_EQ(shown.box.Document()->findBlockByNumber(1).text(),
              Record(1, 2).left(offset) + QStringLiteral("X") + Record(1, 2).mid(offset));
}

// The input method asks the box about itself as it loses the focus; that alone must not
// keep the text in the text edit.
TEST(LogViewAtWork, LosingTheFocusForRealLetsTheBoxRest) {
    Shown shown;
    shown.Records(5, 0, kRed);
    // Unlike Shown::Focus, this needs real focus, which only a widget in the active window gets;
    // the plain click then gives it to the box without selecting anything.
    QApplication::setActiveWindow(&shown.box);
    QTest::mouseClick(shown.box.viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown.box.hasFocus());
    ASSERT_TRUE(shown.box.editing());
    shown.box.clearFocus();
    EXPECT_FALSE(shown.box.editing());
}

TEST(LogViewAtWork, SelectionByMouseCopiesWhatItCovers) {
    Shown shown;
    shown.Records(5, 0, kRed);
    widgets::LogView& box = shown.box;
    const int line = 13;
    QTest::mousePress(box.viewport(), Qt::LeftButton, {}, QPoint(6, 4 + line / 2));
    QTest::mouseMove(box.viewport(), QPoint(120, 4 + line + line / 2));
    QTest::mouseRelease(box.viewport(), Qt::LeftButton, {}, QPoint(120, 4 + line + line / 2));
    ASSERT_TRUE(box.textCursor().hasSelection());
    const QString selected = box.textCursor().selectedText();
    EXPECT_TRUE(selected.startsWith(QStringLiteral("接收："))) << selected.toStdString();
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    // QTextCursor gives paragraph ends as U+2029, the clipboard has them as line feeds.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QString(selected).replace(QChar::ParagraphSeparator, u'\n'));
    shown.Focus(QEvent::FocusOut);
    EXPECT_TRUE(box.editing()) << "the selection stays shown";
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(box.textCursor().selectedText().size(), box.toPlainText().size());
}

}  // namespace

namespace {

// What the window holds on screen for the box's viewport, painted afresh.
QImage OnScreen(widgets::LogView& box) {
    // repaint() paints at once instead of queueing, so each call of OnScreen is one more full
    // paint of the viewport.
    box.viewport()->repaint();
    const QRect area(box.viewport()->mapTo(&box, QPoint()), box.viewport()->size());
    return box.screen()
        ->grabWindow(box.winId(), area.x(), area.y(), area.width(), area.height())
        .toImage();
}

TEST(LogView, TilesShowWhatTheTextEditShows) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "glyph runs are not drawn as the text edit draws them on Windows";
#endif
    struct Case {
        const char* name;
        std::vector<LogLine> lines;
        bool tiled;
    };
    std::vector<LogLine> records;
    for (int i = 0; i < 60; ++i) {
        const QColor colour = i % 3 == 0 ? kRed : i % 3 == 1 ? kBlue : QColor(Qt::black);
        records.push_back({Record(static_cast<std::size_t>(i * 37 % 160), i), colour, true});
    }
    // Record(255, 0) lacks one byte value, 243, as 255 * 13 leaves 243 over multiples of 256;
    // Record(255, 1) lacks 244 instead, so the two together show all 256 pairs. The last case
    // holds a tab, which must keep the box from using tiles and still give the same picture.
    const std::vector<Case> cases{
        {"records in three colours, wrapped ones among them", records, true},
        {"every pair, in one wrapped record",
         {{Record(255, 0), kRed, true}, {Record(255, 1), kBlue, true}},
         true},
        {"typed text and colours changing inside a line",
         {{QStringLiteral("typed, Chinese 中文 and digits"), kBlue, false},
          {Record(20, 3), kRed, true},
          {QStringLiteral("01 FF"), kBlue, false},
          {QStringLiteral(" 0A 7F"), kRed, true}},
         true},
        {"glyphs that touch each other", {{QStringLiteral("FFFF F0F0"), kRed, true}}, true},
        {"text the glyph table cannot show", {{QStringLiteral("tab\there"), kBlue, true}}, false},
    };
    for (const Case& c : cases) {
        widgets::LogView memo;
        widgets::LogView view;
        for (widgets::LogView* box : {&memo, &view}) {
            box->resize(329, 519);
            box->show();
        }
        memo.Document();
        for (widgets::LogView* box : {&memo, &view}) {
            box->CommitLines(c.lines, false, terminal::TrafficLog::kMaxShownLines);
            box->ScrollToBottom();
        }
        QCoreApplication::processEvents();
        const QImage expected = OnScreen(memo);
        // The first paint draws glyphs and sees the tiles come out the same.
        OnScreen(view);
        ASSERT_EQ(OnScreen(view), expected) << c.name;
        EXPECT_EQ(view.glyphs().paintedTiles(), c.tiled) << c.name;
        // Half a page up, then a part of the box alone.
        for (widgets::LogView* box : {&memo, &view}) {
            // A text that fits the box has a maximum of 0 and stays where it is; only the longer
            // ones scroll.
            box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum() / 2);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(OnScreen(view), OnScreen(memo)) << c.name << ", scrolled";
    }
}

// Selecting moves the text into the text edit, which paints on its own background; the tiles
// take over again when the box rests.
TEST(LogView, TilesGiveWayToTheSelectionAndTheCaret) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "glyph runs are not drawn as the text edit draws them on Windows";
#endif
    widgets::LogView memo;
    widgets::LogView view;
    for (widgets::LogView* box : {&memo, &view}) {
        box->resize(329, 519);
        box->show();
        for (int i = 0; i < 30; ++i) {
            const std::vector<LogLine> line{
                {Record(static_cast<std::size_t>(i * 29 % 120), i), i % 2 ? kRed : kBlue, true}};
            box->CommitLines(line, false, terminal::TrafficLog::kMaxShownLines);
        }
    }
    memo.Document();
    QCoreApplication::processEvents();
    OnScreen(view);
    ASSERT_EQ(OnScreen(view), OnScreen(memo));
    ASSERT_TRUE(view.glyphs().paintedTiles());
    // A caret that does not blink looks the same in both.
    QApplication::setCursorFlashTime(0);
    // Each box in turn has the focus, as the window's one log box would.
    const auto steps = [](widgets::LogView& box) {
        std::vector<QImage> shown;
        QApplication::setActiveWindow(&box);
        QCoreApplication::processEvents();
        QTest::mousePress(box.viewport(), Qt::LeftButton, {}, QPoint(40, 30));
        QTest::mouseMove(box.viewport(), QPoint(200, 90));
        QTest::mouseRelease(box.viewport(), Qt::LeftButton, {}, QPoint(200, 90));
        EXPECT_TRUE(box.textCursor().hasSelection());
        shown.push_back(OnScreen(box));
        QTextCursor caret = box.textCursor();
        caret.clearSelection();
        box.setTextCursor(caret);
        shown.push_back(OnScreen(box));
        QCoreApplication::processEvents();
        box.clearFocus();
        EXPECT_FALSE(box.hasFocus());
        shown.push_back(OnScreen(box));
        return shown;
    };
    const std::vector<QImage> expected = steps(memo);
    const std::vector<QImage> seen = steps(view);
    // After the last step nothing is selected and the focus is gone, so view must have returned to
    // the glyph text.
    EXPECT_FALSE(view.editing());
    EXPECT_TRUE(view.glyphs().paintedTiles());
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Two null pictures would compare equal, so each must hold something.
        EXPECT_FALSE(seen[i].isNull());
        EXPECT_EQ(seen[i], expected[i]) << "step " << i;
    }
}

}  // namespace
