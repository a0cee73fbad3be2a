#include "connection/VnImageDecoderRunnable.h"

#include "surface/pixel_copy.h"

#include <QBuffer>
#include <QImageReader>

VnImageDecoderRunnable::VnImageDecoderRunnable(VnDecodedTile* tile, const QByteArray& format, QSize limit)
    : tile(tile), format(format), limit(limit)
{
    setAutoDelete(false);
}

void VnImageDecoderRunnable::run()
{
    tile->image = readBoundedImage(tile->data, format, limit);
}

QImage readBoundedImage(const std::vector<char>& data, const QByteArray& format, QSize limit)
{
    QByteArray bytes = QByteArray::fromRawData(data.data(), int(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.width() > limit.width() || announced.height() > limit.height())
        return {};
    QImage image;
    if (!reader.read(&image))
        return {};
    // Composed by copying 32-bit pixels; converted here, on the pool.
    if (!Surface::copiesAsWords(image.format(), QImage::Format_ARGB32))
        image = image.convertToFormat(QImage::Format_ARGB32);
    return image;
}
