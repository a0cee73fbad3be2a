#pragma once

#include "protocol/types.h"
#include "surface/pixel_copy.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <vector>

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
    // Clears whatever `covered` (surface coordinates) leaves out; null when
    // the picture cannot be allocated.
    VnUpdatePicture(const QRect& area, const std::vector<QRect>& covered);

    bool isNull() const { return image.isNull(); }
    void draw(const VnDecodedTile& tile) const;
    // Clears a place (surface coordinates), for a tile that failed to decode.
    void clear(const QRect& place) const;
    QImage take() { return std::move(image); }

private:
    // When every covered rectangle is a cell of the 64-pixel grid: clears
    // the cells that none fills. False, with nothing done, otherwise.
    bool clearUncoveredCells(const std::vector<QRect>& covered) const;

    QRect area;
    QImage image;
    Surface::PixelRows rows;
};

// The decoded tiles drawn in order into a new picture of `area`, which is
// transparent black where no tile covers it; null when the picture cannot
// be allocated.
QImage composeTiles(const QRect& area, const std::vector<VnDecodedTile>& tiles);
