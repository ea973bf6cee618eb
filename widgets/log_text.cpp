#include "widgets/log_text.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace widgets {

LogText::LogText(const QFont& font) : wrap_(font) {
    // The text edit's own layout says how high its lines are and where their baseline lies:
    // whole pixels, leading and all. Lines that hold a prefix mix the Latin face and the CJK
    // one; where lines of one face come out otherwise, only the text edit places them right.
    QTextDocument document;
    document.setDefaultFont(font);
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
    if (!last.runs.empty() && last.runs.back().colour == colour) {
        last.runs.back().length += static_cast<int>(text.size());
    } else {
        last.runs.push_back({static_cast<int>(text.size()), colour});
    }
    Wrap(last);
}

void LogText::Append(const QString& text, const QColor& colour) {
    qsizetype from = 0;
    for (qsizetype end = text.indexOf(u'\n'); end >= 0; end = text.indexOf(u'\n', from)) {
        AppendToLast(text.mid(from, end - from), colour);
        paragraphs_.emplace_back();
        from = end + 1;
    }
    AppendToLast(text.mid(from), colour);
}

void LogText::EndLastLine() {
    if (!paragraphs_.back().text.isEmpty()) paragraphs_.emplace_back();
}

void LogText::Clear() {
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
    return LineCount() - (paragraphs_.back().text.isEmpty() ? 1 : 0);
}

void LogText::CutFront(Paragraph& paragraph, int count) {
    removed_ += count;
    paragraph.text.remove(0, count);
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
    for (const Run& run : paragraphs_[static_cast<std::size_t>(paragraph)].runs) {
        if (position < run.length) return run.colour;
        position -= run.length;
    }
    return {};
}

const LogText::Glyphs& LogText::GlyphsOf(QChar c) {
    auto found = glyphs_.find(c.unicode());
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
        glyphs.font = -1;
    }
    return *glyphs_.insert(c.unicode(), glyphs);
}

void LogText::Paint(QPainter& painter, int first, int last, qreal left, int top) {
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
        next.setLineWidth(lineWidth_ > 0 ? lineWidth_ : 1e6);
    }
    layout.endLayout();
    if (line >= layout.lineCount()) return;
    const QTextLine shown = layout.lineAt(line);
    QList<QTextLayout::FormatRange> none;
    painter.save();
    painter.translate(left - shown.x(), baseline - shown.ascent() - shown.y());
    layout.draw(&painter, QPointF(), none, QRectF(shown.rect()));
    painter.restore();
}

}  // namespace widgets
