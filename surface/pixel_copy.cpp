#include "surface/pixel_copy.h"

#include <cstring>

namespace Surface {

PixelRows writableRows(QImage& image)
{
    uchar* bits = image.bits();
    return PixelRows{bits, image.bytesPerLine(), image.size(), image.format()};
}

bool copiesAsWords(QImage::Format source, QImage::Format target)
{
    switch (target) {
        case QImage::Format_RGB32:
            return source == QImage::Format_RGB32;
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied:
            // RGB32 pixels are 0xffRRGGBB: opaque, so the same in both.
            return source == target || source == QImage::Format_RGB32;
        default:
            return false;
    }
}

bool copySourcePixels(const QImage& source, QRect from, const PixelRows& target, QPoint to)
{
    if (!copiesAsWords(source.format(), target.format))
        return false;
    // Clipped to the source, with the target point moved along; then to the
    // target, with the source point moved along.
    const QRect readable = from & source.rect();
    const QPoint at = to + (readable.topLeft() - from.topLeft());
    const QRect write = QRect(at, readable.size()) & QRect(QPoint(0, 0), target.size);
    if (write.isEmpty())
        return true;
    const QPoint read = readable.topLeft() + (write.topLeft() - at);

    const auto rowBytes = std::size_t(write.width()) * 4;
    const qsizetype readStride = source.bytesPerLine();
    uchar* out = target.bits + write.top() * target.stride + qsizetype(write.left()) * 4;
    const uchar* in = source.constBits() + read.y() * readStride + qsizetype(read.x()) * 4;
    for (int row = 0; row < write.height(); ++row) {
        std::memmove(out, in, rowBytes);
        out += target.stride;
        in += readStride;
    }
    return true;
}

}  // namespace Surface
