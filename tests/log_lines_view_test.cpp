/*
 * Holds the glyph view LogLinesView to the behaviour of LogView, which serves as the reference.
 * Both carries out each step on the two boxes, and ExpectSame then compares text, shown line count
 * and the colour of each character. The last test leaves the reference aside: it compares the
 * screen picture of a view built up in many commits with one filled in a single commit.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <cstdint>
#include <functional>
#include <vector>

#include "terminal/traffic_log.h"
#include "widgets/log_lines_view.h"
#include "widgets/log_view.h"

namespace {

using widgets::LogLine;

// Fills n bytes with i * 13 + seed, cut to eight bits, so records differ but repeat from run to
// run. An odd seed gives a send record and an even one a receive record: n = 3 and seed = 1 give a
// send of 1, 14 and 27.
QString Record(std::size_t n, int seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + seed);
    return terminal::RecordText(seed % 2 ? terminal::SendPrefix() : terminal::ReceivePrefix(),
                                bytes);
}

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

// The same steps on the box of today and on the glyph view.
struct Both {
    // Wrapping depends on the width, so the boxes need equal sizes before their shown lines can be
    // compared.
    Both() {
        for (QAbstractScrollArea* box :
             {static_cast<QAbstractScrollArea*>(&memo), static_cast<QAbstractScrollArea*>(&view)}) {
            box->resize(329, 519);
            box->show();
        }
    }
    void Do(const std::function<void(widgets::LogView&)>& onMemo,
            const std::function<void(widgets::LogLinesView&)>& onView) {
        onMemo(memo);
        onView(view);
    }
    void Commit(const std::vector<LogLine>& lines, bool clearFirst = false) {
        // Both boxes get the same cap, so they have to drop the same old lines once it is passed.
        memo.CommitLines(lines, clearFirst, terminal::TrafficLog::kMaxShownLines);
        view.CommitLines(lines, clearFirst, terminal::TrafficLog::kMaxShownLines);
    }
    // Text, line count and each paragraph's colours agree.
    void ExpectSame(const std::string& where) const {
        // A failed ASSERT leaves only this method, and the calling test goes on; where tells which
        // step failed first.
        ASSERT_EQ(view.toPlainText(), memo.toPlainText()) << where;
        ASSERT_EQ(view.ShownLineCount(), memo.ShownLineCount()) << where;
        int paragraph = 0;
        for (QTextBlock block = memo.document()->begin(); block.isValid();
             block = block.next(), ++paragraph) {
            // A fragment is a run of characters in one format, and its position counts from the
            // start of the document. Subtracting the block's position gives the column: a block at
            // 100 with a fragment at 104 of length 3 covers columns 4 to 6. An empty paragraph has
            // no fragments and so no colours to compare.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                for (int at = fragment.position() - block.position();
                     at < fragment.position() - block.position() + fragment.length(); ++at) {
                    ASSERT_EQ(view.text().ColourAt(paragraph, at),
                              fragment.charFormat().foreground().color())
                        << where << ": paragraph " << paragraph << ", character " << at;
                }
            }
        }
    }
    widgets::LogView memo;
    widgets::LogLinesView view;
};

TEST(LogLinesView, KeepsTheTextLinesAndColoursOfTheBox) {
    Both both;
    both.ExpectSame("empty");
    const std::size_t sizes[] = {0, 1, 252, 7, 50, 252, 3, 120, 252, 252, 16, 255, 1, 90, 40};
    int step = 0;
    for (int round = 0; round < 4; ++round) {
        for (const std::size_t n : sizes) {
            // The colours go round by step: 0 is red, 1 is blue, 2 is black, 3 is red again.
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
        // An empty text that ends its line closes the one left open above, so the next round
        // starts on a new line.
        both.Commit({{QString(), kRed, true}});
        both.ExpectSame("line ended, round " + std::to_string(round));
    }
    // More records than the box keeps, in one commit after a clear.
    std::vector<LogLine> many;
    // The lengths run from 100 to 129 bytes, so the records do not all wrap alike.
    for (int i = 0; i < 30; ++i) many.push_back({Record(100 + i, i), kBlue, true});
    both.Commit(many, true);
    both.ExpectSame("cleared first");
}

TEST(LogLinesView, DeletesShownLinesAsTheBoxDoes) {
    // Counts of lines to delete: part of a wrapped record, all of it, beyond the text.
    for (const int count : {1, 3, 15, 16, 17, 40, 400}) {
        // New boxes for each count, so one deletion does not change the start of the next. The
        // last record is left open, which covers deleting while a line is unfinished.
        Both both;
        both.Commit({{Record(252, 1), kRed, true},
                     {Record(5, 2), kBlue, true},
                     {Record(252, 3), kRed, false}});
        both.Do([&](widgets::LogView& memo) { memo.DeleteFirstShownLines(count); },
                [&](widgets::LogLinesView& view) { view.DeleteFirstShownLines(count); });
        both.ExpectSame("deleted " + std::to_string(count));
    }
}

TEST(LogLinesView, AppendsAndEndsLinesAsTheBoxDoes) {
    Both both;
    const auto append = [&](const QString& text, const QColor& colour) {
        both.Do([&](widgets::LogView& memo) { memo.AppendText(text, colour); },
                [&](widgets::LogLinesView& view) { view.AppendText(text, colour); });
    };
    const auto end = [&] {
        both.Do([](widgets::LogView& memo) { memo.EndLastLine(); },
                [](widgets::LogLinesView& view) { view.EndLastLine(); });
    };
    // With no text there is no last line to end; the boxes have to agree on this case too.
    end();
    both.ExpectSame("ended while empty");
    append(QStringLiteral("typed"), kRed);
    append(Record(40, 3), kBlue);
    both.ExpectSame("two colours on one line");
    end();
    end();
    both.ExpectSame("ended twice");
    // The text brings its own line breaks, one of them at the very end, so a single append has to
    // make several paragraphs.
    append(QStringLiteral("two\nparagraphs\n"), kRed);
    both.ExpectSame("line breaks in the text");
}

// A commit at the bottom moves what stays as pixels: the picture is the one a fresh paint of
// the same text gives.
TEST(LogLinesView, ShowsWhatAFreshPaintShows) {
    widgets::LogLinesView view;
    view.resize(329, 519);
    view.show();
    widgets::LogLinesView fresh;
    fresh.resize(329, 519);
    fresh.show();
    std::vector<LogLine> all;
    for (int i = 0; i < 40; ++i) {
        const std::vector<LogLine> lines{
            {Record(static_cast<std::size_t>(i * 11 % 90), i), i % 2 ? kRed : kBlue, true}};
        view.CommitLines(lines, false, terminal::TrafficLog::kMaxShownLines);
        view.ScrollToBottom();
        // Lets the view paint after each commit. Without it the paints could merge into one at the
        // end, and the moving of pixels would not be tested.
        QCoreApplication::processEvents();
        all.insert(all.end(), lines.begin(), lines.end());
    }
    fresh.CommitLines(all, false, terminal::TrafficLog::kMaxShownLines);
    fresh.ScrollToBottom();
    // If the texts differed, a difference between the pictures would say nothing about painting.
    ASSERT_EQ(view.toPlainText(), fresh.toPlainText());
    // What the window holds on screen, not a new paint of it.
    const auto onScreen = [](widgets::LogLinesView& box) {
        QCoreApplication::processEvents();
        // The viewport's place within the box leaves frame and scroll bars out of the picture.
        const QRect area(box.viewport()->mapTo(&box, QPoint()), box.viewport()->size());
        return box.screen()
            ->grabWindow(box.winId(), area.x(), area.y(), area.width(), area.height())
            .toImage();
    };
    const QImage shown = onScreen(fresh);
    // Two blank pictures would also be equal, so one pixel of pure red has to be found first. The
    // loops stop at the first hit.
    bool red = false;
    for (int y = 0; y < shown.height() && !red; ++y) {
        for (int x = 0; x < shown.width() && !red; ++x) red = shown.pixelColor(x, y) == kRed;
    }
    ASSERT_TRUE(red) << "the records are painted in their colours";
    EXPECT_EQ(onScreen(view), shown);
}

}  // namespace
