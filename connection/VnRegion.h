#pragma once

#include <QRect>
#include <QRegion>

#include <vector>

// The union of the rectangles, merged pairwise: many small rectangles cost
// n log n instead of the n squared of adding them one by one.
QRegion unionOf(const std::vector<QRect>& rects);
