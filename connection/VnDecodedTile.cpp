#include "connection/VnDecodedTile.h"

#include "connection/VnPicturePool.h"
#include "connection/VnRegion.h"
#include "surface/pixel_data_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

void fillTransparent(const Surface::PixelRows& rows, const QRect& rect)
{
    const QRect clipped = rect & QRect(QPoint(0, 0), rows.size);
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        std::memset(rows.bits + y * rows.stride + qsizetype(clipped.left()) * 4, 0, std::size_t(clipped.width()) * 4);
}

// Holes between this many rectangles are worked out as a region; the
// region of more rectangles, off the grid, can grow with the square of
// their number, and clearing the whole picture once costs less.
constexpr std::size_t MostRectanglesForHoles = 256;

}  // namespace

VnUpdatePicture::VnUpdatePicture(const QRect& area, const std::vector<QRect>& covered, VnPicturePool& pool)
    : area(area), image(pool.picture(area.size()))
{
    if (image.isNull())
        return;
    rows = Surface::writableRows(image);
    clearUncovered(covered);
}

void VnUpdatePicture::clearUncovered(const std::vector<QRect>& covered) const
{
    // Only what no tile will cover is cleared: a full update is written once.
    if (clearUncoveredCells(covered))
        return;
    if (covered.size() > MostRectanglesForHoles)
        return fill(QRect(QPoint(0, 0), rows.size));
    // Exact, never coarser: a hole left out would show the pool's old pixels.
    const QRegion holes = QRegion(area) - unionOf(covered, std::numeric_limits<int>::max());
    for (const QRect& hole : holes)
        fill(hole.translated(-area.topLeft()));
}

void VnUpdatePicture::fill(const QRect& place) const
{
    markTranslucent();
    fillTransparent(rows, place);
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
                fill(QRect((left + column) * cell, (top + row) * cell, cell, cell).translated(-area.topLeft()));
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
    fill(place.translated(-area.topLeft()));
}
