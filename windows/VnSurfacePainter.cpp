#include "windows/VnSurfacePainter.h"

#include "session/VnSurface.h"
#include "surface/pixel_copy.h"
#include "windows/VnWindowImageCopy.h"

#include <QBrush>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// What a smooth scale reads around a pixel beyond the ones it covers.
constexpr int SampledAround = 2;
// Past this many rectangles an area is scaled as its bounding rectangle.
constexpr int MostPiecesScaledApart = 16;

// The part of `bounds` (coordinates that `scale` takes to device pixels)
// whose pixels reach the device pixels `area`.
QRect sampledBy(const QRect& area, double scale, const QRect& bounds)
{
    const int left = int(std::floor(area.left() / scale)) - SampledAround;
    const int top = int(std::floor(area.top() / scale)) - SampledAround;
    const int right = int(std::ceil((area.right() + 1) / scale)) + SampledAround;
    const int bottom = int(std::ceil((area.bottom() + 1) / scale)) + SampledAround;
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)) & bounds;
}

// The same pixels read as RGB32, which Qt copies without converting: for
// opaque ARGB32 pixels the two formats agree.
QImage opaqueView(const QImage& image)
{
    if (image.format() != QImage::Format_ARGB32)
        return image;
    return QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(), QImage::Format_RGB32);
}

void fill(QPainter& painter, const QRegion& region, const QBrush& background)
{
    if (background.style() == Qt::NoBrush)
        return;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : region)
        painter.fillRect(rect, background);
    painter.restore();
}

// At 1x: an opaque picture is copied as it stands, which is what blending
// it over anything gives; any other is blended over the background, filled
// in first.
void paintUnscaled(QPainter& painter, const QImage& image, bool opaque, const QRect& source, QPoint at,
                   const QRegion& area, const QBrush& background)
{
    const QPoint toImage = source.topLeft() - at;
    const QRegion drawn = area & (source & image.rect()).translated(-toImage);
    fill(painter, opaque ? area - drawn : area, background);
    painter.save();
    painter.setCompositionMode(opaque ? QPainter::CompositionMode_Source : QPainter::CompositionMode_SourceOver);
    const QImage& pixels = opaque ? opaqueView(image) : image;
    for (const QRect& rect : drawn) {
        if (!opaque || !VnWindowImageCopy::copyOpaque(painter, pixels, rect.translated(toImage), rect.topLeft()))
            painter.drawImage(rect.topLeft(), pixels, rect.translated(toImage));
    }
    painter.restore();
}

// A picture of premultiplied pixels at 1x: where all of them are opaque
// (`opaque`) copied as they stand, elsewhere blended over the background.
void paintPicture(QPainter& painter, const QImage& picture, const QRect& opaque, const QRegion& area,
                  const QBrush& background)
{
    const QRegion drawn = area & picture.rect();
    const QRegion copied = drawn & opaque;
    fill(painter, area - copied, background);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& rect : copied) {
        if (!VnWindowImageCopy::copyOpaque(painter, picture, rect, rect.topLeft()))
            painter.drawImage(rect.topLeft(), picture, rect);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const QRect& rect : drawn - copied)
        painter.drawImage(rect.topLeft(), picture, rect);
    painter.restore();
}

}  // namespace

SurfaceRead VnSurfacePainter::paintKept(QPainter& painter, const VnSurface& surface, double scalingFactor,
                                        VnScaledPicture::SizeRule pictureSize, const QRegion& area,
                                        const QBrush& background)
{
    const SurfaceRead read = surface.readScaled(
        scalingFactor, pictureSize,
        [&](const QImage& picture, const QRect& opaque) { paintPicture(painter, picture, opaque, area, background); });
    if (read == SurfaceRead::Absent)
        fill(painter, area, background);
    return read;
}

SurfaceRead VnSurfacePainter::paint(QPainter& painter, const VnSurface& surface, const QRect& source, QPoint at,
                                    double scale, const QRegion& area, const QBrush& background)
{
    if (scale == 1.0) {
        parts.clear();
        const SurfaceRead read = surface.readContents([&](const QImage& image, bool opaque) {
            paintUnscaled(painter, image, opaque, source, at, area, background);
        });
        if (read == SurfaceRead::Absent)
            fill(painter, area, background);
        return read;
    }
    // Each part of the area on its own, so that a few tiles spread over the
    // surface copy and scale themselves rather than all that lies between.
    const std::vector<QRect> pieces = area.rectCount() <= MostPiecesScaledApart
                                          ? std::vector<QRect>(area.begin(), area.end())
                                          : std::vector<QRect>{area.boundingRect()};
    const QPoint toImage = source.topLeft() - at;
    std::vector<QRect> from(pieces.size());
    parts.resize(std::min(parts.size(), pieces.size()));
    const SurfaceRead read = surface.readContents([&](const QImage& image, bool) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            from[i] = sampledBy(pieces[i], scale, QRect(at, source.size())).translated(toImage) & image.rect();
            if (!copyOut(image, from[i], i))
                from[i] = QRect();
        }
    });
    if (read == SurfaceRead::FrameInProgress)
        return read;
    // The smoothed edges blend with it.
    fill(painter, area, background);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (from[i].isEmpty())
            continue;
        painter.save();
        painter.setClipRect(pieces[i], Qt::IntersectClip);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(scale, scale);
        painter.drawImage(QRectF(from[i].translated(-toImage)), parts[i],
                          QRectF(QPointF(0, 0), QSizeF(from[i].size())));
        painter.restore();
    }
    return read;
}

bool VnSurfacePainter::copyOut(const QImage& image, const QRect& from, std::size_t index)
{
    if (from.isEmpty())
        return true;
    if (parts.size() <= index)
        parts.resize(index + 1);
    QImage& part = parts[index];
    // Grown as needed, and made small again when far larger than needed:
    // what is kept stays within a few times the painted area.
    const bool small = part.width() < from.width() || part.height() < from.height();
    const bool large = qint64(part.width()) * part.height() > 4 * qint64(from.width()) * from.height();
    if (part.format() != image.format() || small || large) {
        part = QImage(small && !large ? std::max(part.width(), from.width()) : from.width(),
                      small && !large ? std::max(part.height(), from.height()) : from.height(), image.format());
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
