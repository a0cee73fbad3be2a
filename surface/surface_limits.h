#pragma once

// How large the server's surfaces may be: what a desktop can use, and no
// more, whatever the wire says.
//
// - One side: 16384 pixels, twice the width of an 8K screen or four 4K
//   screens side by side. It also keeps every coordinate of a surface below
//   32768, from where Qt's raster painter drops destination pixels.
// - All surfaces together: 2^27 pixels (512 MiB of 32-bit pixels), one
//   16384x8192 desktop or sixteen 4K screens.

#include <QSize>
#include <QtGlobal>

namespace Surface {

constexpr int MaxSurfaceSide = 16384;
constexpr qint64 MaxSurfacePixels = qint64(1) << 27;

inline qint64 pixelCount(QSize size)
{
    return size.isEmpty() ? 0 : qint64(size.width()) * size.height();
}

inline bool fitsSurfaceSide(QSize size)
{
    return size.width() <= MaxSurfaceSide && size.height() <= MaxSurfaceSide;
}

// Whether a surface of `size` fits beside others that hold `otherPixels`.
inline bool fitsSurfaceLimits(QSize size, qint64 otherPixels)
{
    return fitsSurfaceSide(size) && pixelCount(size) <= MaxSurfacePixels - otherPixels;
}

}  // namespace Surface
