#include "connection/VnDecodedTile.h"

#include "connection/VnRegion.h"
#include "surface/pixel_data_store.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void fillTransparent(const Surface::PixelRows& rows, const QRect& rect)
{
    const QRect clipped = rect & QRect(QPoint(0, 0), rows.size);
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        std::memset(rows.bits + y * rows.stride + qsizetype(clipped.left()) * 4, 0, std::size_t(clipped.width()) * 4);
}

// An ARGB32 picture whose rows start on cache lines. The pool's threads
// write neighbouring tiles side by side; with rows where malloc happens to
// put them, the first pixels of one tile's row share a line with the last
// of its left neighbour's, and the two threads take that line from each
// other at every row. Rows on cache lines also let the decoder write the
// tiles around the caches. Null when it cannot be allocated, or when it is
// larger than a QImage of its own could be.
QImage cacheAlignedPicture(QSize size)
{
    constexpr std::size_t line = 64;
    if (size.isEmpty())
        return QImage();
    const std::size_t stride = (std::size_t(size.width()) * 4 + line - 1) / line * line;
    const std::size_t bytes = stride * std::size_t(size.height());
    if (stride > std::size_t(INT_MAX) || bytes > std::size_t(INT_MAX))
        return QImage();
    // Through malloc itself rather than aligned_alloc: glibc hands a large
    // block freed by the last update straight to the next one, where its
    // aligned allocation keeps giving memory back and faulting it in again.
    void* block = std::malloc(bytes + line);
    if (!block)
        return QImage();
    const auto first = (reinterpret_cast<std::uintptr_t>(block) + line - 1) / line * line;
    return QImage(reinterpret_cast<uchar*>(first), size.width(), size.height(), int(stride), QImage::Format_ARGB32,
                  std::free, block);
}

}  // namespace

VnUpdatePicture::VnUpdatePicture(const QRect& area, const std::vector<QRect>& covered)
    : area(area), image(cacheAlignedPicture(area.size()))
{
    if (image.isNull())
        return;
    rows = Surface::writableRows(image);
    // Only what no tile will cover is cleared: a full update is written once.
    if (clearUncoveredCells(covered))
        return;
    const QRegion holes = QRegion(area) - unionOf(covered);
    for (const QRect& hole : holes)
        fillTransparent(rows, hole.translated(-area.topLeft()));
}

bool VnUpdatePicture::clearUncoveredCells(const std::vector<QRect>& covered) const
{
    constexpr int cell = 64;
    const auto onGrid = [](const QRect& r) {
        return r.x() % cell == 0 && r.y() % cell == 0 && r.width() == cell && r.height() == cell;
    };
    if (!std::all_of(covered.begin(), covered.end(), onGrid))
        return false;
    // The grid cells under the area, and which of them a tile fills.
    const int left = Surface::floorDiv(area.left(), cell);
    const int top = Surface::floorDiv(area.top(), cell);
    const int columns = Surface::floorDiv(area.right(), cell) - left + 1;
    const int cellRows = Surface::floorDiv(area.bottom(), cell) - top + 1;
    std::vector<bool> filled(std::size_t(columns) * std::size_t(cellRows), false);
    for (const QRect& r : covered) {
        const int column = r.x() / cell - left;
        const int row = r.y() / cell - top;
        if (column >= 0 && column < columns && row >= 0 && row < cellRows)
            filled[std::size_t(row) * std::size_t(columns) + std::size_t(column)] = true;
    }
    for (int row = 0; row < cellRows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (!filled[std::size_t(row) * std::size_t(columns) + std::size_t(column)])
                fillTransparent(
                    rows, QRect((left + column) * cell, (top + row) * cell, cell, cell).translated(-area.topLeft()));
        }
    }
    return true;
}

void VnUpdatePicture::draw(const VnDecodedTile& tile) const
{
    draw(tile.image, tile.topLeft());
}

void VnUpdatePicture::draw(const QImage& tile, QPoint topLeft) const
{
    const QPoint at = topLeft - area.topLeft();
    if (!Surface::copySourcePixels(tile, tile.rect(), rows, at))
        Surface::copySourcePixels(tile.convertToFormat(QImage::Format_ARGB32), tile.rect(), rows, at);
}

uchar* VnUpdatePicture::tilePixels(QPoint topLeft) const
{
    constexpr int tileSize = 64;
    const QRect place(topLeft - area.topLeft(), QSize(tileSize, tileSize));
    if (rows.stride > 0xFFFF || !QRect(QPoint(0, 0), rows.size).contains(place))
        return nullptr;
    return rows.bits + place.top() * rows.stride + qsizetype(place.left()) * 4;
}

void VnUpdatePicture::clear(const QRect& place) const
{
    fillTransparent(rows, place.translated(-area.topLeft()));
}

QImage composeTiles(const QRect& area, const std::vector<VnDecodedTile>& tiles)
{
    std::vector<QRect> covered;
    covered.reserve(tiles.size());
    for (const VnDecodedTile& tile : tiles) {
        if (!tile.image.isNull())
            covered.push_back(QRect(tile.topLeft(), tile.image.size()));
    }
    VnUpdatePicture picture(area, covered);
    if (picture.isNull())
        return {};
    for (const VnDecodedTile& tile : tiles) {
        if (!tile.image.isNull())
            picture.draw(tile);
    }
    return picture.take();
}
