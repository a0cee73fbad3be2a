/*
 * Finds a cell's pixels in one tall picture by the cell's place in the sorted list, after checking
 * that the picture has room for all of them.
 */
#include "surface/update_cells.h"

#include "surface/pixel_copy.h"

#include <algorithm>

namespace Surface {

UpdateCells::UpdateCells(std::vector<GridCell> cells, QImage pictureOfBlocks)
    : held(std::move(cells)), blocks(std::move(pictureOfBlocks))
{
    const bool fits = blocks.format() == QImage::Format_ARGB32 && blocks.width() >= CellSize &&
                      qint64(blocks.height()) >= qint64(held.size()) * CellSize;
    // A null or undersized picture leaves no cell held, so block() returns null for everything.
    if (!fits) {
        held.clear();
        blocks = QImage();
        return;
    }
    rows = writableRows(blocks);
}

uchar* UpdateCells::block(GridCell cell) const
{
    const auto found = std::lower_bound(held.begin(), held.end(), cell);
    if (found == held.end() || !(*found == cell))
        return nullptr;
    const auto index = qsizetype(found - held.begin());
    // The cell at index 2 starts at row 2 * 64 = 128.
    return rows.bits + index * CellSize * rows.stride;
}

}  // namespace Surface
