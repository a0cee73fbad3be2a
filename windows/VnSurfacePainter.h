#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;
class VnSurface;

// Draws part of a surface for a window, reading the session's store under
// its lock and keeping no copy of the stored image past the paint (one kept
// would have the next update copy the whole surface). At 1x the pixels go
// straight from the store, a copy of rows that copying them out first would
// only double. Scaled, the part of the surface that the painted area needs
// is copied out under the lock and scaled from there, so that the
// connection thread never waits for a scaled paint, which costs many times
// a copy.
class VnSurfacePainter {
public:
    // Draws the surface's pixels `source` (surface coordinates) with their
    // top-left at `at`, in the coordinates of `painter`, whose transform
    // scales them by `scale` to the device; only what lands in `area`
    // (device pixels) need be right. Hints, opacity and composition mode are
    // the painter's. Nothing is drawn while the surface is detached.
    void draw(QPainter& painter, const VnSurface& surface, const QRect& source, QPoint at, double scale,
              const QRect& area);

private:
    // `from` of `image` into the top-left of `part`, which grows as needed;
    // false when there is nothing to copy or no memory for it.
    bool copyOut(const QImage& image, const QRect& from);

    QImage part;
};
