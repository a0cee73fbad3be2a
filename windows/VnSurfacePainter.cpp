#include "windows/VnSurfacePainter.h"

#include "session/VnSurface.h"
#include "surface/pixel_copy.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// What a smooth scale reads around a pixel beyond the ones it covers.
constexpr int SampledAround = 2;

// The part of `bounds` (painter coordinates) whose pixels reach the device
// pixels `area` when scaled by `scale`.
QRect sampledBy(const QRect& area, double scale, const QRect& bounds)
{
    const int left = int(std::floor(area.left() / scale)) - SampledAround;
    const int top = int(std::floor(area.top() / scale)) - SampledAround;
    const int right = int(std::ceil((area.right() + 1) / scale)) + SampledAround;
    const int bottom = int(std::ceil((area.bottom() + 1) / scale)) + SampledAround;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & bounds;
}

}  // namespace

void VnSurfacePainter::draw(QPainter& painter, const VnSurface& surface, const QRect& source, QPoint at,
                            double scale, const QRect& area)
{
    if (scale == 1.0) {
        part = QImage();
        surface.readContents([&](const QImage& image, bool) { painter.drawImage(at, image, source); });
        return;
    }
    const QRect wanted = sampledBy(area, scale, QRect(at, source.size()));
    const QPoint toSurface = source.topLeft() - at;
    QRect from;
    surface.readContents([&](const QImage& image, bool) {
        from = wanted.translated(toSurface) & image.rect();
        if (!copyOut(image, from))
            from = QRect();
    });
    if (from.isEmpty())
        return;
    painter.drawImage(QRectF(from.translated(-toSurface)), part, QRectF(QPointF(0, 0), QSizeF(from.size())));
}

bool VnSurfacePainter::copyOut(const QImage& image, const QRect& from)
{
    if (from.isEmpty())
        return false;
    if (part.format() != image.format() || part.width() < from.width() || part.height() < from.height()) {
        part = QImage(std::max(part.width(), from.width()), std::max(part.height(), from.height()), image.format());
        if (part.isNull())
            return false;
    }
    if (Surface::copySourcePixels(image, from, Surface::writableRows(part), QPoint(0, 0)))
        return true;
    QPainter copier(&part);
    copier.setCompositionMode(QPainter::CompositionMode_Source);
    copier.drawImage(QPoint(0, 0), image, from);
    return true;
}
