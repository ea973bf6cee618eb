#include "widgets/log_tiles.h"

#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace widgets {

void LogTiles::Prepare(QImage::Format format, QRgb background, int lineHeight, qreal ascent) {
    if (format == format_ && background == background_ && lineHeight == lineHeight_ &&
        ascent == ascent_) {
        return;
    }
    format_ = format;
    background_ = background;
    lineHeight_ = lineHeight;
    ascent_ = ascent;
    found_.clear();
    shapes_.clear();
    tiles_.clear();
}

LogTiles::Tile LogTiles::Draw(QRgb colour, int phase, std::span<const Glyph> glyphs,
                              bool& fits) const {
    // A line's height of room on every side, so that whatever the glyphs touch is seen.
    const int pad = lineHeight_;
    qreal reach = 0;
    for (const Glyph& glyph : glyphs) reach = std::max(reach, glyph.x);
    QImage room(pad + static_cast<int>(std::ceil(reach)) + 3 * pad, 3 * lineHeight_, format_);
    room.fill(background_);
    {
        QPainter painter(&room);
        painter.setPen(QColor::fromRgba(colour));
        for (const Glyph& glyph : glyphs) {
            QGlyphRun run;
            run.setRawFont(*glyph.font);
            run.setGlyphIndexes({glyph.index});
            run.setPositions({QPointF(pad + phase / 64.0 + glyph.x, 0)});
            painter.drawGlyphRun(QPointF(0, lineHeight_ + ascent_), run);
        }
    }
    int left = room.width();
    int right = 0;
    fits = true;
    for (int y = 0; y < room.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(room.constScanLine(y));
        for (int x = 0; x < room.width(); ++x) {
            if (row[x] == background_) continue;
            if (y < lineHeight_ || y >= 2 * lineHeight_) fits = false;
            left = std::min(left, x);
            right = std::max(right, x + 1);
        }
    }
    Tile tile;
    if (left < right) {
        tile.left = left - pad;
        tile.width = right - left;
        for (int y = lineHeight_; y < 2 * lineHeight_; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(room.constScanLine(y)) + left;
            tile.pixels.insert(tile.pixels.end(), row, row + tile.width);
        }
    }
    return tile;
}

const LogTiles::Tile* LogTiles::Of(quint32 piece, QRgb colour, int phase,
                                   std::span<const Glyph> glyphs) {
    const quint64 shape = (static_cast<quint64>(colour) << 32) | piece;
    const quint64 key =
        (static_cast<quint64>(colour) << 32) | (piece << 6) | static_cast<quint64>(phase);
    auto found = found_.constFind(key);
    if (found == found_.constEnd()) {
        // Pairs in a few colours need some thousands; more colours start afresh.
        if (tiles_.size() >= kMostTiles) {
            found_.clear();
            shapes_.clear();
            tiles_.clear();
        }
        bool fits = true;
        Tile tile = Draw(colour, phase, glyphs, fits);
        int index = -1;
        if (fits) {
            std::vector<int>& same = shapes_[shape];
            const auto known = std::find_if(same.begin(), same.end(), [&](int i) {
                const Tile& other = tiles_[static_cast<std::size_t>(i)];
                return other == tile;
            });
            if (known != same.end()) {
                index = *known;
            } else {
                index = static_cast<int>(tiles_.size());
                tiles_.push_back(std::move(tile));
                same.push_back(index);
            }
        }
        found = found_.insert(key, index);
    }
    return *found < 0 ? nullptr : &tiles_[static_cast<std::size_t>(*found)];
}

}  // namespace widgets
