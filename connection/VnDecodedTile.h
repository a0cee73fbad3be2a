#pragma once

#include "protocol/types.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

// One tile of a surface-bits message on its way through the decode pool: the
// coded bytes where the message holds them (the message outlives the
// decoding of its tiles), whether any of it is drawn (a tile
// outside the message's region is only decoded for its cache place), the
// size of its picture as the picture's own headers give it before decoding
// (the most the decoder makes of it; it may make less), and the picture once
// decoded (null when decoding failed, when it is drawn straight into the
// update's picture, or when it is not drawn). A shown tile is `replaced`
// when a later tile at the same place writes all of that place: none of its
// pixels could show, and it is not drawn.
struct VnDecodedTile {
    Protocol::Point position;
    Protocol::BytesView data;
    QImage image;
    bool shown = true;
    QSize size{64, 64};
    bool replaced = false;

    QPoint topLeft() const { return QPoint(position.x, position.y); }
    QRect place() const { return QRect(topLeft(), size); }
    // Whether its pixels go into the update's picture.
    bool drawn() const { return shown && !replaced; }
};
