/*
 * Holds the log as paragraphs, each with its text, coloured runs whose lengths add up to that
 * text, and the places where its wrapped lines start. Appending rewraps just the last paragraph,
 * and lines are cut at line starts so that the rest keeps its wrapping. At least one paragraph
 * remains after each change, since appended text goes into the last one. Painting first tries to
 * compose lines from ready-made glyph tiles, falls back to glyph runs, and leaves paragraphs that
 * are not simple to Qt's text layout.
 */
#include "widgets/log_text.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintEngine>
#include <QPainter>
#include <QPixmap>
#include <QRegion>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

namespace widgets {

LogText::LogText(const QFont& font) : wrap_(font) {
    // The text edit's own layout says how high its lines are and where their baseline lies:
    // whole pixels, leading and all. Lines that hold a prefix mix the Latin face and the CJK
    // one; where lines of one face come out otherwise, only the text edit places them right.
    QTextDocument document;
    document.setDefaultFont(font);
    // Three paragraphs: both faces, Latin alone, CJK alone. The first sets the line height and
    // ascent, and the loop compares the other two with it.
    document.setPlainText(QStringLiteral("接收： 0A\n0A\n接收"));
    QAbstractTextDocumentLayout& layout = *document.documentLayout();
    const QTextBlock mixed = document.begin();
    lineHeight_ = static_cast<int>(std::lround(layout.blockBoundingRect(mixed).height()));
    ascent_ = mixed.layout()->lineAt(0).ascent();
    for (QTextBlock block = mixed.next(); block.isValid(); block = block.next()) {
        if (std::lround(layout.blockBoundingRect(block).height()) != lineHeight_ ||
            block.layout()->lineAt(0).ascent() != ascent_) {
            evenLines_ = false;
        }
    }
    paragraphs_.emplace_back();
}

void LogText::SetLineWidth(qreal width) {
    if (width == lineWidth_) return;
    lineWidth_ = width;
    for (Paragraph& paragraph : paragraphs_) Wrap(paragraph);
}

void LogText::Wrap(Paragraph& paragraph) {
    // starts leaves out the first line, which begins at 0: breaks at 100 and 200 give {100, 200}
    // and three lines. It stays empty for an empty text or a width of 0 or less, which means one
    // unwrapped line.
    paragraph.starts.clear();
    paragraph.simple = wrap_.AdvanceOf(paragraph.text) >= 0;
    if (lineWidth_ > 0 && !paragraph.text.isEmpty()) {
        paragraph.starts = wrap_.LineStarts(paragraph.text, lineWidth_);
    }
}

void LogText::AppendToLast(const QString& text, const QColor& colour) {
    if (text.isEmpty()) return;
    Paragraph& last = paragraphs_.back();
    last.text += text;
    // Text in the colour of the last run lengthens it, so a run ends just where the colour changes
    // and glyphs can be drawn in longer batches.
    if (!last.runs.empty() && last.runs.back().colour == colour) {
        last.runs.back().length += static_cast<int>(text.size());
    } else {
        last.runs.push_back({static_cast<int>(text.size()), colour});
    }
    Wrap(last);
}

void LogText::Append(const QString& text, const QColor& colour) {
    qsizetype from = 0;
    // The text "ab", newline, "cd", newline adds ab to the last paragraph, puts cd in a new one
    // and leaves an empty one open for what comes next.
    for (qsizetype end = text.indexOf(u'\n'); end >= 0; end = text.indexOf(u'\n', from)) {
        AppendToLast(text.mid(from, end - from), colour);
        paragraphs_.emplace_back();
        from = end + 1;
    }
    AppendToLast(text.mid(from), colour);
}

void LogText::EndLastLine() {
    // An empty last paragraph is already a fresh line; adding another would show a blank line.
    if (!paragraphs_.back().text.isEmpty()) paragraphs_.emplace_back();
}

void LogText::Clear() {
    // Counted before the paragraphs go. removed_ adds up the characters taken from the front,
    // separators included.
    removed_ += Length();
    paragraphs_.clear();
    paragraphs_.emplace_back();
}

int LogText::LineCount() const {
    int lines = 0;
    for (const Paragraph& paragraph : paragraphs_) lines += paragraph.Lines();
    return lines;
}

int LogText::ShownLineCount() const {
    // An empty last paragraph waits for text and is not shown as a line, so an empty log counts 0
    // here though LineCount gives 1.
    return LineCount() - (paragraphs_.back().text.isEmpty() ? 1 : 0);
}

void LogText::CutFront(Paragraph& paragraph, int count) {
    removed_ += count;
    paragraph.text.remove(0, count);
    // count has to be the start of a wrapped line and no more than the text's length: the loop
    // takes it off the front runs, dropping those used up, and would run out of runs otherwise.
    for (int left = count; left > 0;) {
        Run& run = paragraph.runs.front();
        const int cut = std::min(left, run.length);
        run.length -= cut;
        left -= cut;
        if (run.length == 0) paragraph.runs.erase(paragraph.runs.begin());
    }
    // The rest wraps as it did: its first line starts where a line started.
    std::vector<int> starts;
    for (const int start : paragraph.starts) {
        // A cut at 100 turns starts {100, 200} into {100}: the line at 100 is now the first, whose
        // start is not listed.
        if (start > count) starts.push_back(start - count);
    }
    paragraph.starts = std::move(starts);
}

int LogText::DeleteFirstShownLines(int count) {
    const int before = LineCount();
    while (count > 0) {
        Paragraph& first = paragraphs_.front();
        const int lines = first.Lines();
        if (lines > count) {
            // The paragraph is longer than what is left to cut. The first line is not listed in
            // starts, so the line to keep begins at starts[count - 1]; a cut of 2 lines uses
            // starts[1].
            CutFront(first, first.starts[static_cast<std::size_t>(count - 1)]);
            break;
        }
        count -= lines;
        if (paragraphs_.size() == 1) {
            Clear();
            break;
        }
        removed_ += first.text.size() + 1;
        paragraphs_.pop_front();
    }
    // Measured and not taken from count: clearing a lone paragraph of 3 lines leaves an empty
    // line, so 2 lines are gone.
    return before - LineCount();
}

int LogText::CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines) {
    if (clearFirst) Clear();
    for (const LogLine& line : lines) {
        AppendToLast(line.text, line.colour);
        if (line.ends) EndLastLine();
    }
    // Counted from the end: the paragraphs kept, the last one's open line not counted.
    const bool lastLineOpen = !lines.empty() && !lines.back().ends;
    auto block = paragraphs_.end() - 1;
    if (block->text.isEmpty() || lastLineOpen) {
        if (block == paragraphs_.begin()) return 0;
        --block;
    }
    // Walks back from the newest paragraph until maxShownLines, which must be 1 or more, is used
    // up. With paragraphs of 2, 3 and 2 lines and a limit of 4, the last leaves room for 2, so the
    // middle one loses its first line and the oldest goes: 3 lines cut.
    for (int room = maxShownLines;; --block) {
        const int blockLines = block->Lines();
        if (blockLines >= room) {
            int cut = 0;
            for (auto front = paragraphs_.begin(); front != block; ++front) {
                cut += front->Lines();
                removed_ += front->text.size() + 1;
            }
            if (blockLines > room) {
                CutFront(*block, block->starts[static_cast<std::size_t>(blockLines - room - 1)]);
                cut += blockLines - room;
            }
            paragraphs_.erase(paragraphs_.begin(), block);
            return cut;
        }
        room -= blockLines;
        if (block == paragraphs_.begin()) return 0;
    }
}

QString LogText::PlainText() const {
    QString text;
    for (const Paragraph& paragraph : paragraphs_) {
        if (&paragraph != &paragraphs_.front()) text += u'\n';
        text += paragraph.text;
    }
    // As a text document gives its plain text.
    text.replace(QChar::Nbsp, u' ');
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

std::int64_t LogText::Length() const {
    std::int64_t length = -1;
    for (const Paragraph& paragraph : paragraphs_) length += paragraph.text.size() + 1;
    return length;
}

void LogText::WriteTo(QTextDocument& document) const {
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const Paragraph& paragraph : paragraphs_) {
        if (&paragraph != &paragraphs_.front()) cursor.insertBlock();
        for (int at = 0; const Run& run : paragraph.runs) {
            QTextCharFormat format;
            format.setForeground(run.colour);
            cursor.insertText(paragraph.text.mid(at, run.length), format);
            at += run.length;
        }
    }
    cursor.endEditBlock();
}

void LogText::ReadFrom(const QTextDocument& document, const QColor& plain) {
    paragraphs_.clear();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        Paragraph& paragraph = paragraphs_.emplace_back();
        paragraph.text = block.text();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QBrush brush = fragment.charFormat().foreground();
            const QColor colour = brush.style() == Qt::NoBrush ? plain : brush.color();
            if (!paragraph.runs.empty() && paragraph.runs.back().colour == colour) {
                paragraph.runs.back().length += fragment.length();
            } else {
                paragraph.runs.push_back({fragment.length(), colour});
            }
        }
        Wrap(paragraph);
    }
    if (paragraphs_.empty()) paragraphs_.emplace_back();
}

QColor LogText::ColourAt(int paragraph, int position) const {
    // position is counted down by the runs passed: with runs of 3 and 5, position 4 becomes 1 in
    // the second. Past the text an invalid colour comes back.
    for (const Run& run : paragraphs_[static_cast<std::size_t>(paragraph)].runs) {
        if (position < run.length) return run.colour;
        position -= run.length;
    }
    return {};
}

const LogText::Glyphs& LogText::GlyphsOf(QChar c) {
    const char16_t u = c.unicode();
    // Two caches: an array for the lowest codes, a table for the rest. A later call may add to the
    // table and move its entries, so callers use or copy the result before asking for the next
    // character.
    if (u < ascii_.size() && ascii_[u]) return *ascii_[u];
    auto found = glyphs_.find(u);
    if (found != glyphs_.end()) return *found;
    // The text layout says which face shows the character and with which glyph.
    QTextLayout layout(QString(c), wrap_.font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    Glyphs glyphs{0, 0, line.horizontalAdvance()};
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (!runs.isEmpty() && !runs.front().glyphIndexes().isEmpty()) {
        const QRawFont font = runs.front().rawFont();
        auto known = std::find(fonts_.begin(), fonts_.end(), font);
        if (known == fonts_.end()) known = fonts_.insert(fonts_.end(), font);
        glyphs.font = static_cast<int>(known - fonts_.begin());
        glyphs.index = runs.front().glyphIndexes().front();
    } else {
        // No glyph to draw: callers skip the ink and still move on by the advance.
        glyphs.font = -1;
    }
    if (u < ascii_.size()) return *(ascii_[u] = glyphs);
    return *glyphs_.insert(u, glyphs);
}

namespace {

// Upper-case digits and 0 to 9 count: B gives 11, b gives -1, so lower-case pairs are drawn
// character by character.
int HexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// The format of the image the painter's pixels land in; Invalid when they land elsewhere.
QImage::Format LandingFormat(QPainter& painter) {
    const QPaintDevice* target = painter.paintEngine()->paintDevice();
    if (target->devType() == QInternal::Image) return static_cast<const QImage*>(target)->format();
    if (target->devType() == QInternal::Pixmap) {
        return static_cast<const QPixmap*>(target)->hasAlphaChannel()
                   ? QImage::Format_ARGB32_Premultiplied
                   : QImage::Format_RGB32;
    }
    return QImage::Format_Invalid;
}

// What the painter's device holds in rect, in the painter's coordinates; null when that
// cannot be read.
QImage Landed(QPainter& painter, const QRect& rect) {
    const QPaintDevice* target = painter.paintEngine()->paintDevice();
    const QRect at = painter.deviceTransform().mapRect(rect);
    QImage image;
    if (target->devType() == QInternal::Image) image = *static_cast<const QImage*>(target);
    if (target->devType() == QInternal::Pixmap) {
        image = static_cast<const QPixmap*>(target)->toImage();
    }
    if (!image.rect().contains(at)) return {};
    return image.copy(at);
}

}  // namespace

void LogText::Paint(QPainter& painter, const QRegion& region, const QBrush& background, int first,
                    int last, qreal left, int top) {
    paintedTiles_ = false;
    // Tiles are prepared for one background colour, which a pattern or gradient does not have.
    if (background.style() == Qt::SolidPattern &&
        PaintTiled(painter, region, background.color().rgba(), first, last, left, top)) {
        return;
    }
    painter.fillRect(region.boundingRect(), background);
    PaintGlyphs(painter, first, last, left, top);
}

void LogText::PaintGlyphs(QPainter& painter, int first, int last, qreal left, int top) {
    int line = 0;
    for (const Paragraph& paragraph : paragraphs_) {
        const int lines = paragraph.Lines();
        for (int i = std::max(0, first - line); i < lines && line + i < last; ++i) {
            PaintLine(painter, paragraph, i, left,
                      top + (line + i - first) * lineHeight_ + ascent_);
        }
        line += lines;
        if (line >= last) return;
    }
}

bool LogText::PaintTiled(QPainter& painter, const QRegion& region, QRgb background, int first,
                         int last, qreal left, int top) {
    // Tiles are pixels of the device: they hold where it is painted pixel for pixel.
    const QTransform& toDevice = painter.deviceTransform();
    if (painter.device()->devicePixelRatio() != 1 || toDevice.type() > QTransform::TxTranslate ||
        toDevice.dx() != std::round(toDevice.dx()) || toDevice.dy() != std::round(toDevice.dy())) {
        return false;
    }
    const QImage::Format format = LandingFormat(painter);
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied) {
        return false;
    }
    // The outcome is kept per image format: no entry means not yet compared, false means the
    // device's glyphs differ and tiles are not used for it.
    const auto proven = proven_.constFind(format);
    if (proven != proven_.constEnd() && !*proven) return false;
    tiles_.Prepare(format, background, lineHeight_, ascent_);
    const QRect area = region.boundingRect();
    // The block starts at x = 0 whatever the region's left edge, so its columns are the painter's
    // x.
    const int width = area.right() + 1;
    const int count = std::max(0, last - first);
    // The block is reused between paints while format and width match and it is tall enough.
    // ComposeLine clears the rows of a line before filling them, so pixels of an earlier paint do
    // not show.
    if (block_.format() != format || block_.width() != width ||
        block_.height() < count * lineHeight_) {
        block_ = QImage(width, std::max(1, count) * lineHeight_, format);
    }
    int check = -1;  // a line whose pixels show whether the device draws glyphs as the tiles
    std::optional<QPainter> glyphPainter;
    int line = 0;
    for (const Paragraph& paragraph : paragraphs_) {
        if (line >= last) break;
        const int lines = paragraph.Lines();
        for (int i = std::max(0, first - line); i < lines && line + i < last; ++i) {
            const int row = (line + i - first) * lineHeight_;
            bool inked = false;
            const Composed composed = ComposeLine(paragraph, i, left, row, inked);
            // Nothing has reached the painter yet, so giving up here lets Paint start over with
            // glyphs.
            if (composed == Composed::No) return false;
            if (composed == Composed::Glyphs) {
                // Its glyphs stay inside the line: they are drawn into it as the device would.
                if (!glyphPainter) glyphPainter.emplace(&block_);
                PaintLine(*glyphPainter, paragraph, i, left, row + ascent_);
                // A line drawn with glyphs says nothing about the tiles, so it cannot serve as the
                // check.
                inked = false;
            }
            const QRect shown(0, top + row, width, lineHeight_);
            // A line partly outside the region may be clipped on the device, so its pixels could
            // differ for that reason alone.
            if (inked && check < 0 && region.intersected(shown) == QRegion(shown)) check = row;
        }
        line += lines;
    }
    // Painting on the block has to end before the block is read or drawn.
    glyphPainter.reset();
    if (proven == proven_.constEnd()) {
        // Until the device has shown its own glyphs to be the tiles' pixels, it gets glyphs.
        painter.fillRect(area, QColor::fromRgba(background));
        PaintGlyphs(painter, first, last, left, top);
        // Without a usable line, or when the device cannot be read, no verdict is stored and the
        // next paint tries again.
        if (check >= 0) {
            const QImage landed = Landed(painter, QRect(0, top + check, width, lineHeight_));
            if (!landed.isNull()) {
                proven_.insert(format, landed.convertToFormat(format) ==
                                           block_.copy(0, check, width, lineHeight_));
            }
        }
        return true;
    }
    // The block covers just the lines; these two fills cover the area above and below. With an
    // area of rows 0 to 199, top 4 and ten 16-pixel lines, end is 164 and the lower strip is 36
    // rows high.
    const QColor fill = QColor::fromRgba(background);
    if (top > area.top())
        painter.fillRect(area.left(), area.top(), area.width(), top - area.top(), fill);
    const int end = top + count * lineHeight_;
    if (end <= area.bottom())
        painter.fillRect(area.left(), end, area.width(), area.bottom() + 1 - end, fill);
    if (count > 0)
        painter.drawImage(QPoint(0, top), block_, QRect(0, 0, width, count * lineHeight_));
    paintedTiles_ = true;
    return true;
}

LogText::Composed LogText::ComposeLine(const Paragraph& paragraph, int line, qreal left, int row,
                                       bool& inked) {
    // No gives up tiles for the whole paint, Glyphs leaves the line's rows cleared for PaintLine,
    // and Tiles means the pixels are in the block.
    if (!paragraph.simple) return Composed::No;
    const int width = block_.width();
    // Rows of the block, found once: each look-up of a row checks whether to copy the image.
    const qsizetype stride = block_.bytesPerLine() / static_cast<qsizetype>(sizeof(QRgb));
    QRgb* const rows = reinterpret_cast<QRgb*>(block_.bits()) + row * stride;
    const auto clear = [&] {
        for (int y = 0; y < lineHeight_; ++y) {
            std::fill_n(rows + y * stride, width, tiles_.background());
        }
    };
    clear();
    const int from = line == 0 ? 0 : paragraph.starts[static_cast<std::size_t>(line - 1)];
    const int to = line + 1 < paragraph.Lines() ? paragraph.starts[static_cast<std::size_t>(line)]
                                                : static_cast<int>(paragraph.text.size());
    const QString& text = paragraph.text;
    qreal x = left;
    int inkEnd = std::numeric_limits<int>::min();
    bool touching = false;
    int runIndex = 0;
    int runEnd = paragraph.runs.empty() ? 0 : paragraph.runs.front().length;
    std::array<LogTiles::Glyph, 2> glyphs{};
    for (int at = 0; at < to;) {
        while (at >= runEnd && runIndex + 1 < static_cast<int>(paragraph.runs.size())) {
            runEnd += paragraph.runs[static_cast<std::size_t>(++runIndex)].length;
        }
        // Jumps to the line's first character; continue runs the loop above again so that runIndex
        // follows.
        if (at < from) {
            at = from;
            continue;
        }
        std::size_t count = 0;
        quint32 piece = 0;
        qreal advance = 0;
        int length = 1;
        std::array<int, 2> faces{};
        const auto add = [&](QChar c) {
            const Glyphs found = GlyphsOf(c);
            if (found.font >= 0 && c != u' ') {
                faces[count] = found.font;
                glyphs[count++] = {nullptr, found.font, found.index, advance};
            }
            advance += found.advance;
        };
        // Gives -1 unless three characters are left on this line, so a pair split by a line break
        // is not taken as one piece.
        const int high = at + 2 < to ? HexValue(text[at + 1]) : -1;
        const int low = at + 2 < to ? HexValue(text[at + 2]) : -1;
        if (text[at] == u' ' && high >= 0 && low >= 0 && at + 3 <= runEnd) {
            // The piece is part of what selects the tile. For " 3F" it is 0x1003F, for 3F at a
            // line's start 0x2003F; a single character keeps its code, at most 0xFFFF, so the
            // three kinds cannot clash. The run test keeps a pair in one colour.
            piece = 0x10000U | static_cast<quint32>(high << 4 | low);
            length = 3;
            add(text[at]);
            add(text[at + 1]);
            add(text[at + 2]);
        } else if (at == from && at + 1 < to && HexValue(text[at]) >= 0 &&
                   HexValue(text[at + 1]) >= 0 && at + 2 <= runEnd) {
            // A wrapped record's later lines start with a pair's digits, its space left behind.
            piece =
                0x20000U | static_cast<quint32>(HexValue(text[at]) << 4 | HexValue(text[at + 1]));
            length = 2;
            add(text[at]);
            add(text[at + 1]);
        } else {
            piece = text[at].unicode();
            add(text[at]);
        }
        if (count > 0) {
            for (std::size_t i = 0; i < count; ++i) {
                // Filled in after the look-ups: GlyphsOf may add a face and move what fonts_
                // holds, which would leave an earlier pointer dangling.
                glyphs[i].font = &fonts_[static_cast<std::size_t>(faces[i])];
            }
            const qreal start = std::floor(x);
            // The part of x past the whole pixel, in 64ths: 12.25 gives start 12 and phase 16.
            const int phase = static_cast<int>(std::lround((x - start) * 64));
            const QRgb colour = paragraph.runs[static_cast<std::size_t>(runIndex)].colour.rgba();
            const LogTiles::Tile* tile =
                tiles_.Of(piece, colour, phase, std::span(glyphs.data(), count));
            if (tile == nullptr) return Composed::No;
            if (tile->width > 0 && !touching) {
                const int column = static_cast<int>(start) + tile->left;
                // Glyphs that touch the same column blend into each other, which tiles cannot.
                touching = column < inkEnd;
                // inkEnd is one past the last inked column: at 20, a piece starting in column 20
                // is clear of it and one in 19 touches. From then on nothing is copied, since the
                // line is drawn as glyphs.
                inkEnd = column + tile->width;
                // Clips the tile to the block: 7 columns from column -2 skip 2 and copy 5.
                const int skip = std::max(0, -column);
                const int copied = std::min(inkEnd, width) - column - skip;
                if (!touching && copied > 0) {
                    // Pieces are a few pixels wide: a call to copy each row would cost more.
                    const QRgb* from = tile->pixels.data() + skip;
                    QRgb* into = rows + column + skip;
                    for (int y = 0; y < lineHeight_; ++y) {
                        for (int i = 0; i < copied; ++i) into[i] = from[i];
                        from += tile->width;
                        into += stride;
                    }
                }
                inked = true;
            }
        }
        x += advance;
        at += length;
    }
    if (!touching) return Composed::Tiles;
    // Wipes the tiles copied before the touch, or the glyphs would be drawn over them.
    clear();
    return Composed::Glyphs;
}

void LogText::PaintLine(QPainter& painter, const Paragraph& paragraph, int line, qreal left,
                        qreal baseline) {
    const int from = line == 0 ? 0 : paragraph.starts[static_cast<std::size_t>(line - 1)];
    const int to = line + 1 < paragraph.Lines() ? paragraph.starts[static_cast<std::size_t>(line)]
                                                : static_cast<int>(paragraph.text.size());
    if (!paragraph.simple) {
        PaintLaidOut(painter, paragraph, line, left, baseline);
        return;
    }
    // One glyph run per face and colour.
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(to - from);
    positions.reserve(to - from);
    int runFont = -1;
    QColor runColour;
    qreal x = left;
    const auto flush = [&] {
        // Also keeps fonts_ from being indexed by -1: characters without a face add no index.
        if (indexes.isEmpty()) return;
        QGlyphRun run;
        run.setRawFont(fonts_[static_cast<std::size_t>(runFont)]);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        painter.setPen(runColour);
        painter.drawGlyphRun(QPointF(0, baseline), run);
        indexes.clear();
        positions.clear();
    };
    int runIndex = 0;
    int runEnd = paragraph.runs.empty() ? 0 : paragraph.runs.front().length;
    // Starts at 0 and not at from, because the runs are counted from the paragraph's start.
    for (int at = 0; at < to; ++at) {
        while (at >= runEnd && runIndex + 1 < static_cast<int>(paragraph.runs.size())) {
            runEnd += paragraph.runs[static_cast<std::size_t>(++runIndex)].length;
        }
        if (at < from) continue;
        const Glyphs& glyphs = GlyphsOf(paragraph.text[at]);
        const QColor& colour = paragraph.runs[static_cast<std::size_t>(runIndex)].colour;
        if (glyphs.font != runFont || colour != runColour) {
            flush();
            runFont = glyphs.font;
            runColour = colour;
        }
        if (glyphs.font >= 0 && paragraph.text[at] != u' ') {
            indexes.append(glyphs.index);
            positions.append(QPointF(x, 0));
        }
        x += glyphs.advance;
    }
    flush();
}

void LogText::PaintLaidOut(QPainter& painter, const Paragraph& paragraph, int line, qreal left,
                           qreal baseline) {
    // The whole paragraph is laid out to draw one line, since where a line breaks depends on the
    // text before it.
    QTextLayout layout(paragraph.text, wrap_.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (int at = 0; const Run& run : paragraph.runs) {
        QTextCharFormat format;
        format.setForeground(run.colour);
        formats.append({at, run.length, format});
        at += run.length;
    }
    layout.setFormats(formats);
    layout.beginLayout();
    for (QTextLine next = layout.createLine(); next.isValid(); next = layout.createLine()) {
        // Without a wrap width, a width far beyond a normal line keeps the paragraph on one.
        next.setLineWidth(lineWidth_ > 0 ? lineWidth_ : 1e6);
    }
    layout.endLayout();
    if (line >= layout.lineCount()) return;
    const QTextLine shown = layout.lineAt(line);
    QList<QTextLayout::FormatRange> none;
    painter.save();
    // Moves the line from its place in the layout so that its left edge is at left and its
    // baseline at baseline.
    painter.translate(left - shown.x(), baseline - shown.ascent() - shown.y());
    layout.draw(&painter, QPointF(), none, QRectF(shown.rect()));
    painter.restore();
}

}  // namespace widgets
