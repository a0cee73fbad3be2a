#pragma once

#include "session/VnSurfaceReads.h"
#include "surface/pixel_copy.h"
#include "surface/pixel_scale.h"

#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <functional>
#include <optional>
#include <vector>

// A surface's picture at a view's zoom (Surface::PixelScale), kept beside
// the store and brought up to date with it as each frame is applied: what
// the frame changed, grown by the picture's pixels that read it, is drawn
// again from the store, on the decode pool, so that a view at that zoom
// paints a copy of what changed instead of scaling it on the GUI thread.
// It is always exactly the picture of the whole surface as the store holds
// it, one whole frame.
//
// Guarded by the store's lock, which the session controller holds around
// every call. The picture's pixels are read outside the lock as the store's
// are: a paint begins a read under the lock (reads()), and drawing into the
// picture waits for the read's end.
class VnScaledPicture {
public:
    // The picture's size for a surface of some size at some zoom: the size
    // of the view that shows it.
    using SizeRule = QSize (*)(QSize surface, double scalingFactor);

    VnScaledPicture(int surface, SizeRule pictureSize);

    int surface() const { return surfaceId; }

    // ----- the GUI thread

    // The zoom a view wants the surface at; a build follows (rebuild()).
    void want(double scalingFactor) { wanted = scalingFactor; }
    // Whether the picture is the surface's at that zoom, for a surface of
    // that size: one whole frame's, ready to be read.
    bool shows(double scalingFactor, QSize surfaceSize) const;
    const QImage& image() const { return picture; }
    // The part of the picture whose pixels are all opaque: the part the
    // surface covers whole, when all of the surface's pixels are opaque.
    QRect opaqueArea() const { return opaque && scale ? scale->covered() : QRect(); }
    VnSurfaceReads& reads() { return pictureReads; }

    // ----- the thread that applies the frames, with the store's lock

    // Whether the picture is drawn from the surface as each frame ends.
    bool followsTheSurface() const { return wanted != 1.0; }

    // What to draw for the frame just applied: `stored`, the surface as the
    // store holds it (null when it holds none); `changed`, the part of it
    // the frame changed; `remade`, whether the frame made, resized or
    // destroyed it. The pieces of the picture to draw again, one after
    // another or at the same time on several threads (drawPiece), and then
    // finish(); none when there is nothing to draw. The picture is made anew
    // first, whole, when the zoom it is wanted at or its surface's size
    // changed. `whileWaiting` runs while a read of the picture ends.
    std::vector<QRect> update(const QImage* stored, const QRegion& changed, bool remade,
                              const std::function<void()>& whileWaiting);
    // Whether the last update() drew the whole picture.
    bool madeWhole() const { return wholePicture; }
    // Any thread, between update() and finish().
    void drawPiece(const QImage& stored, bool storedOpaque, const QRect& piece) const;
    void finish(bool storedOpaque);

    // `area` cut into the pieces drawn as one task each.
    static std::vector<QRect> piecesOf(const QRegion& area);

    // A picture larger than this many pixels is not kept (the view scales
    // what it paints instead): no more than the store holds at most.
    static qint64 mostPixels();

private:
    void drop();

    const int surfaceId;
    const SizeRule pictureSize;
    double wanted = 1.0;
    // What the picture is, once a frame's pieces are all drawn.
    std::optional<Surface::PixelScale> scale;
    bool ready = false;
    bool opaque = false;
    bool wholePicture = false;
    QImage picture;
    Surface::PixelRows rows;
    VnSurfaceReads pictureReads;
};
