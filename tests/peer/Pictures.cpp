/*
 * Paints synthetic pictures from a step's arguments and codes them as image files. readPicture
 * fills the picture with the colour and then lets the pattern overwrite it; encodePicture turns a
 * picture into bytes, by writeGif for GIF and by QImageWriter for the rest. Problems with the
 * arguments go to the StepArguments, coding problems to the error string.
 */
#include "tests/peer/Pictures.h"

#include "protocol/ids.h"
#include "tests/peer/GifWriter.h"
#include "tests/peer/StepArguments.h"

#include <QBuffer>
#include <QColor>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

namespace Peer {

// Each coordinate has 12 bits: the low 8 fill red or green, the high 4 share blue. For (300, 600)
// red is 44, green 88 and blue 0x12, from 300 / 256 = 1 and 600 / 256 = 2.
QRgb coordinatePixel(int x, int y)
{
    return qRgb(x & 0xFF, y & 0xFF, ((x >> 8) & 0x0F) << 4 | ((y >> 8) & 0x0F));
}

QImage readPicture(StepArguments& arguments)
{
    // The limit of 4096 also keeps every pixel of the "coordinates" pattern unique.
    const int width = static_cast<int>(arguments.integer("width", 64, 1, 4096));
    const int height = static_cast<int>(arguments.integer("height", 64, 1, 4096));
    const QString colourName = arguments.string("color", QStringLiteral("#808080"));
    const QString pattern = arguments.string("pattern", QStringLiteral("solid"));
    const auto seed = static_cast<quint32>(arguments.integer("seed", 1, 0, 0xFFFFFFFF));
    const QColor colour(colourName);
    if (!colour.isValid())
        arguments.fail(QStringLiteral("\"color\" is not a colour: %1").arg(colourName));

    // RGB32 has no alpha channel, so an opaque colour leads to a file without one.
    QImage picture(width, height, colour.alpha() < 255 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    picture.fill(colour);
    if (pattern == QLatin1String("solid"))
        return picture;
    if (pattern == QLatin1String("checker")) {
        // The inverse keeps the colour's alpha. Squares alternate by the parity of their indexes:
        // (8, 0) gives 1 + 0 and is inverted, (8, 8) gives 1 + 1 and is not.
        const QColor inverse(255 - colour.red(), 255 - colour.green(), 255 - colour.blue(), colour.alpha());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (((x / 8) + (y / 8)) % 2)
                    picture.setPixelColor(x, y, inverse);
        return picture;
    }
    if (pattern == QLatin1String("gradient")) {
        QPainter painter(&picture);
        // Source mode replaces the pixels; the default would blend a translucent gradient over the
        // fill and raise its alpha.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        QLinearGradient gradient(0, 0, width, 0);
        gradient.setColorAt(0, colour);
        gradient.setColorAt(1, QColor(255, 255, 255, colour.alpha()));
        painter.fillRect(picture.rect(), gradient);
        return picture;
    }
    if (pattern == QLatin1String("noise")) {
        // A local generator makes the noise repeatable for a seed. Pixels draw one number each,
        // row by row, so another width shifts the pattern. The random top byte is masked off to
        // make room for the colour's alpha.
        QRandomGenerator random(seed);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = (random.generate() & 0x00FFFFFFu) | (static_cast<QRgb>(colour.alpha()) << 24);
        }
        return picture;
    }
    if (pattern == QLatin1String("coordinates")) {
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < width; ++x)
                line[x] = coordinatePixel(x, y) | (static_cast<QRgb>(colour.alpha()) << 24);
        }
        return picture;
    }
    arguments.fail(QStringLiteral("unknown \"pattern\" %1").arg(pattern));
    return picture;
}

bool encodePicture(const QImage& picture, Protocol::Byte codec, int quality, QByteArray& coded, QString* error)
{
    // GIF bypasses Qt's image writer, and quality has no effect on it.
    if (codec == Protocol::GifCodec) {
        coded = writeGif(picture);
        return true;
    }
    const char* format = codec == Protocol::JpegCodec   ? "jpeg"
                         : codec == Protocol::PngCodec  ? "png"
                         : codec == Protocol::WebPCodec ? "webp"
                                                        : nullptr;
    if (!format) {
        *error = QStringLiteral("codec %1 does not code pictures here").arg(codec);
        return false;
    }
    QBuffer buffer(&coded);
    buffer.open(QIODevice::WriteOnly);
    // A negative quality leaves the writer's default. Writing fails if Qt has no plugin for the
    // format, which can happen with WebP.
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(picture)) {
        *error = QStringLiteral("cannot write %1: %2").arg(QLatin1String(format), writer.errorString());
        return false;
    }
    return true;
}

}  // namespace Peer
