#pragma once

#include "protocol/types.h"

#include <QRect>
#include <QRegion>

#include <vector>

// The most rectangles a region made of a message's rectangles holds. Past
// it the region is made coarser: a part that would hold more becomes its
// bounding rectangle. The union of two parts of at most this many
// rectangles holds at most (2 x 512)^2 of them (16 MiB), whatever the
// message; damage only needs to cover, and a real server's rectangles stay
// far below this.
constexpr int MostRegionRects = 512;

// The union of the rectangles, merged pairwise: many small rectangles cost
// n log n instead of the n squared of adding them one by one. Any part of
// the union that would hold more than `mostRects` rectangles is replaced by
// its bounding rectangle, so the result covers the union and holds at most
// `mostRects` rectangles.
QRegion unionOf(const std::vector<QRect>& rects, int mostRects = MostRegionRects);

// The union of the rectangles' parts inside `bounds`, each clipped before
// any union: the union of rectangles far outside a surface can take far
// more memory than anything inside it.
QRegion clippedUnionOf(const std::vector<QRect>& rects, const QRect& bounds, int mostRects = MostRegionRects);

// The message's rectangles as Qt's: each from (x, y), `width` by `height`.
std::vector<QRect> rectsOf(const std::vector<Protocol::Rect>& rects);
