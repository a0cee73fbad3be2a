#pragma once

// Comparing what the X server shows with the test peer's "coordinates"
// pattern, whose every pixel tells where it is.

#include "tests/peer/Pictures.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdlib>

namespace WindowsTest {

// The pixels of `grab` that differ from the pattern, outside `except`; the
// grab's pixel p should show the pattern's point origin + p * scale. At other
// scales than 1 the picture is interpolated: `tolerance` is what the
// interpolation may change, and where the pattern wraps round neighbours are
// far apart, so those places are not compared.
inline int patternDifferences(const QImage& grab, QPoint origin = QPoint(), const QRect& except = QRect(),
                              double scale = 1.0, int tolerance = 0)
{
    const auto remote = [scale](int start, int local) { return start + int(local * scale); };
    const auto nearWrap = [scale](int remote) { return scale != 1.0 && (remote % 256 < 2 || remote % 256 > 253); };
    int count = 0;
    for (int y = 0; y < grab.height(); ++y) {
        const int remoteY = remote(origin.y(), y);
        if (nearWrap(remoteY))
            continue;
        for (int x = 0; x < grab.width(); ++x) {
            const int remoteX = remote(origin.x(), x);
            if (except.contains(x, y) || nearWrap(remoteX))
                continue;
            const QRgb want = Peer::coordinatePixel(remoteX, remoteY);
            const QRgb got = grab.pixel(x, y);
            if (std::abs(qRed(got) - qRed(want)) > tolerance || std::abs(qGreen(got) - qGreen(want)) > tolerance ||
                std::abs(qBlue(got) - qBlue(want)) > tolerance)
                ++count;
        }
    }
    return count;
}

}  // namespace WindowsTest
