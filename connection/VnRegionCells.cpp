/*
 * Turns a region into a sorted list of the grid cells it reaches, each held once, and answers
 * questions about it. The constructor gathers the cells under each rectangle and sorts them once
 * at the end; the binary search behind the queries depends on that order.
 */
#include "connection/VnRegionCells.h"

#include <algorithm>

namespace {

constexpr int CellSize = Surface::UpdateCells::CellSize;

// Calls visit(cell) for each cell of the grid under `place`, rows from the
// top.
template <class Visit>
void forEachCellUnder(const QRect& place, Visit&& visit)
{
    if (place.isEmpty())
        return;
    const Surface::GridCell first = cellAt(place.topLeft());
    // bottomRight() is the last pixel inside, so a rectangle from x = 0 stays in column 0 at width
    // 64 and reaches column 1 at width 65.
    const Surface::GridCell last = cellAt(place.bottomRight());
    for (int row = first.row; row <= last.row; ++row)
        for (int column = first.column; column <= last.column; ++column)
            visit(Surface::GridCell{column, row});
}

}  // namespace

Surface::GridCell cellAt(QPoint point)
{
    return Surface::GridCell{Surface::floorDiv(point.x(), CellSize), Surface::floorDiv(point.y(), CellSize)};
}

QRect placeOf(Surface::GridCell cell)
{
    return QRect(cell.column * CellSize, cell.row * CellSize, CellSize, CellSize);
}

void sortCells(std::vector<Surface::GridCell>& cells)
{
    std::sort(cells.begin(), cells.end());
    // std::unique drops only neighbouring repeats, so the sort has to come first.
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
}

VnRegionCells::VnRegionCells(const QRegion& region)
{
    // The region's rectangles do not overlap: each cell is met about once
    // for each rectangle that reaches into it.
    for (const QRect& rect : region)
        forEachCellUnder(rect, [this](Surface::GridCell cell) { reached.push_back(cell); });
    sortCells(reached);
}

bool VnRegionCells::contains(Surface::GridCell cell) const
{
    return std::binary_search(reached.begin(), reached.end(), cell);
}

bool VnRegionCells::touches(const QRect& place) const
{
    bool found = false;
    // The walk does not stop early, but once a cell is found the remaining ones are not searched
    // for.
    forEachCellUnder(place, [&](Surface::GridCell cell) { found = found || contains(cell); });
    return found;
}

void VnRegionCells::appendUnder(const QRect& place, std::vector<Surface::GridCell>& out) const
{
    // Calls for overlapping places can append the same cell twice; sortCells() removes such
    // repeats.
    forEachCellUnder(place, [&](Surface::GridCell cell) {
        if (contains(cell))
            out.push_back(cell);
    });
}
