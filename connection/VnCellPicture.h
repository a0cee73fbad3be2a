#pragma once

#include "connection/VnUpdatePicture.h"
#include "surface/update_cells.h"

#include <memory>
#include <vector>

class VnPicturePool;

// An update's pixels as cells of the surface's 64x64 grid, only those that a
// tile draws into and the update's region reaches: a few tiles spread over a
// surface cost their own cells, whatever lies between them. The region's
// other cells are left transparent by the update itself.
class VnCellPicture : public VnUpdatePicture {
public:
    // `cells` in Surface::GridCell order, none twice. With `cleared`, every
    // cell starts transparent (tiles off the grid, pictures of any size);
    // without, each is written whole by a tile on the grid.
    VnCellPicture(std::vector<Surface::GridCell> cells, bool cleared, VnPicturePool& pool);

    bool isNull() const override { return !cells; }
    uchar* tilePixels(QPoint topLeft) const override;
    std::uint16_t tileStride() const override { return std::uint16_t(cells->stride()); }
    bool writtenAroundTheCaches() const override;
    using VnUpdatePicture::draw;
    void draw(const QImage& tile, QPoint topLeft) const override;
    void clear(const QRect& place) const override;
    bool unwrittenIsTransparent() const override { return startsCleared; }
    std::size_t bytes() const override { return cells ? cells->bytes() : 0; }
    std::shared_ptr<Surface::CommandBase> take(int surface, const QRegion& region) override;

private:
    // Calls visit(block, piece, origin) for each held cell under `place`,
    // with the part of `place` inside the cell in the cell's coordinates and
    // the cell's top-left corner on the surface.
    template <class Visit>
    void forEachHeldPiece(const QRect& place, Visit&& visit) const;

    std::shared_ptr<Surface::UpdateCells> cells;
    bool startsCleared = false;
};
