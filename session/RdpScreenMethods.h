#pragma once

#include <QRect>

// Geometry of the local screens, in global (virtual desktop) pixels. Without
// a screen the rectangles are null and nothing is on screen.

// The rectangle bounding every screen of the primary screen's virtual desktop.
QRect getVirtualScreenGeometry();
QRect getPrimaryScreenGeometry();
// True when the rectangle shares at least one pixel with some screen.
bool isRectangleOnScreen(const QRect& rect);
