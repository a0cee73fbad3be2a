#pragma once

#include "protocol/types.h"

#include <QImage>

#include <vector>

// One tile of a surface-bits message on its way through the decode pool: the
// coded bytes moved out of the message, and the picture once decoded (null
// when decoding failed or the tile was skipped).
struct VnDecodedTile {
    Protocol::Point position;
    std::vector<char> data;
    QImage image;
};
