#pragma once

#include "protocol/types.h"

#include <QRect>
#include <QRegion>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

// The most rectangles of one message, and of the union they make, that are
// taken: 2^20 (16 MiB as Qt holds them). A server's message names at most a
// few thousand rectangles, and their union in Qt's banded form holds about as
// many; only rectangles that cross each other by the thousands (a grid of
// lines) make a union that large, which is no picture anyone draws.
constexpr std::size_t MostRegionRects = std::size_t(1) << 20;

// Why a union was not built.
enum class UnionRefusal {
    TooManyRects,  // more rectangles than the bound were given
    TooLarge,      // their union would hold more rectangles than the bound
};

// The exact union of the rectangles, built band by band from their sorted
// edges: the work grows with the rectangles (n log n) and with what the
// union itself holds, never with their pairs nor with the bands that only
// go on the band above. Nothing when there are more than `mostRects`
// rectangles, or when their union would hold more than `mostRects`
// rectangles; then `refusal`, when given, says which.
std::optional<QRegion> unionOf(const std::vector<QRect>& rects, std::size_t mostRects = MostRegionRects,
                               UnionRefusal* refusal = nullptr);

// The same of the rectangles' parts inside `bounds`, each clipped before
// the union: rectangles far outside a surface can make a union of far more
// rectangles than anything inside it. The bound counts the parts that are
// not empty.
std::optional<QRegion> clippedUnionOf(const std::vector<QRect>& rects, const QRect& bounds,
                                      std::size_t mostRects = MostRegionRects, UnionRefusal* refusal = nullptr);
std::optional<QRegion> clippedUnionOf(const std::vector<Protocol::Rect>& rects, const QRect& bounds,
                                      std::size_t mostRects = MostRegionRects, UnionRefusal* refusal = nullptr);

// What a message of `rects` rectangles exceeded, for a warning: "names ...
// rectangles, more than ..." or "names ... rectangles whose union would
// hold more than ...".
QString refusedUnionText(UnionRefusal refusal, std::size_t rects, std::size_t mostRects = MostRegionRects);

// The message's rectangles as Qt's: each from (x, y), `width` by `height`.
std::vector<QRect> rectsOf(const std::vector<Protocol::Rect>& rects);
