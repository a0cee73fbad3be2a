#include "connection/VnBoundedImageReader.h"

#include "connection/VnPictureHeaders.h"
#include "surface/pixel_copy.h"

VnBoundedImageReader::VnBoundedImageReader(const char* data, std::size_t size, const QByteArray& format, QSize limit)
    : bytes(QByteArray::fromRawData(data, int(size))), buffer(&bytes)
{
    const std::optional<QSize> decoded = VnPictureHeaders::decodedSize(data, size, format);
    if (!decoded || decoded->isEmpty() || decoded->width() > limit.width() || decoded->height() > limit.height())
        return;
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setFormat(format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // The picture as it is coded: turned by its orientation, it would be
    // another size than its headers give.
    reader.setAutoTransform(false);
    // The decoder's own view of the size must fit too.
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.width() > limit.width() || announced.height() > limit.height())
        return;
    accepted = *decoded;
    largest = accepted;
}

void VnBoundedImageReader::setScaledSize(QSize size)
{
    reader.setScaledSize(size);
    largest = size;
}

QImage VnBoundedImageReader::read()
{
    QImage image;
    if (!accepted.isValid() || !reader.read(&image))
        return {};
    if (image.width() > largest.width() || image.height() > largest.height())
        return {};
    return image;
}

QImage readBoundedImage(const std::vector<char>& data, const QByteArray& format, QSize limit)
{
    return readBoundedImage(data.data(), data.size(), format, limit);
}

QImage readBoundedImage(const char* data, std::size_t size, const QByteArray& format, QSize limit)
{
    VnBoundedImageReader reader(data, size, format, limit);
    QImage image = reader.read();
    // Composed by copying 32-bit pixels; converted here, on the decoding
    // thread.
    if (!image.isNull() && !Surface::copiesAsWords(image.format(), QImage::Format_ARGB32))
        image = image.convertToFormat(QImage::Format_ARGB32);
    return image;
}
