#pragma once

#include <QPoint>

class QImage;
class QPainter;
class QRegion;

// Copies a large opaque picture straight into the image a painter paints on,
// its rows split over a few threads. Qt copies it on the painting thread
// alone: for a 4K frame that is milliseconds of the GUI thread under the
// store's lock, which input and the connection thread wait behind.
namespace VnParallelCopy {

// Copies the pixels of `pixels` at `drawn` moved by `toImage` into `drawn`
// (the painter's coordinates), as the painter would with
// QPainter::CompositionMode_Source. False, with nothing copied, where the
// painter does not paint plainly onto an image (another engine or device, a
// transform beyond a move by whole pixels, a clip, an opacity or a
// composition mode of its own, a device pixel ratio), where the two formats
// do not copy as words, or where the area is too small to share out.
bool copyOpaque(QPainter& painter, const QImage& pixels, const QRegion& drawn, QPoint toImage);

}  // namespace VnParallelCopy
