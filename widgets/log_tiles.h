#pragma once

#include <QHash>
#include <QImage>
#include <QRawFont>
#include <QRgb>
#include <span>
#include <vector>

namespace widgets {

// Pictures of short pieces of a line (a " XX" pair, one character) in one colour on the log's
// background, each drawn once for every sub-pixel offset it is met at. A line is then put
// together by copying them as opaque pixels, instead of blending every glyph again.
class LogTiles {
  public:
    struct Glyph {
        const QRawFont* font;
        quint32 index;
        qreal x;  // from where the piece starts
    };
    // The columns the piece's glyphs touch, `left` columns from the pixel the piece starts in,
    // row after row, `width` pixels each; no pixels when the piece touches none.
    struct Tile {
        int left = 0;
        int width = 0;
        std::vector<QRgb> pixels;
        bool operator==(const Tile&) const = default;
    };

    // Tiles for this image format, background and line box; those drawn for others go.
    void Prepare(QImage::Format format, QRgb background, int lineHeight, qreal ascent);
    QRgb background() const { return background_; }

    // The piece called `piece` (one code per text) in the colour, starting at `phase` 64ths of a
    // pixel into a pixel; nullptr when its glyphs reach out of the line, which tiles cannot show.
    const Tile* Of(quint32 piece, QRgb colour, int phase, std::span<const Glyph> glyphs);

  private:
    static constexpr std::size_t kMostTiles = 16384;

    Tile Draw(QRgb colour, int phase, std::span<const Glyph> glyphs, bool& fits) const;

    QImage::Format format_ = QImage::Format_Invalid;
    QRgb background_ = 0;
    int lineHeight_ = 0;
    qreal ascent_ = 0;
    // Piece, colour and phase to a tile; -1 for a piece that does not fit its line. A piece
    // looks the same at neighbouring phases, so tiles are shared between them.
    QHash<quint64, int> found_;
    QHash<quint64, std::vector<int>> shapes_;
    std::vector<Tile> tiles_;
};

}  // namespace widgets
