#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

namespace widgets {

// The log's font: Tahoma at 11 pixels, with a CJK face for the Chinese prefixes.
QFont LogFont();

// Where a paragraph of the log breaks into shown lines: the same places as the text layout of
// the log box (at word boundaries; anywhere in a word wider than the line), found from
// advances measured once per font. A record's hex pairs cost a table look-up each; only
// text that needs shaping or tabs is laid out by the text layout itself.
class LogWrap {
  public:
    explicit LogWrap(const QFont& font);

    const QFont& font() const { return font_; }

    // Where each shown line after the first starts, as positions in text, for lines of the
    // given width.
    std::vector<int> LineStarts(const QString& text, qreal lineWidth);

    // Widths in 64ths of a pixel, the text layout's own unit, so that sums come out as its do.
    using Width = std::int64_t;
    // The advance of text made of simple characters, -1 when it holds another one.
    Width AdvanceOf(QStringView text);

  private:
    struct Word {
        int start;
        Width width;     // without the spaces it ends in
        Width space;     // of the spaces it ends in
        Width overhang;  // how far its last glyph reaches past its advance
    };
    struct Metrics {
        Width advance;
        Width overhang;
    };

    // The words of text from the table of advances; false when some character needs the
    // text layout (shaping, tabs, controls) or the text begins with a space.
    bool Words(const QString& text, std::vector<Word>& words);
    void AddWordsOf(const QString& text, int from, int to, std::vector<Word>& words);
    bool HexRunAt(const QString& text, int from, int& to) const;
    Metrics Measure(char16_t c);
    const Metrics& MetricsOf(char16_t c);
    static std::vector<int> LaidOutStarts(const QString& text, const QFont& font, qreal lineWidth);

    QFont font_;
    QHash<char16_t, Metrics> metrics_;
    std::array<Metrics, 128> ascii_{};
    Width space_ = 0;
};

}  // namespace widgets
