#include "connection/VnRegion.h"

QRegion unionOf(const std::vector<QRect>& rects)
{
    std::vector<QRegion> parts(rects.begin(), rects.end());
    if (parts.empty())
        return {};
    for (std::size_t step = 1; step < parts.size(); step *= 2) {
        for (std::size_t i = 0; i + step < parts.size(); i += 2 * step)
            parts[i] |= parts[i + step];
    }
    return parts.front();
}
