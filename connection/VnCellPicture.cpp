/*
 * Keeps an update's pixels in one pool picture a single cell wide, its blocks stacked vertically,
 * and hands them over as a surface command. Pixels arrive through tilePixels, which exposes a
 * block for direct writing, or through draw and clear, which split a rectangle along the grid and
 * skip cells not held. These need isNull() to be false, and take comes last because it gives the
 * cells up.
 */
#include "connection/VnCellPicture.h"

#include "connection/VnPicturePool.h"
#include "surface/cell_update_command.h"
#include "surface/pixel_copy.h"

#include <climits>
#include <cstring>

namespace {

constexpr int CellSize = Surface::UpdateCells::CellSize;
// Cells written through the caches stay there until the frame is applied,
// a few milliseconds later; past this many they would only push each other
// out.
constexpr std::size_t MostCellsWrittenThroughTheCaches = 64;

// Room for this many cells: kept pictures of the pool fit frames of about
// the same number of cells.
std::size_t roomFor(std::size_t cells)
{
    std::size_t room = 1;
    while (room < cells)
        room *= 2;
    return room;
}

QPoint cellOrigin(Surface::GridCell cell)
{
    return QPoint(cell.column * CellSize, cell.row * CellSize);
}

}  // namespace

VnCellPicture::VnCellPicture(std::vector<Surface::GridCell> held, bool cleared, VnPicturePool& pool)
    : startsCleared(cleared)
{
    if (held.empty()) {
        cells = std::make_shared<Surface::UpdateCells>();
        return;
    }
    // Rounded up to a power of two, so 5 cells get 8 blocks, 512 rows; qint64 keeps the product
    // from overflowing before the INT_MAX check.
    const qint64 rows = qint64(roomFor(held.size())) * CellSize;
    QImage blocks = rows <= INT_MAX ? pool.picture(QSize(CellSize, int(rows))) : QImage();
    // cells stays null here, which is what isNull() reports.
    if (blocks.isNull())
        return;
    // Counted first, since held is moved from on the next line.
    const std::size_t count = held.size();
    cells = std::make_shared<Surface::UpdateCells>(std::move(held), std::move(blocks));
    if (!cleared)
        return;
    markTranslucent();
    // One fill from the first block covers every held cell; the spare rounded-up rows are left as
    // they are.
    std::memset(cells->block(cells->cells().front()), 0, std::size_t(cells->stride()) * CellSize * count);
}

bool VnCellPicture::writtenAroundTheCaches() const
{
    return cells->cells().size() > MostCellsWrittenThroughTheCaches;
}

uchar* VnCellPicture::tilePixels(QPoint topLeft) const
{
    // Off the grid a tile would straddle several blocks, so no single pointer can serve it.
    if (topLeft.x() % CellSize != 0 || topLeft.y() % CellSize != 0)
        return nullptr;
    return cells->block(
        Surface::GridCell{Surface::floorDiv(topLeft.x(), CellSize), Surface::floorDiv(topLeft.y(), CellSize)});
}

template <class Visit>
void VnCellPicture::forEachHeldPiece(const QRect& place, Visit&& visit) const
{
    Surface::forEachGridPiece(place, CellSize, [&](Surface::GridCell cell, const QRect& piece) {
        if (uchar* block = cells->block(cell))
            visit(block, piece.translated(-cellOrigin(cell)), cellOrigin(cell));
    });
}

void VnCellPicture::draw(const QImage& tile, QPoint topLeft) const
{
    const QImage pixels = Surface::copiesAsWords(tile.format(), QImage::Format_ARGB32)
                              ? tile
                              : tile.convertToFormat(QImage::Format_ARGB32);
    forEachHeldPiece(QRect(topLeft, pixels.size()), [&](uchar* block, const QRect& piece, QPoint origin) {
        const Surface::PixelRows rows{block, cells->stride(), QSize(CellSize, CellSize), QImage::Format_ARGB32};
        // From cell back to tile coordinates: for a tile at x 70, the piece starts at 6 in the
        // cell with origin 64, and 6 + 64 - 70 = 0.
        const QRect from = piece.translated(origin - topLeft);
        Surface::copySourcePixels(pixels, from, rows, piece.topLeft());
    });
}

void VnCellPicture::clear(const QRect& place) const
{
    markTranslucent();
    forEachHeldPiece(place, [&](uchar* block, const QRect& piece, QPoint) {
        for (int y = piece.top(); y <= piece.bottom(); ++y)
            std::memset(block + y * cells->stride() + qsizetype(piece.left()) * 4, 0, std::size_t(piece.width()) * 4);
    });
}

std::shared_ptr<Surface::CommandBase> VnCellPicture::take(int surface, const QRegion& region)
{
    return std::make_shared<Surface::CellUpdateCommand>(surface, std::move(cells), region);
}
