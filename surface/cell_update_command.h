#pragma once

#include "surface/command_base.h"
#include "surface/update_cells.h"

#include <QRegion>

#include <memory>

namespace Surface {

// Draws an update held as cells of the 64x64 grid into surface `id` over
// `region` (surface coordinates), replacing the pixels, alpha included: where
// the region meets a cell that `cells` holds, that cell's pixels, elsewhere
// transparent. What falls outside the surface is not drawn. Recorded as
// UpdateCommand records its drawing: an update of the region sharing the
// store's image.
class CellUpdateCommand : public CommandBase {
public:
    CellUpdateCommand(int id, std::shared_ptr<const UpdateCells> cells, QRegion region);
    bool apply(PixelDataStore& store, CommandList& applied) const override;

    const int id;
    const std::shared_ptr<const UpdateCells> cells;
    const QRegion region;

private:
    // `throughCache`: the pixels are read again at once (PixelDataStore::
    // readsAtOnce).
    void drawAsWords(QImage& target, bool throughCache) const;
    void drawWithPainter(QImage& target) const;
};

}  // namespace Surface
