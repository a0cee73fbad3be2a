#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace Surface {

// The pixels of an image, for writing without going through QImage: threads
// may write areas of one image that do not overlap at the same time.
struct PixelRows {
    uchar* bits = nullptr;  // the top-left pixel
    qsizetype stride = 0;   // bytes from one row to the next
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
};

// Detaches the image from any reader that shares its pixels, as a painter
// would, and gives its rows.
PixelRows writableRows(QImage& image);

// Whether a painter with QPainter::CompositionMode_Source draws `source`
// onto `target` as a plain copy of 32-bit pixels: a source of the target's
// own 32-bit format, or an opaque RGB32 source onto an ARGB32 target.
bool copiesAsWords(QImage::Format source, QImage::Format target);

// Replaces the pixels of `target` from `to` on with those of `source` in
// `from`, exactly as a painter with CompositionMode_Source would, by copying
// rows. What falls outside either image is left out. False, with nothing
// copied, unless copiesAsWords holds for the two formats.
bool copySourcePixels(const QImage& source, QRect from, const PixelRows& target, QPoint to);

}  // namespace Surface
