#pragma once

#include <QHash>
#include <QImage>
#include <QRawFont>
#include <QRgb>
#include <array>
#include <span>
#include <vector>

namespace widgets {

// Pictures of short pieces of a line (a " XX" pair, one character) in one colour on the log's
// background, each drawn once for every look it has at the sub-pixel offsets it is met at. A
// line is then put together by copying them as opaque pixels, instead of blending every glyph
// again.
class LogTiles {
  public:
    struct Glyph {
        const QRawFont* font;
        int face;  // one number per font, for as long as the tiles live
        quint32 index;
        qreal x;  // from where the piece starts
    };
    // The columns the piece's glyphs touch, `left` columns from the pixel the piece starts in,
    // row after row, `width` pixels each; no pixels when the piece touches none.
    struct Tile {
        int left = 0;
        int width = 0;
        std::vector<QRgb> pixels;
    };

    // Tiles for this image format, background and line box; those drawn for others go.
    void Prepare(QImage::Format format, QRgb background, int lineHeight, qreal ascent);
    QRgb background() const { return background_; }

    // The piece called `piece` (one code per text) in the colour, starting at `phase` 64ths of a
    // pixel into a pixel; nullptr when its glyphs reach out of the line, which tiles cannot show.
    const Tile* Of(quint32 piece, QRgb colour, int phase, std::span<const Glyph> glyphs);

  private:
    static constexpr std::size_t kMostTiles = 16384;
    static constexpr int kPhases = 64;
    // Which of a glyph's looks it has at each sub-pixel phase: the font engine draws a glyph in
    // a few ways only, and a piece whose glyphs each look the same looks the same.
    using Looks = std::array<quint8, kPhases>;

    const Looks& LooksOf(const Glyph& glyph);
    // One number for the piece in the colour at the phase, shared by the phases at which all of
    // its glyphs look the same and fall on the same pixels.
    quint64 KeyOf(quint32 piece, int colour, int phase, std::span<const Glyph> glyphs);
    int ColourIndex(QRgb colour);
    QImage DrawOn(QRgb colour, qreal phase, std::span<const Glyph> glyphs) const;
    Tile Draw(QRgb colour, int phase, std::span<const Glyph> glyphs, bool& fits) const;
    void Forget();

    QImage::Format format_ = QImage::Format_Invalid;
    QRgb background_ = 0;
    int lineHeight_ = 0;
    qreal ascent_ = 0;
    std::vector<QRgb> colours_;
    QHash<quint64, Looks> looks_;
    // A tile's key to the tile; -1 for a piece that does not fit its line.
    QHash<quint64, int> found_;
    // The same for pairs, by colour, kind of pair, byte and phase.
    static constexpr int kUnknown = -2;
    std::vector<int> pairs_;
    std::vector<Tile> tiles_;
};

}  // namespace widgets
