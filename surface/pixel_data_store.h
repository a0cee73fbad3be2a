#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace Surface {

// The client's copy of every surface the server has created: one image per
// surface id. It keeps no history and tells nobody what changed; the surface
// commands call it and record their changes themselves.
//
// There is no lock in here: the owner serialises every call and every read of
// `surfaces`, readers included. Images are shared by pointer; a reader that
// took a value copy of an image keeps its pixels when the store later paints
// (the painter detaches the store's image first).
//
// Refusals are false results and leave the store as it was; only `copy` logs,
// when its region leaves an image.
class PixelDataStore {
public:
    using Image = std::shared_ptr<QImage>;

    // Filled with opaque black. A size that is not positive stores a null
    // image (and succeeds); an id already present, and a side longer than
    // MaxSurfaceSide (surface_limits.h), are refused with nothing allocated.
    bool create(int id, QSize size, QImage::Format format);
    bool destroy(int id);
    // Rebuilds the image at the new size, keeping the old pixels at the top
    // left drawn over black (source over), even when the size is unchanged.
    // A side longer than MaxSurfaceSide is refused.
    bool resize(int id, QSize size);
    // Replaces the surface's pixels in `region` (surface coordinates), alpha
    // included; surface pixel p comes from `source` at p + `offset`. What
    // falls outside the surface or the source is not drawn.
    bool update(int id, const QImage& source, const QRegion& region, QPoint offset);
    // Draws `region` of the source surface (source over) at `region` moved by
    // `offset` in the destination, which may be the same surface; every
    // destination pixel gets its source pixel's value from before the copy.
    bool copy(int srcId, const QRegion& region, int dstId, QPoint offset);
    // The end of the run of consecutive ids that starts at the smallest id,
    // or 0 when the smallest id is positive or the store is empty.
    int newId() const;

    // The stored image of `id`, null when absent.
    Image image(int id) const;

    // Called by every change that writes pixels of a stored image where they
    // lie, before the first of them, with the surface's id; not when an image
    // is replaced whole or made anew. An owner whose readers share an image's
    // pixels outside its lock waits for them here: the write would otherwise
    // copy the whole image first, or change what they read.
    std::function<void(int id)> beforeWrite;
    void prepareWrite(int id) const
    {
        if (beforeWrite)
            beforeWrite(id);
    }

    // Whether the owner reads what a change writes into `id` right after it,
    // on the thread that made it (a zoomed picture drawn from the changed
    // pixels as the frame ends). Only a hint for the speed: a cell update of
    // a size the caches hold then writes through them, where otherwise it
    // streams its rows past them. Unset: nothing is read at once.
    std::function<bool(int id)> readsAtOnce;
    bool readAtOnce(int id) const { return readsAtOnce && readsAtOnce(id); }

    // Ascending by id.
    std::map<int, Image> surfaces;
};

// With a painter, `update` draws at most one 128x128 grid cell per draw
// call; rows that are plain copies it copies whole.
constexpr int updateCellSize = 128;

// Column and row of a square grid anchored at (0, 0); negative coordinates
// fall in negative cells (floor division).
struct GridCell {
    int column;
    int row;
};

inline int floorDiv(int value, int divisor)
{
    const int quotient = value / divisor;
    return value % divisor < 0 ? quotient - 1 : quotient;
}

// Calls visit(cell, piece) for every cell of a `cellSize` grid that `rect`
// touches, rows from the top and left to right, with the part of `rect` inside
// that cell. Only the cells under `rect` are visited, so the cost follows the
// rectangle's area and not that of whatever region it came from.
template <class Visit>
void forEachGridPiece(const QRect& rect, int cellSize, Visit&& visit)
{
    if (rect.isEmpty())
        return;
    const int firstColumn = floorDiv(rect.left(), cellSize);
    const int lastColumn = floorDiv(rect.right(), cellSize);
    const int lastRow = floorDiv(rect.bottom(), cellSize);
    for (int row = floorDiv(rect.top(), cellSize); row <= lastRow; ++row) {
        const std::int64_t cellTop = std::int64_t(row) * cellSize;
        const int top = int(std::max<std::int64_t>(rect.top(), cellTop));
        const int bottom = int(std::min<std::int64_t>(rect.bottom(), cellTop + cellSize - 1));
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const std::int64_t cellLeft = std::int64_t(column) * cellSize;
            const int left = int(std::max<std::int64_t>(rect.left(), cellLeft));
            const int right = int(std::min<std::int64_t>(rect.right(), cellLeft + cellSize - 1));
            visit(GridCell{column, row}, QRect(QPoint(left, top), QPoint(right, bottom)));
        }
    }
}

// The pixels the region holds.
qint64 areaOf(const QRegion& region);

// An empty rectangle lies within anything: there is nothing of it to leave.
inline bool liesWithin(const QRect& inner, const QRect& outer)
{
    return inner.isEmpty() || outer.contains(inner);
}

}  // namespace Surface
