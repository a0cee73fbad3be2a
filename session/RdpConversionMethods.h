#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>

#include <functional>

// Conversions between local coordinates (global pixels of the local virtual
// desktop) and remote coordinates (pixels of the session's desktop surface).
//
// `factor` multiplies the coordinates: callers pass the session's scaling
// factor on the way to remote pixels and its reciprocal on the way back. A
// factor of exactly 1.0 is applied without any rounding. A factor that is not
// finite or not greater than zero is never applied: it counts as 1.0.
// Results beyond the int range are clamped to it.
//
// With `useOrigin` the coordinates are taken relative to the top-left corner
// of the virtual screen, which lets rootless windows and the monitor layout
// ignore where the local desktop starts.

// Where the virtual screen's origin comes from; tests replace it. Only the
// top-left corner of the rectangle it returns is used.
extern std::function<QRect()> _getVirtualScreenGeometry;

bool isUsableScalingFactor(double factor);

QPoint globalToRdp(QPoint point, bool useOrigin, double factor);
QPoint globalFromRdp(QPoint point, bool useOrigin, double factor);
// Rounds inward: the result holds only remote pixels that lie wholly within
// the rectangle, so it may come back empty.
QRect fitToRdp(QRect rect, bool useOrigin, double factor);
// Rounds outward: the result covers every local pixel that the remote
// rectangle touches (with factors above 1, a little more to the right and
// below).
QRect coverFromRdp(QRect rect, bool useOrigin, double factor);
QRectF scaleFromRdp(QRectF rect, double factor);
