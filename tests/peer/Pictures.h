#pragma once

#include "protocol/types.h"

#include <QByteArray>
#include <QImage>
#include <QRgb>

namespace Peer {

class StepArguments;

// A picture as a scenario describes it, from the members "width" and
// "height" (64 each unless given), "color" ("#rrggbb" or "#aarrggbb") and
// "pattern": "solid", "checker" (8-pixel squares of the colour and its
// inverse), "gradient" (the colour fading to white from left to right) or
// "noise" (fixed pseudo-random pixels from "seed") or "coordinates" (each
// pixel tells where it is: coordinatePixel). A colour with alpha below
// 255 gives a picture with an alpha channel.
QImage readPicture(StepArguments& arguments);

// The "coordinates" pattern's pixel at (x, y): red x mod 256, green y mod
// 256, blue 16 times x / 256 plus y / 256 (x and y below 4096), opaque.
QRgb coordinatePixel(int x, int y);

// The picture coded for an image codec (3 JPEG, 4 PNG, 5 GIF, 6 WebP).
bool encodePicture(const QImage& picture, Protocol::Byte codec, int quality, QByteArray& coded, QString* error);

}  // namespace Peer
