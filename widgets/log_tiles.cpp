/*
 * Draws short runs of glyphs into a scratch image and keeps the columns they touch, to be handed
 * out again as ready pixels. Prepare has to run before Of, as it sets the image format, background
 * and line box that all drawing uses. Of looks a piece up and, on a miss, draws it, trims it and
 * stores the result. Looking up by key first draws each glyph alone at every phase, to learn which
 * phases can share one tile.
 */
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
    // Looks depend on the format and line box but not on the text colour, so they go here and
    // outlive a plain Forget.
    looks_.clear();
    Forget();
}

// These go together: found_ and pairs_ hold indexes into tiles_, and both are addressed by
// positions in colours_.
void LogTiles::Forget() {
    colours_.clear();
    pairs_.clear();
    found_.clear();
    tiles_.clear();
}

QImage LogTiles::DrawOn(QRgb colour, qreal phase, std::span<const Glyph> glyphs) const {
    // A line's height of room on every side, so that whatever the glyphs touch is seen.
    const int pad = lineHeight_;
    qreal reach = 0;
    for (const Glyph& glyph : glyphs) reach = std::max(reach, glyph.x);
    // Three lines high with the text in the middle one. With a line height of 16 and a reach of
    // 7.2 the image is 16 + 8 + 48 = 72 by 48 pixels.
    QImage room(pad + static_cast<int>(std::ceil(reach)) + 3 * pad, 3 * lineHeight_, format_);
    room.fill(background_);
    QPainter painter(&room);
    painter.setPen(QColor::fromRgba(colour));
    for (const Glyph& glyph : glyphs) {
        QGlyphRun run;
        run.setRawFont(*glyph.font);
        run.setGlyphIndexes({glyph.index});
        run.setPositions({QPointF(pad + phase + glyph.x, 0)});
        painter.drawGlyphRun(QPointF(0, lineHeight_ + ascent_), run);
    }
    return room;
}

const LogTiles::Looks& LogTiles::LooksOf(const Glyph& glyph) {
    const quint64 key = (static_cast<quint64>(glyph.face) << 32) | glyph.index;
    auto found = looks_.constFind(key);
    if (found != looks_.constEnd()) return *found;
    const Glyph alone{glyph.font, glyph.face, glyph.index, 0};
    std::vector<QImage> seen;
    Looks looks{};
    for (int phase = 0; phase < kPhases; ++phase) {
        QImage drawn = DrawOn(qRgb(0, 0, 0), phase / static_cast<qreal>(kPhases), {&alone, 1});
        // A look is the position of the first identical picture, so phases that draw alike get the
        // same number.
        auto same = std::find(seen.begin(), seen.end(), drawn);
        if (same == seen.end()) same = seen.insert(seen.end(), std::move(drawn));
        looks[static_cast<std::size_t>(phase)] = static_cast<quint8>(same - seen.begin());
    }
    return *looks_.insert(key, looks);
}

int LogTiles::ColourIndex(QRgb colour) {
    auto known = std::find(colours_.begin(), colours_.end(), colour);
    if (known != colours_.end()) return static_cast<int>(known - colours_.begin());
    colours_.push_back(colour);
    return static_cast<int>(colours_.size()) - 1;
}

quint64 LogTiles::KeyOf(quint32 piece, int colour, int phase, std::span<const Glyph> glyphs) {
    // 8 bits of colour, 18 of piece, then 9 a glyph: its look and the pixel it starts in.
    quint64 key = (static_cast<quint64>(colour) << 56) | (static_cast<quint64>(piece) << 38);
    int shift = 29;
    for (const Glyph& glyph : glyphs) {
        // In 64ths of a pixel: phase 40 and x 7.5 give 40 + 480 = 520, which is pixel 8 at phase
        // 8.
        const int at = phase + static_cast<int>(std::lround(glyph.x * kPhases));
        const int look = LooksOf(glyph)[static_cast<std::size_t>(at % kPhases)];
        const int pixel = at / kPhases;
        if (look >= 16 || pixel >= 32 || shift < 0) {
            // Beyond what the key holds: this phase alone.
            return (quint64{1} << 63) | (static_cast<quint64>(colour) << 56) |
                   (static_cast<quint64>(piece) << 38) | static_cast<quint64>(phase);
        }
        key |= static_cast<quint64>(look << 5 | pixel) << shift;
        // The shift runs 29, 20, 11, 2, so four glyphs fit and a fifth finds it negative.
        shift -= 9;
    }
    return key;
}

LogTiles::Tile LogTiles::Draw(QRgb colour, int phase, std::span<const Glyph> glyphs,
                              bool& fits) const {
    const QImage room = DrawOn(colour, phase / static_cast<qreal>(kPhases), glyphs);
    const int pad = lineHeight_;
    const int width = room.width();
    int left = width;
    int right = 0;
    fits = true;
    for (int y = 0; y < room.height(); ++y) {
        // Rows are read as QRgb, so the format must have 32 bits a pixel.
        const auto* row = reinterpret_cast<const QRgb*>(room.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (row[x] == background_) continue;
            if (y < lineHeight_ || y >= 2 * lineHeight_) fits = false;
            left = std::min(left, x);
            right = std::max(right, x + 1);
        }
    }
    Tile tile;
    // Untouched, left is still the full width and right 0, which gives an empty tile that fits.
    // With a line height of 16, ink in columns 18 to 24 gives left 2 and width 7.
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

// The pointer given back is into tiles_, so a later call that adds or forgets tiles can invalidate
// it.
const LogTiles::Tile* LogTiles::Of(quint32 piece, QRgb colour, int phase,
                                   std::span<const Glyph> glyphs) {
    // Pairs in a few colours need some thousands; more colours start afresh.
    if (tiles_.size() >= kMostTiles || colours_.size() >= 256) Forget();
    const int colourIndex = ColourIndex(colour);
    // A record's pairs are most of what is shown: they are found by index, without a key.
    const quint32 kind = piece >> 16;
    int* known = nullptr;
    if (kind == 1 || kind == 2) {
        // Colour 1, kind 2, byte 65 and phase 3 give (3 * 256 + 65) * 64 + 3 = 53315.
        const std::size_t at =
            ((static_cast<std::size_t>(colourIndex) * 2 + kind - 1) * 256 + (piece & 0xFF)) *
                kPhases +
            static_cast<std::size_t>(phase);
        // Grows by whole blocks of 16384 entries, one for each colour and kind; index 53315 needs
        // four.
        if (pairs_.size() <= at)
            pairs_.resize((at / (256 * kPhases) + 1) * 256 * kPhases, kUnknown);
        known = &pairs_[at];
        if (*known != kUnknown)
            return *known < 0 ? nullptr : &tiles_[static_cast<std::size_t>(*known)];
    }
    const quint64 key = KeyOf(piece, colourIndex, phase, glyphs);
    auto found = found_.constFind(key);
    if (found == found_.constEnd()) {
        bool fits = true;
        Tile tile = Draw(colour, phase, glyphs, fits);
        int index = -1;
        if (fits) {
            index = static_cast<int>(tiles_.size());
            tiles_.push_back(std::move(tile));
        }
        // A piece that does not fit is stored too, as -1, so it is not drawn again at each
        // request.
        found = found_.insert(key, index);
    }
    if (known != nullptr) *known = *found;
    return *found < 0 ? nullptr : &tiles_[static_cast<std::size_t>(*found)];
}

}  // namespace widgets
