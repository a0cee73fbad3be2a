#pragma once

#include "protocol/types.h"
#include "surface/pixel_copy.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <vector>

class VnPicturePool;

// One tile of a surface-bits message on its way through the decode pool: the
// coded bytes moved out of the message, and the picture once decoded (null
// when decoding failed or the tile was skipped).
struct VnDecodedTile {
    Protocol::Point position;
    std::vector<char> data;
    QImage image;

    QPoint topLeft() const { return QPoint(position.x, position.y); }
};

// The picture of one update, covering `area` of the surface, that tiles are
// drawn into as with the source composition: a tile's pixels replace what
// is there, alpha included. Tiles that do not overlap may be drawn from
// several threads at once.
class VnUpdatePicture {
public:
    // Takes its memory from `pool` and clears whatever `covered` (surface
    // coordinates) leaves out; null when the picture cannot be allocated.
    VnUpdatePicture(const QRect& area, const std::vector<QRect>& covered, VnPicturePool& pool);

    bool isNull() const { return image.isNull(); }
    void draw(const VnDecodedTile& tile) const;
    // Draws a 32-bit picture of the composition's formats with its top-left
    // corner at `topLeft` (surface coordinates).
    void draw(const QImage& tile, QPoint topLeft) const;
    // Where a decoder writes the 64x64 tile at `topLeft` (surface
    // coordinates) in place: its first pixel, when all of the tile lies in
    // the picture and the picture's rows are at most 65535 bytes apart; null
    // otherwise. Rows are `tileStride()` bytes apart.
    uchar* tilePixels(QPoint topLeft) const;
    std::uint16_t tileStride() const { return std::uint16_t(rows.stride); }
    // Clears a place (surface coordinates), for a tile that failed to decode.
    void clear(const QRect& place) const;
    // A tile drawn into the picture carried alpha, or may have: its drawer
    // says so (draw() cannot tell an opaque ARGB32 tile). Any thread.
    void markTranslucent() const { translucent.store(true, std::memory_order_relaxed); }
    // Whether every pixel is opaque: nothing was cleared, no tile carried
    // alpha. Once the drawing threads are done.
    bool isOpaque() const { return !image.isNull() && !translucent.load(std::memory_order_relaxed); }
    QImage take() { return std::move(image); }

private:
    // When every covered rectangle is a cell of the 64-pixel grid: clears
    // the cells that none fills. False, with nothing done, otherwise.
    bool clearUncoveredCells(const std::vector<QRect>& covered) const;
    void clearUncovered(const std::vector<QRect>& covered) const;

    void fill(const QRect& place) const;

    QRect area;
    QImage image;
    Surface::PixelRows rows;
    mutable std::atomic<bool> translucent{false};
};
