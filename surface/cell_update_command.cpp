#include "surface/cell_update_command.h"

#include "surface/pixel_copy.h"
#include "surface/update_command.h"

#include <QPainter>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Surface {

namespace {

constexpr int CellSize = UpdateCells::CellSize;

QPoint cellOrigin(GridCell cell)
{
    return QPoint(cell.column * CellSize, cell.row * CellSize);
}

// An update read again at once is written through the caches up to this
// size. Measured with a 4K surface and a zoomed picture drawn right after
// (the same tiles spread over it, one thread): at 1 to 8 MB writing through
// the caches and drawing from them took 0.6-0.75x the time of streaming and
// drawing from memory; at 16 MB the two were even, and past it streaming
// was faster, the caches no longer holding the update.
constexpr qint64 CachedUpdateBytes = qint64(8) << 20;

// Copies `rows` rows of `bytes` each. A surface is far larger than the
// caches and the rows of a cell lie a surface's row apart, each on lines of
// its own: read before they are written, every one of them would be a miss.
// Where the rows allow, they are streamed instead, which writes whole lines
// without reading them, past the caches: unless `throughCache`, for a reader
// on this thread right after, which would otherwise read every line back
// from memory. (A reader on another thread, the GUI's, read them about as
// fast either way, and the streamed writes took half the time.)
void copyRows(uchar* out, qsizetype outStride, const uchar* in, qsizetype inStride, std::size_t bytes, int rows,
              bool throughCache)
{
#if defined(__SSE2__)
    constexpr std::size_t Lane = 16;
    const bool aligned = (reinterpret_cast<std::uintptr_t>(out) | reinterpret_cast<std::uintptr_t>(in) |
                          std::uintptr_t(outStride) | std::uintptr_t(inStride) | bytes) %
                             Lane ==
                         0;
    if (aligned && !throughCache) {
        for (int y = 0; y < rows; ++y, out += outStride, in += inStride) {
            for (std::size_t i = 0; i < bytes; i += Lane)
                _mm_stream_si128(reinterpret_cast<__m128i*>(out + i),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(in + i)));
        }
        // Streamed stores are ordered with no other: all are done before the
        // surface is read.
        _mm_sfence();
        return;
    }
#endif
    for (int y = 0; y < rows; ++y, out += outStride, in += inStride)
        std::memcpy(out, in, bytes);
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
        store.prepareWrite(id);
        if (copiesAsWords(QImage::Format_ARGB32, image->format()))
            drawAsWords(*image, store.readAtOnce(id) && areaOf(region) * 4 <= CachedUpdateBytes);
        else
            drawWithPainter(*image);
    }
    applied.push_front(std::make_shared<UpdateCommand>(id, image, region, QPoint(0, 0), false));
    return true;
}

void CellUpdateCommand::drawAsWords(QImage& target, bool throughCache) const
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
            copyRows(out, rows.stride, in, cells->stride(), rowBytes, piece.height(), throughCache);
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
