#pragma once

#include "surface/update_cells.h"

#include <QRect>
#include <QRegion>

#include <vector>

// The cells of the 64x64 grid that an update's region reaches, in
// Surface::GridCell order: which tiles of the update are drawn, and where an
// update held as cells needs pixels. Its size follows the region's area and
// rectangles, not the surface's.
class VnRegionCells {
public:
    explicit VnRegionCells(const QRegion& region);

    const std::vector<Surface::GridCell>& cells() const { return reached; }
    bool contains(Surface::GridCell cell) const;
    // Whether the region reaches a cell under `place`.
    bool touches(const QRect& place) const;
    // Appends the cells under `place` that the region reaches.
    void appendUnder(const QRect& place, std::vector<Surface::GridCell>& out) const;

private:
    std::vector<Surface::GridCell> reached;
};

// The cell of the 64x64 grid that holds the point.
Surface::GridCell cellAt(QPoint point);
// The place of the cell on the surface.
QRect placeOf(Surface::GridCell cell);
// Sorts the cells into Surface::GridCell order and drops those seen twice.
void sortCells(std::vector<Surface::GridCell>& cells);
