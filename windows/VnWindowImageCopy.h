#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>

class QPainter;

// Copies large opaque areas of a picture into the image a window is painted
// in, in bands of rows on a few threads of its own, the painting thread
// taking one of them. A whole 4K frame is about 33 MB: copied by the GUI
// thread alone it holds the GUI thread (and with it every key read from the
// display meanwhile) for several milliseconds a paint, while the copy itself
// would take a share of the memory bandwidth that one thread cannot use.
namespace VnWindowImageCopy {

// Copies `from` of `source` (opaque pixels) to `to` of the painter's device
// (the painter's own coordinates) exactly as drawing it with
// QPainter::CompositionMode_Source would, when the painter draws straight into
// a 32-bit image it can write beside the painter: no transform but a move by
// whole pixels, no clip of its own, full opacity. False, with nothing drawn,
// otherwise: draw it with the painter then.
bool copyOpaque(QPainter& painter, const QImage& source, const QRect& from, QPoint to);

}  // namespace VnWindowImageCopy
