#pragma once

#include <QColor>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "widgets/log_tiles.h"
#include "widgets/log_wrap.h"

class QPainter;
class QRegion;
class QTextDocument;

namespace widgets {

// A record's text in the colour it was written in; `ends` when its line ends after it.
struct LogLine {
    QString text;
    QColor colour;
    bool ends = true;
};

// The text of the log as paragraphs in colours, wrapped into the lines the box shows. Each
// paragraph is wrapped once when it is written, and again only when the width changes; its
// lines are painted from glyphs looked up per character, so a commit costs what it adds.
class LogText {
  public:
    explicit LogText(const QFont& font);

    // Lines wrap at this width; 0: they do not wrap (the box was never shown).
    void SetLineWidth(qreal width);
    qreal lineWidth() const { return lineWidth_; }

    // Adds text at the very end in the colour; a '\n' starts a new paragraph.
    void Append(const QString& text, const QColor& colour);
    // Ends the last paragraph when it holds text, leaving an empty last line.
    void EndLastLine();
    void Clear();

    // Shown lines, wrapped lines counted one by one; an empty last line is not counted.
    int ShownLineCount() const;
    // The first count shown lines, each with the paragraph end that follows it when it is
    // the paragraph's last line. Gives the lines it deleted.
    int DeleteFirstShownLines(int count);
    // As LogView::CommitLines; gives the lines it cut at the front.
    int CommitLines(std::span<const LogLine> lines, bool clearFirst, int maxShownLines);

    QString PlainText() const;
    // Characters, a paragraph end counting one, as a text document counts them.
    std::int64_t Length() const;
    // Characters cut at the front since the start, paragraph ends included.
    std::int64_t removed() const { return removed_; }
    // The text with its colours into an empty document, and back.
    void WriteTo(QTextDocument& document) const;
    void ReadFrom(const QTextDocument& document, const QColor& plain);
    int paragraphCount() const { return static_cast<int>(paragraphs_.size()); }
    // The colour of the character at position in paragraph.
    QColor ColourAt(int paragraph, int position) const;

    // Every shown line, the empty last one included, one after the other: their height is the
    // font's line height.
    int LineCount() const;
    int lineHeight() const { return lineHeight_; }
    // Whether every line of the font has the same height and baseline, as painting assumes.
    bool evenLines() const { return evenLines_; }
    int LastParagraphLines() const { return paragraphs_.back().Lines(); }
    // Paints the region: shown lines [first, last) with the first one's top at top, starting
    // at left, on the background, which also fills the rest.
    void Paint(QPainter& painter, const QRegion& region, const QBrush& background, int first,
               int last, qreal left, int top);
    // Whether the last paint copied tiles rather than drawing glyphs.
    bool paintedTiles() const { return paintedTiles_; }

  private:
    struct Run {
        int length;
        QColor colour;
    };
    struct Glyphs {
        int font;  // index into fonts_
        quint32 index;
        qreal advance;
    };
    struct Paragraph {
        QString text;
        std::vector<Run> runs;
        // Where its lines after the first start.
        std::vector<int> starts;
        // Shown from the glyph table; otherwise through the text layout.
        bool simple = true;
        int Lines() const { return static_cast<int>(starts.size()) + 1; }
    };

    void Wrap(Paragraph& paragraph);
    void AppendToLast(const QString& text, const QColor& colour);
    // Cuts the first count characters of the paragraph; its lines keep their places.
    void CutFront(Paragraph& paragraph, int count);
    const Glyphs& GlyphsOf(QChar c);
    void PaintGlyphs(QPainter& painter, int first, int last, qreal left, int top);
    // Lines put together from tiles and copied in one go; false when some line cannot be, or
    // when the device's own glyphs have not been seen to look the same.
    bool PaintTiled(QPainter& painter, const QRegion& region, QRgb background, int first, int last,
                    qreal left, int top);
    // The line into block_'s rows from row: from tiles; left empty for glyphs, as its glyphs
    // touch each other; or not at all, as something in it reaches out of the line.
    enum class Composed { Tiles, Glyphs, No };
    Composed ComposeLine(const Paragraph& paragraph, int line, qreal left, int row, bool& inked);
    void PaintLine(QPainter& painter, const Paragraph& paragraph, int line, qreal left,
                   qreal baseline);
    // Text the glyph table cannot show (tabs, shaped scripts) goes through the text layout.
    void PaintLaidOut(QPainter& painter, const Paragraph& paragraph, int line, qreal left,
                      qreal baseline);

    LogWrap wrap_;
    qreal lineWidth_ = 0;
    int lineHeight_ = 0;
    qreal ascent_ = 0;
    bool evenLines_ = true;
    std::deque<Paragraph> paragraphs_;
    std::int64_t removed_ = 0;
    std::vector<QRawFont> fonts_;
    QHash<char16_t, Glyphs> glyphs_;
    std::array<std::optional<Glyphs>, 128> ascii_;
    LogTiles tiles_;
    QImage block_;
    // Per device image format: whether its glyphs were seen to come out as the tiles do.
    QHash<int, bool> proven_;
    bool paintedTiles_ = false;
};

}  // namespace widgets
