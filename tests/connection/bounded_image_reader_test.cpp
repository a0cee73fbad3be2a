// Pictures from the wire are read only as their stated format, and only when
// the picture a decoder makes of them, and the work it does, fit.

#include "connection/VnBoundedImageReader.h"
#include "connection/VnPictureHeaders.h"
#include "tests/peer/GifWriter.h"
#include "tests/support/little_endian.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

// The limit holds for each side and includes the limit itself: 1024 by 1024 is read below, while
// 1025 by 4 is refused although it has far fewer pixels.
constexpr QSize Limit(1024, 1024);

// The alpha variant is half transparent, which is what makes the WebP writer choose the extended
// layout that webpOnCanvas() depends on.
QImage picture(QSize size, bool alpha = false)
{
    QImage image(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(alpha ? QColor(10, 200, 30, 128) : QColor(10, 200, 30));
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(0, 0), size / 2), Qt::blue);
    return image;
}

// A format that Qt has no writer for leaves the result empty; the parameterised test asserts
// against that. A quality of -1 leaves the choice to the writer.
QByteArray written(const QImage& image, const char* format, int quality = -1, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Most significant byte first, as PNG stores its lengths and checksums: 25 becomes 00 00 00 19.
QByteArray bigEndian(quint32 value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
    return out;
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied without a branch. No input at all gives 0, the complement of the
        // starting value.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    // The checksum covers type and data, the length only the data. With 13 bytes of data the
    // length says 13, the checksum runs over 17 bytes and the whole chunk takes 25.
    const QByteArray body = type + data;
    return bigEndian(quint32(data.size())) + body + bigEndian(crc32(body));
}

// A PNG with these chunks after its header.
QByteArray pngWith(const QByteArray& chunks)
{
    QByteArray png = written(picture(QSize(16, 16)), "png");
    // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4).
    // IHDR has to stay the first chunk, so the new ones go in at offset 33.
    return png.insert(8 + 25, chunks);
}

QByteArray repeated(const QByteArray& part, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += part;
    return out;
}

// A 1x1 frame on a screen of this size.
QByteArray gifOnScreen(quint16 width, quint16 height)
{
    QByteArray gif = Peer::writeGif(picture(QSize(1, 1)));
    // Width and height of the logical screen follow the six bytes of the GIF signature, two bytes
    // each: 16000 is written as 80 3E. The frame itself stays 1x1.
    return gif.replace(6, 4, TestSupport::littleEndian(width, 2) + TestSupport::littleEndian(height, 2));
}

QByteArray webpOnCanvas(quint32 width, quint32 height)
{
    QByteArray webp = written(picture(QSize(16, 16), true), "webp", 80);
    // Only the extended layout has the canvas size at offset 24, after 12 bytes of RIFF header, 8
    // of chunk header and 4 of flags. In another layout the replacement would overwrite picture
    // data.
    EXPECT_EQ(webp.mid(12, 4), "VP8X");
    // The format stores each side less one in three bytes, so 16000 is written as 15999: 7F 3E 00.
    return webp.replace(24, 6, TestSupport::littleEndian(width - 1, 3) + TestSupport::littleEndian(height - 1, 3));
}

// The progressive picture's last scan repeated until it has `scans` more.
QByteArray jpegWithExtraScans(int scans)
{
    const QByteArray jpeg = written(picture(QSize(64, 64)), "jpeg", 80, true);
    const int last = jpeg.lastIndexOf("\xFF\xDA");
    // From the last start-of-scan marker up to the two-byte end marker, which must come after the
    // repeated scans and is added again below.
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last);
    return jpeg.left(jpeg.size() - 2) + repeated(scan, scans) + "\xFF\xD9";
}

// A JPEG whose Exif data says to turn it a quarter to the right.
QByteArray jpegTurnedByItsOrientation()
{
    // The length is given because the literal holds zero bytes. It is 36: two for the marker and
    // 0x22, or 34, for the segment, whose length field counts itself.
    const QByteArray exif(
        "\xFF\xE1\x00\x22"
        "Exif\0\0"
        "MM\0*\0\0\0\x08"
        "\0\x01"
        "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
        "\0\0\0\0",
        36);
    // Offset 2 is right behind the start-of-image marker, ahead of the segments the writer made.
    return written(picture(QSize(40, 30)), "jpeg", 80).insert(2, exif);
}

struct ImageCase {
    const char* name;
    // A function, so that a picture is made when its test runs and not when the table is built.
    std::function<QByteArray()> bytes;
    const char* format;
    QSize size;  // invalid: refused
};

// Found by GoogleTest through the argument's type, so that a failure shows the case's name instead
// of the struct's raw bytes.
void PrintTo(const ImageCase& c, std::ostream* out)
{
    *out << c.name;
}

class BoundedImageReaderTest : public ::testing::TestWithParam<ImageCase> {};

TEST_P(BoundedImageReaderTest, ReadsOnlyWhatFits)
{
    const QByteArray bytes = GetParam().bytes();
    // Without this, a missing image writer would let the refused cases pass for the wrong reason.
    ASSERT_FALSE(bytes.isEmpty());
    VnBoundedImageReader reader(bytes.constData(), std::size_t(bytes.size()), GetParam().format, Limit);
    // A refused picture has to show as an invalid size here and as a null image from read() below.
    EXPECT_EQ(reader.size(), GetParam().size);
    const QImage image = reader.read();
    if (GetParam().size.isValid())
        EXPECT_EQ(image.size(), GetParam().size);
    else
        EXPECT_TRUE(image.isNull());
}

// The scan and chunk cases add a full limit's worth to what the writer made itself, so they exceed
// it however the writer splits the picture. A screen of 0 by 0 is not refused: the size then comes
// from the frame. The case names become test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Images, BoundedImageReaderTest,
    ::testing::Values(
        ImageCase{"Png", [] { return written(picture(QSize(40, 30), true), "png"); }, "PNG", QSize(40, 30)},
        ImageCase{"Jpeg", [] { return written(picture(QSize(40, 30)), "jpeg", 80); }, "JPEG", QSize(40, 30)},
        ImageCase{"ProgressiveJpeg", [] { return written(picture(QSize(64, 64)), "jpeg", 80, true); }, "jpeg",
                  QSize(64, 64)},
        // As it is coded: turned, it would not be the size its headers give.
        ImageCase{"JpegWithAnOrientation", jpegTurnedByItsOrientation, "jpeg", QSize(40, 30)},
        ImageCase{"Gif", [] { return Peer::writeGif(picture(QSize(40, 30))); }, "gif", QSize(40, 30)},
        ImageCase{"LossyWebp", [] { return written(picture(QSize(40, 30)), "webp", 80); }, "webp", QSize(40, 30)},
        ImageCase{"LosslessWebp", [] { return written(picture(QSize(40, 30)), "webp", 100); }, "webp", QSize(40, 30)},
        ImageCase{"ExtendedWebp", [] { return written(picture(QSize(40, 30), true), "webp", 80); }, "webp",
                  QSize(40, 30)},
        ImageCase{"PngAtTheLimit", [] { return written(picture(Limit), "png"); }, "png", Limit},
        ImageCase{"PngWithSomeText", [] { return pngWith(repeated(pngChunk("tEXt", "Key\0value"), 8)); }, "png",
                  QSize(16, 16)},
        // Refused.
        ImageCase{"GifSaidToBePng", [] { return Peer::writeGif(picture(QSize(8, 8))); }, "png", QSize()},
        ImageCase{"PngSaidToBeJpeg", [] { return written(picture(QSize(8, 8)), "png"); }, "jpeg", QSize()},
        ImageCase{"JpegSaidToBeWebp", [] { return written(picture(QSize(8, 8)), "jpeg"); }, "webp", QSize()},
        ImageCase{"WebpSaidToBeGif", [] { return written(picture(QSize(8, 8)), "webp"); }, "gif", QSize()},
        ImageCase{"UnknownFormat", [] { return written(picture(QSize(8, 8)), "png"); }, "bmp", QSize()},
        ImageCase{"PngTooLarge", [] { return written(picture(QSize(1025, 4)), "png"); }, "png", QSize()},
        ImageCase{"JpegFrameTooLarge", [] { return written(picture(QSize(4, 1100)), "jpeg"); }, "jpeg", QSize()},
        ImageCase{"GifLogicalScreenTooLarge", [] { return gifOnScreen(16000, 16000); }, "gif", QSize()},
        ImageCase{"GifOfAnEmptyScreen", [] { return gifOnScreen(0, 0); }, "gif", QSize(1, 1)},
        ImageCase{"WebpCanvasTooLarge", [] { return webpOnCanvas(16000, 16000); }, "webp", QSize()},
        ImageCase{"JpegWithTooManyScans", [] { return jpegWithExtraScans(VnPictureHeaders::MostJpegScans); }, "jpeg",
                  QSize()},
        ImageCase{"PngWithTooManyChunks",
                  [] { return pngWith(repeated(pngChunk("tEXt", "Key\0value"), VnPictureHeaders::MostPngSideChunks)); },
                  "png", QSize()},
        ImageCase{"PngWithTooManyInflatedChunks",
                  [] {
                      // The compressed text in each chunk is empty, so it is the number of chunks
                      // that is refused and not the amount of inflated data.
                      return pngWith(repeated(pngChunk("zTXt", QByteArray("Key\0\0x\x9c\x03\0\0\0\0\1", 13)),
                                              VnPictureHeaders::MostPngInflatedChunks + 1));
                  },
                  "png", QSize()},
        ImageCase{"Empty", [] { return QByteArray("\0", 1); }, "png", QSize()},
        ImageCase{"TruncatedJpegHeader", [] { return written(picture(QSize(8, 8)), "jpeg").left(40); }, "jpeg",
                  QSize()}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; });

// A progressive picture with a scan or two more than its encoder wrote is
// still a picture.
TEST(BoundedImageReader, CountsScansAsTheDecoderFindsThem)
{
    const QByteArray fine = jpegWithExtraScans(2);
    EXPECT_EQ(VnPictureHeaders::decodedSize(fine.constData(), std::size_t(fine.size()), "jpeg"), QSize(64, 64));
    // Bytes between the markers hide none from the count.
    QByteArray hidden = jpegWithExtraScans(VnPictureHeaders::MostJpegScans);
    // Puts four bytes ahead of the last scan's marker and keeps the marker, so the number of scans
    // is unchanged and still too high.
    hidden.replace(hidden.lastIndexOf("\xFF\xDA"), 2, QByteArray("junk\xFF\xDA"));
    EXPECT_EQ(VnPictureHeaders::decodedSize(hidden.constData(), std::size_t(hidden.size()), "jpeg"), std::nullopt);
}

}  // namespace
