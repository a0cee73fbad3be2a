#pragma once

#include "connection/VnDecodedTile.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Surface {
class CommandBase;
}

// The pixels of one update, that its tiles are drawn into as with the source
// composition: a tile's pixels replace what is there, alpha included, and
// what no tile covers is transparent. Tiles that do not overlap may be drawn
// from several threads at once. Two layouts: a picture of the update's
// bounding rectangle (VnDensePicture), for tiles that fill most of it, and
// cells of the 64x64 grid (VnCellPicture), for tiles spread over a surface,
// whose memory and work follow the tiles.
class VnUpdatePicture {
public:
    virtual ~VnUpdatePicture() = default;

    // The memory could not be had.
    virtual bool isNull() const = 0;
    // Where a decoder writes the 64x64 tile at `topLeft` (surface
    // coordinates) in place: its first pixel, when all of the tile lands in
    // the picture; null otherwise. Rows are `tileStride()` bytes apart.
    virtual uchar* tilePixels(QPoint topLeft) const = 0;
    virtual std::uint16_t tileStride() const = 0;
    // Whether decoders write it around the caches: it is far larger than
    // they are and is not read again soon.
    virtual bool writtenAroundTheCaches() const = 0;
    // Draws a 32-bit picture of the composition's formats with its top-left
    // corner at `topLeft` (surface coordinates); what falls outside the
    // picture is left out.
    virtual void draw(const QImage& tile, QPoint topLeft) const = 0;
    void draw(const VnDecodedTile& tile) const { draw(tile.image, tile.topLeft()); }
    // Clears a place (surface coordinates) to transparent.
    virtual void clear(const QRect& place) const = 0;
    // Whether what no tile has written yet reads transparent; otherwise it
    // holds whatever the memory held before (another picture's pixels)
    // until a tile or a clear writes it.
    virtual bool unwrittenIsTransparent() const = 0;
    // What the picture takes in memory.
    virtual std::size_t bytes() const = 0;
    // The update of `region` of `surface` with these pixels; the picture is
    // handed over. Once the drawing threads are done.
    virtual std::shared_ptr<Surface::CommandBase> take(int surface, const QRegion& region) = 0;

    // A tile drawn into the picture carried alpha, or may have, or a part
    // of the update is left transparent: its drawer says so (draw() cannot
    // tell an opaque ARGB32 tile). Any thread.
    void markTranslucent() const { translucent.store(true, std::memory_order_relaxed); }
    // Whether every pixel of the update is opaque. Once the drawing threads
    // are done.
    bool isOpaque() const { return !isNull() && !translucent.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<bool> translucent{false};
};
