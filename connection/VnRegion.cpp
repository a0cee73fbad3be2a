#include "connection/VnRegion.h"

namespace {

QRegion coarse(const QRegion& region, int mostRects)
{
    return region.rectCount() > mostRects ? QRegion(region.boundingRect()) : region;
}

}  // namespace

QRegion unionOf(const std::vector<QRect>& rects, int mostRects)
{
    std::vector<QRegion> parts(rects.begin(), rects.end());
    if (parts.empty())
        return {};
    for (std::size_t step = 1; step < parts.size(); step *= 2) {
        for (std::size_t i = 0; i + step < parts.size(); i += 2 * step) {
            parts[i] = coarse(parts[i] | parts[i + step], mostRects);
            parts[i + step] = QRegion();
        }
    }
    return parts.front();
}

QRegion clippedUnionOf(const std::vector<QRect>& rects, const QRect& bounds, int mostRects)
{
    std::vector<QRect> inside;
    inside.reserve(rects.size());
    for (const QRect& rect : rects) {
        const QRect clipped = rect & bounds;
        if (!clipped.isEmpty())
            inside.push_back(clipped);
    }
    return unionOf(inside, mostRects);
}

std::vector<QRect> rectsOf(const std::vector<Protocol::Rect>& rects)
{
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    for (const Protocol::Rect& rect : rects)
        qrects.emplace_back(rect.x, rect.y, rect.width, rect.height);
    return qrects;
}
