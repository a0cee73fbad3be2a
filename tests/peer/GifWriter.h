#pragma once

#include <QByteArray>
#include <QImage>

namespace Peer {

// Qt reads GIF but cannot write it, so GIF tiles are written here: one
// GIF89a image with a 256-entry global colour table and LZW-coded pixels.
// Images with at most 256 colours are exact; others are mapped to a uniform
// 6x7x6 palette. Alpha is dropped: GIF tiles are opaque.
QByteArray writeGif(const QImage& image);

}  // namespace Peer
