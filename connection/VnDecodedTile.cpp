#include "connection/VnDecodedTile.h"

#include "connection/VnRegion.h"

#include <cstring>

namespace {

void fillTransparent(const Surface::PixelRows& rows, const QRect& rect)
{
    const QRect clipped = rect & QRect(QPoint(0, 0), rows.size);
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        std::memset(rows.bits + y * rows.stride + qsizetype(clipped.left()) * 4, 0, std::size_t(clipped.width()) * 4);
}

}  // namespace

VnUpdatePicture::VnUpdatePicture(const QRect& area, const std::vector<QRect>& covered)
    : area(area), image(area.size(), QImage::Format_ARGB32)
{
    if (image.isNull())
        return;
    rows = Surface::writableRows(image);
    // Only what no tile will cover is cleared: a full update is written once.
    const QRegion holes = QRegion(area) - unionOf(covered);
    for (const QRect& hole : holes)
        fillTransparent(rows, hole.translated(-area.topLeft()));
}

void VnUpdatePicture::draw(const VnDecodedTile& tile) const
{
    const QPoint at = tile.topLeft() - area.topLeft();
    if (!Surface::copySourcePixels(tile.image, tile.image.rect(), rows, at))
        Surface::copySourcePixels(tile.image.convertToFormat(QImage::Format_ARGB32), tile.image.rect(), rows, at);
}

void VnUpdatePicture::clear(const QRect& place) const
{
    fillTransparent(rows, place.translated(-area.topLeft()));
}

QImage composeTiles(const QRect& area, const std::vector<VnDecodedTile>& tiles)
{
    std::vector<QRect> covered;
    covered.reserve(tiles.size());
    for (const VnDecodedTile& tile : tiles) {
        if (!tile.image.isNull())
            covered.push_back(QRect(tile.topLeft(), tile.image.size()));
    }
    VnUpdatePicture picture(area, covered);
    if (picture.isNull())
        return {};
    for (const VnDecodedTile& tile : tiles) {
        if (!tile.image.isNull())
            picture.draw(tile);
    }
    return picture.take();
}
