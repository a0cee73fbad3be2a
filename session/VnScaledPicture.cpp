#include "session/VnScaledPicture.h"

#include "surface/surface_limits.h"

#include <algorithm>

namespace {

// Pieces of the picture drawn as one task: about this many pixels, some 50
// microseconds of work at half size. A piece spans its rectangle's whole
// width: drawing is bound by memory, and whole rows read the surface's
// rows in one stream each, where narrow pieces read short stretches of
// many rows (and the threads drawing the pieces side by side of the same
// rows share them), which costs about twice the CPU on a pool.
constexpr int PiecePixels = 1 << 15;

// The only key of the picture's reads.
constexpr int PictureKey = 0;

void appendPieces(const QRect& rect, std::vector<QRect>& pieces)
{
    const int rows = std::max(1, PiecePixels / rect.width());
    for (int y = rect.top(); y <= rect.bottom(); y += rows)
        pieces.push_back(QRect(rect.left(), y, rect.width(), rows) & rect);
}

}  // namespace

VnScaledPicture::VnScaledPicture(int surface, SizeRule pictureSize) : surfaceId(surface), pictureSize(pictureSize) {}

qint64 VnScaledPicture::mostPixels()
{
    return Surface::MaxSurfacePixels;
}

bool VnScaledPicture::shows(double scalingFactor, QSize surfaceSize) const
{
    return ready && scale && scale->factor() == scalingFactor && scale->surfaceSize() == surfaceSize;
}

void VnScaledPicture::drop()
{
    ready = false;
    scale.reset();
    picture = QImage();
    rows = {};
}

std::vector<QRect> VnScaledPicture::update(const QImage* stored, const QRegion& changed, bool remade,
                                           const std::function<void()>& whileWaiting)
{
    wholePicture = false;
    if (wanted == 1.0 || !stored || stored->isNull()) {
        // What a read of the picture still holds stays its own.
        drop();
        return {};
    }
    const QSize surfaceSize = stored->size();
    const QSize size = pictureSize(surfaceSize, wanted);
    if (Surface::pixelCount(size) > mostPixels()) {
        drop();
        return {};
    }
    QRegion area;
    const bool anew = remade || !ready || !scale || scale->factor() != wanted || scale->surfaceSize() != surfaceSize ||
                      scale->pictureSize() != size;
    if (anew) {
        scale.emplace(wanted, surfaceSize, size);
        area = QRect(QPoint(0, 0), size);
    } else {
        for (const QRect& rect : changed)
            area += scale->reachedBy(rect);
    }
    if (area.isEmpty())
        return {};
    // A paint may still read the pixels that are about to be drawn.
    pictureReads.waitFor(PictureKey, whileWaiting);
    if (picture.size() != size || picture.format() != QImage::Format_ARGB32_Premultiplied) {
        picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (picture.isNull()) {
            drop();
            return {};
        }
    }
    ready = false;
    wholePicture = anew;
    rows = Surface::writableRows(picture);
    return piecesOf(area);
}

std::vector<QRect> VnScaledPicture::piecesOf(const QRegion& area)
{
    std::vector<QRect> pieces;
    for (const QRect& rect : area)
        appendPieces(rect, pieces);
    return pieces;
}

void VnScaledPicture::drawPiece(const QImage& stored, bool storedOpaque, const QRect& piece) const
{
    scale->draw(stored, storedOpaque, rows, piece);
}

void VnScaledPicture::finish(bool storedOpaque)
{
    ready = true;
    opaque = storedOpaque;
}
