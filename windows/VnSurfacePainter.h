#pragma once

#include "session/SurfaceRead.h"
#include "session/VnScaledPicture.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstddef>
#include <vector>

class QBrush;
class QPainter;
class QRegion;
class VnSurface;

// Paints part of a surface for a window, reading one whole frame of the
// session's store (RdpMaster::readSurface) and keeping no copy of the stored
// image past the paint: a kept copy would have the next update copy the
// whole surface. At 1x the pixels go straight from the store, a copy of rows
// that copying them out first would only double. Scaled, the part of the
// surface the painted area needs is copied out first and scaled from there:
// a write into the surface waits for the copy, never for the scaling, which
// costs several times a copy.
//
// While the connection thread is in the middle of a frame nothing is
// painted, not even the background: a window that paints its own
// background (Qt::WA_OpaquePaintEvent) keeps what it showed, and paints the
// area again once the frame is whole.
class VnSurfacePainter {
public:
    // Paints `area` (device pixels of `painter`, which has no transform of
    // its own) with the surface's pixels `source` (surface coordinates),
    // their top-left at `at` times `scale`, each surface pixel `scale`
    // device pixels wide, smoothed when scaled, blended over `background`
    // (no brush: what is there already). Where the surface does not reach,
    // the background shows.
    SurfaceRead paint(QPainter& painter, const VnSurface& surface, const QRect& source, QPoint at, double scale,
                      const QRegion& area, const QBrush& background);

    // Paints `area` (device pixels of `painter`, which has no transform of
    // its own) of the whole surface's picture at the zoom `scalingFactor`
    // that the session keeps with the store, `pictureSize` large: a copy of
    // the picture's pixels, blended over `background` where they are not
    // opaque. NotScaled, with nothing painted, while no such picture is
    // kept: paint() then.
    static SurfaceRead paintKept(QPainter& painter, const VnSurface& surface, double scalingFactor,
                                 VnScaledPicture::SizeRule pictureSize, const QRegion& area, const QBrush& background);

private:
    // `from` of `image` into the top-left of the `index`th of `parts`,
    // which grows as needed; false when there is no memory for it.
    bool copyOut(const QImage& image, const QRect& from, std::size_t index);

    // Kept from one paint to the next: a scaled paint allocates nothing.
    std::vector<QImage> parts;
};
