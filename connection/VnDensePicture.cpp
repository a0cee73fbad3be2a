/*
 * Gathers an update's tiles in one pooled image. Callers give places in surface coordinates, which
 * are shifted by the area's top left corner; take then hands the image to an update command and
 * ends the drawing.
 */
#include "connection/VnDensePicture.h"

#include "connection/VnPicturePool.h"
#include "surface/update_command.h"

#include <cstring>

VnDensePicture::VnDensePicture(const QRect& area, const std::vector<QRect>& cleared, VnPicturePool& pool)
    : area(area), image(pool.picture(area.size()))
{
    if (image.isNull())
        return;
    rows = Surface::writableRows(image);
    // Only these places are zeroed; anywhere else the pool's old pixels stay until a tile is drawn
    // over them.
    for (const QRect& place : cleared)
        clear(place);
}

uchar* VnDensePicture::tilePixels(QPoint topLeft) const
{
    constexpr int tileSize = 64;
    const QRect place(topLeft - area.topLeft(), QSize(tileSize, tileSize));
    if (rows.stride > 0xFFFF || !QRect(QPoint(0, 0), rows.size).contains(place))
        return nullptr;
    // Four bytes a pixel: with the area at (100, 50), a tile at (164, 50) starts 256 bytes into
    // the first row.
    return rows.bits + place.top() * rows.stride + qsizetype(place.left()) * 4;
}

void VnDensePicture::draw(const QImage& tile, QPoint topLeft) const
{
    const QPoint at = topLeft - area.topLeft();
    if (!Surface::copySourcePixels(tile, tile.rect(), rows, at))
        Surface::copySourcePixels(tile.convertToFormat(QImage::Format_ARGB32), tile.rect(), rows, at);
}

void VnDensePicture::clear(const QRect& place) const
{
    fill(place.translated(-area.topLeft()));
}

void VnDensePicture::fill(const QRect& place) const
{
    markTranslucent();
    // A place wholly outside gives an empty rectangle, whose bottom lies above its top, so no row
    // is written.
    const QRect clipped = place & QRect(QPoint(0, 0), rows.size);
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        std::memset(rows.bits + y * rows.stride + qsizetype(clipped.left()) * 4, 0, std::size_t(clipped.width()) * 4);
}

std::shared_ptr<Surface::CommandBase> VnDensePicture::take(int surface, const QRegion& region)
{
    // The image is moved out while rows still points at its pixels, so nothing may be drawn after
    // this.
    return std::make_shared<Surface::UpdateCommand>(surface, std::make_shared<QImage>(std::move(image)), region,
                                                    -area.topLeft(), false);
}
