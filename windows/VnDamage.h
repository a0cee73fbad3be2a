#pragma once

#include <QRect>
#include <QRegion>

#include <vector>

// The rectangles to repaint for a changed region of a surface: its own
// rectangles when there are a few, else the parts of it in each block of a
// coarse grid, each as its bounding rectangle. A few tiles spread over a
// large surface so repaint themselves, not all that lies between them, and
// a region of thousands of rectangles costs a repaint of a bounded number.
std::vector<QRect> damagedRects(const QRegion& region);
