/*
 * Turns a changed region into the list of rectangles to repaint, bounded by grid blocks once the
 * region has too many of its own.
 */
#include "windows/VnDamage.h"

#include "surface/pixel_data_store.h"

#include <map>
#include <utility>

namespace {

// Past this many rectangles a region is repainted by blocks of the grid.
constexpr int MostOwnRects = 64;
constexpr int BlockSize = 256;

}  // namespace

std::vector<QRect> damagedRects(const QRegion& region)
{
    if (region.rectCount() <= MostOwnRects)
        return std::vector<QRect>(region.begin(), region.end());
    std::map<std::pair<int, int>, QRect> blocks;
    for (const QRect& rect : region) {
        Surface::forEachGridPiece(rect, BlockSize, [&](Surface::GridCell cell, const QRect& piece) {
            // A new key starts as a null QRect, and uniting that with a piece gives just the
            // piece.
            QRect& block = blocks[{cell.row, cell.column}];
            block |= piece;
        });
    }
    std::vector<QRect> rects;
    rects.reserve(blocks.size());
    for (const auto& [cell, rect] : blocks)
        rects.push_back(rect);
    return rects;
}
