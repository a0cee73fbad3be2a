#pragma once

#include "surface/pixel_copy.h"
#include "surface/pixel_data_store.h"

#include <QImage>

#include <cstddef>
#include <tuple>
#include <vector>

namespace Surface {

inline bool operator<(GridCell a, GridCell b)
{
    return std::tie(a.row, a.column) < std::tie(b.row, b.column);
}

inline bool operator==(GridCell a, GridCell b)
{
    return a.row == b.row && a.column == b.column;
}

// The pixels of an update as whole cells of the surface's 64x64 grid: a block
// of 64x64 ARGB32 pixels for each cell it holds, and transparent pixels for
// every cell it does not. An update of a few tiles spread over a surface so
// costs what its tiles hold, not what their bounding rectangle would.
//
// Whoever fills the blocks does so before the cells are shared; readers only
// read them.
class UpdateCells {
public:
    static constexpr int CellSize = 64;

    // `cells`: the cells held, in GridCell order (rows from the top, left to
    // right within a row), none twice. `blocks`: an ARGB32 picture 64 pixels
    // wide holding the cells' blocks one under the other in that order, 64
    // rows each; its pixels need not be initialised. A null picture holds
    // no cell.
    UpdateCells(std::vector<GridCell> cells, QImage blocks);
    UpdateCells() : UpdateCells({}, QImage()) {}

    // The top-left pixel of the cell's block, null when the cell is not
    // held; rows lie stride() bytes apart.
    uchar* block(GridCell cell) const;
    qsizetype stride() const { return rows.stride; }
    const std::vector<GridCell>& cells() const { return held; }
    // What the blocks take in memory.
    std::size_t bytes() const { return std::size_t(blocks.sizeInBytes()); }

private:
    std::vector<GridCell> held;
    QImage blocks;
    PixelRows rows;
};

}  // namespace Surface
