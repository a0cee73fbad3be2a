#pragma once

#include "protocol/types.h"

#include <QRect>
#include <QRegion>

#include <cstddef>
#include <optional>
#include <vector>

// The most rectangles of one message, and of the union they make, that are
// taken: 2^20 (16 MiB as Qt holds them). A server's message names at most a
// few thousand rectangles, and their union in Qt's banded form holds about as
// many; only rectangles that cross each other by the thousands (a grid of
// lines) make a union that large, which is no picture anyone draws.
constexpr std::size_t MostRegionRects = std::size_t(1) << 20;

// The exact union of the rectangles, built band by band from their sorted
// edges: the work grows with the rectangles (n log n) and with what the
// union itself holds, never with their pairs. Nothing when there are more
// than `mostRects` rectangles, or when their union would hold more than
// `mostRects` rectangles or take many times that work to build.
std::optional<QRegion> unionOf(const std::vector<QRect>& rects, std::size_t mostRects = MostRegionRects);

// The same of the rectangles' parts inside `bounds`, each clipped before
// the union: rectangles far outside a surface can make a union of far more
// rectangles than anything inside it.
std::optional<QRegion> clippedUnionOf(const std::vector<QRect>& rects, const QRect& bounds,
                                      std::size_t mostRects = MostRegionRects);
std::optional<QRegion> clippedUnionOf(const std::vector<Protocol::Rect>& rects, const QRect& bounds,
                                      std::size_t mostRects = MostRegionRects);

// The message's rectangles as Qt's: each from (x, y), `width` by `height`.
std::vector<QRect> rectsOf(const std::vector<Protocol::Rect>& rects);

// The pixels the region holds.
qint64 areaOf(const QRegion& region);
