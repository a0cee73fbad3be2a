#include "surface/pixel_data_store.h"

#include "surface/pixel_copy.h"
#include "surface/pixel_memory.h"
#include "surface/surface_limits.h"

#include "surface/log_categories.h"

#include <QDebug>
#include <QPainter>

namespace Surface {

namespace {

// Whether `source` at `offset` lies exactly over `target`, in its format.
bool coversExactly(const QImage& source, QPoint offset, const QImage& target)
{
    return !target.isNull() && offset == QPoint(0, 0) && source.size() == target.size() &&
           source.format() == target.format();
}

}  // namespace

bool PixelDataStore::create(int id, QSize size, QImage::Format format)
{
    if (surfaces.count(id) != 0 || !fitsSurfaceSide(size))
        return false;
    auto image = std::make_shared<QImage>(newImage(size, format));
    image->fill(Qt::black);
    surfaces.emplace(id, std::move(image));
    return true;
}

bool PixelDataStore::destroy(int id)
{
    return surfaces.erase(id) != 0;
}

bool PixelDataStore::resize(int id, QSize size)
{
    const auto found = surfaces.find(id);
    if (found == surfaces.end() || size.width() <= 0 || size.height() <= 0 || !fitsSurfaceSide(size))
        return false;
    const QImage& old = *found->second;
    // A surface created with a zero size is a null image, which no longer
    // knows its format; keeping Format_Invalid would leave it null for good.
    const QImage::Format format = old.isNull() ? QImage::Format_ARGB32 : old.format();
    auto resized = std::make_shared<QImage>(newImage(size, format));
    resized->fill(Qt::black);
    if (!old.isNull() && !resized->isNull()) {
        QPainter painter(resized.get());
        painter.drawImage(0, 0, old);
    }
    found->second = std::move(resized);
    return true;
}

bool PixelDataStore::update(int id, const QImage& source, const QRegion& region, QPoint offset)
{
    const auto found = surfaces.find(id);
    if (found == surfaces.end())
        return false;
    QImage& target = *found->second;
    // The painter would clip to the same area; clipping first keeps the walk
    // to cells that can receive pixels and never opens a painter on a null
    // image (which only logs) or on an image that will not change (which would
    // detach it from its readers for nothing).
    const QRect drawable = target.rect() & source.rect().translated(-offset);
    // A source that replaces every pixel of the surface with its own, as a
    // full-screen update does, is taken over as it stands: the same pixels,
    // shared instead of copied.
    if (coversExactly(source, offset, target) && (QRegion(target.rect()) - region).isEmpty()) {
        target = source;
        return true;
    }
    if (!region.intersects(drawable))
        return true;
    prepareWrite(id);
    // Where the source composition is a copy of 32-bit pixels (the frame
    // path's ARGB32 updates), whole rows of each rectangle are copied, which
    // runs through memory in order; a painter draws anything else, one
    // 128x128 cell at a time.
    if (copiesAsWords(source.format(), target.format())) {
        PixelRows rows;
        for (const QRect& rect : region) {
            const QRect piece = rect & drawable;
            if (piece.isEmpty())
                continue;
            if (!rows.bits)
                rows = writableRows(target);
            copySourcePixels(source, piece.translated(offset), rows, piece.topLeft());
        }
        return true;
    }
    QPainter painter;
    for (const QRect& rect : region) {
        forEachGridPiece(rect & drawable, updateCellSize, [&](GridCell, const QRect& piece) {
            if (!painter.isActive()) {
                painter.begin(&target);
                painter.setCompositionMode(QPainter::CompositionMode_Source);
            }
            painter.drawImage(piece.topLeft(), source, piece.translated(offset));
        });
    }
    return true;
}

bool PixelDataStore::copy(int srcId, const QRegion& region, int dstId, QPoint offset)
{
    const auto source = surfaces.find(srcId);
    if (source == surfaces.end())
        return false;
    const QImage& from = *source->second;
    const QRect sourceBounds = region.boundingRect();
    if (!liesWithin(sourceBounds, from.rect())) {
        qCWarning(surfaceLog) << sourceBounds << "outside of source image rect" << from.rect();
        return false;
    }
    const auto destination = surfaces.find(dstId);
    if (destination == surfaces.end())
        return false;
    QImage& to = *destination->second;
    const QRegion moved = region.translated(offset);
    if (!liesWithin(moved.boundingRect(), to.rect())) {
        qCWarning(surfaceLog) << moved.boundingRect() << "outside of destination image rect" << to.rect();
        return false;
    }
    if (region.isEmpty())
        return true;

    // Within one surface, overlapping areas must read the pixels from before
    // the copy: snapshot the part that is read (its bounding rectangle is
    // enough; the whole surface would give the same pixels at a higher cost).
    const QImage* read = &from;
    QPoint readOrigin(0, 0);
    QImage snapshot;
    if (srcId == dstId && region.intersects(moved)) {
        snapshot = from.copy(sourceBounds);
        read = &snapshot;
        readOrigin = sourceBounds.topLeft();
    }
    prepareWrite(dstId);
    QPainter painter(&to);
    for (const QRect& rect : region)
        painter.drawImage(rect.topLeft() + offset, *read, rect.translated(-readOrigin));
    return true;
}

int PixelDataStore::newId() const
{
    if (surfaces.empty() || surfaces.begin()->first > 0)
        return 0;
    auto it = surfaces.begin();
    int last = it->first;
    for (++it; it != surfaces.end() && it->first == last + 1; ++it)
        last = it->first;
    // The run cannot reach INT_MAX: that would take 2^31 surfaces.
    return last + 1;
}

PixelDataStore::Image PixelDataStore::image(int id) const
{
    const auto found = surfaces.find(id);
    return found == surfaces.end() ? nullptr : found->second;
}

qint64 areaOf(const QRegion& region)
{
    qint64 area = 0;
    for (const QRect& rect : region)
        area += qint64(rect.width()) * rect.height();
    return area;
}

}  // namespace Surface
