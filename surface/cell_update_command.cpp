#include "surface/cell_update_command.h"

#include "surface/pixel_copy.h"
#include "surface/update_command.h"

#include <QPainter>

#include <cstring>

namespace Surface {

namespace {

constexpr int CellSize = UpdateCells::CellSize;

QPoint cellOrigin(GridCell cell)
{
    return QPoint(cell.column * CellSize, cell.row * CellSize);
}

}  // namespace

CellUpdateCommand::CellUpdateCommand(int id, std::shared_ptr<const UpdateCells> cells, QRegion region)
    : id(id), cells(cells ? std::move(cells) : std::make_shared<const UpdateCells>()), region(std::move(region))
{
}

bool CellUpdateCommand::apply(PixelDataStore& store, CommandList& applied) const
{
    const PixelDataStore::Image image = store.image(id);
    if (!image)
        return false;
    if (region.isEmpty())
        return true;
    if (!image->isNull()) {
        if (copiesAsWords(QImage::Format_ARGB32, image->format()))
            drawAsWords(*image);
        else
            drawWithPainter(*image);
    }
    applied.push_front(std::make_shared<UpdateCommand>(id, image, region, QPoint(0, 0), false));
    return true;
}

void CellUpdateCommand::drawAsWords(QImage& target) const
{
    const PixelRows rows = writableRows(target);
    const QRect bounds = target.rect();
    for (const QRect& rect : region) {
        forEachGridPiece(rect & bounds, CellSize, [&](GridCell cell, const QRect& piece) {
            const auto rowBytes = std::size_t(piece.width()) * 4;
            uchar* out = rows.bits + piece.top() * rows.stride + qsizetype(piece.left()) * 4;
            const uchar* block = cells->block(cell);
            if (!block) {
                for (int y = 0; y < piece.height(); ++y, out += rows.stride)
                    std::memset(out, 0, rowBytes);
                return;
            }
            const QPoint at = piece.topLeft() - cellOrigin(cell);
            const uchar* in = block + at.y() * cells->stride() + qsizetype(at.x()) * 4;
            for (int y = 0; y < piece.height(); ++y, out += rows.stride, in += cells->stride())
                std::memcpy(out, in, rowBytes);
        });
    }
}

void CellUpdateCommand::drawWithPainter(QImage& target) const
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : region) {
        forEachGridPiece(rect & target.rect(), CellSize, [&](GridCell cell, const QRect& piece) {
            const uchar* block = cells->block(cell);
            if (!block) {
                painter.fillRect(piece, Qt::transparent);
                return;
            }
            const QImage pixels(block, CellSize, CellSize, int(cells->stride()), QImage::Format_ARGB32);
            painter.drawImage(piece.topLeft(), pixels, piece.translated(-cellOrigin(cell)));
        });
    }
}

}  // namespace Surface
