// Tile pictures: every image codec must produce a file that Qt's reader
// (the client's decoder) reads back as the picture; GIF has its own writer.

#include "tests/peer/Pictures.h"
#include "protocol/ids.h"
#include "tests/peer/GifWriter.h"
#include "tests/peer/StepArguments.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

#include <gtest/gtest.h>

using namespace Peer;

namespace {

// Decodes with Qt and converts to ARGB32, so that pictures from different codecs can be compared
// channel by channel, alpha included. Data that cannot be read gives a null image without an
// error; the callers notice it by comparing sizes before they look at pixels.
QImage decode(const QByteArray& coded, const char* format)
{
    QBuffer buffer;
    buffer.setData(coded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// Returns the largest difference in any one channel of any pixel, not a sum or an average. For
// #3366cc against #3060d0 the channels differ by 3, 6 and 4, so the result is 6. It walks over the
// first image's size and reads the second at the same places, so both must have equal sizes.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return largest;
}

// Builds a picture from the same kind of description that scenario steps use. A mistake in a
// description fails the calling test with the reported problems instead of quietly testing some
// other picture.
QImage picture(const QJsonObject& description)
{
    StepArguments arguments(description);
    const QImage out = readPicture(arguments);
    EXPECT_TRUE(arguments.problems().isEmpty()) << arguments.problems().join(", ").toStdString();
    return out;
}

// Draws the palette first and then picks every pixel from it, so the picture has no more than the
// given number of colours. The fixed seed repeats the same picture on each run, which keeps a
// failure reproducible.
QImage manyColours(int width, int height, int colours)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    QVector<QRgb> palette;
    for (int i = 0; i < colours; ++i)
        palette.append(qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, palette[random.bounded(colours)]);
    return image;
}

// A GIF palette holds 256 entries, so up to that number no colour may change. The set includes a
// single pixel, a plain area, and 37 x 19, where neither side is a round number.
TEST(GifWriter, ImagesOfUpTo256ColoursComeBackExactly)
{
    // The 256 x 256 picture of 256 random colours runs the LZW table full
    // many times over.
    const QImage images[] = {
        picture({{"width", 1}, {"height", 1}, {"color", "#123456"}}),
        picture({{"color", "#ff0000"}}),
        picture({{"width", 64}, {"height", 32}, {"color", "#0080ff"}, {"pattern", "checker"}}),
        manyColours(256, 256, 256),
        manyColours(37, 19, 200),
    };
    for (const QImage& image : images) {
        const QImage back = decode(writeGif(image), "gif");
        // This must stop the test on a mismatch, because the comparison after it reads both images
        // at the same coordinates.
        ASSERT_EQ(back.size(), image.size());
        EXPECT_EQ(largestDifference(back, image.convertToFormat(QImage::Format_ARGB32)), 0)
            << image.width() << "x" << image.height();
    }
}

// Above 256 colours the result can only be close. Six levels from 0 to 255 lie 51 apart, so a
// value is at most 25.5 from the nearest one, which gives the limit of 26. Seven levels of green
// lie closer together, and 6 * 7 * 6 makes 252 colours, which fit into one palette.
TEST(GifWriter, MoreColoursMapToTheNearestOfAFixedPalette)
{
    const QImage image = picture({{"width", 96}, {"height", 96}, {"pattern", "noise"}, {"seed", 3}});
    const QImage back = decode(writeGif(image), "gif");
    ASSERT_EQ(back.size(), image.size());
    // 6 levels of red and blue, 7 of green: at most half a step off.
    EXPECT_LE(largestDifference(back, image.convertToFormat(QImage::Format_ARGB32)), 26);
}

TEST(Pictures, EveryImageCodecReadsBack)
{
    struct Case {
        Protocol::Byte codec;
        const char* format;
        // The largest channel difference allowed: 0 for PNG, which is lossless, 26 for GIF as in
        // the fixed palette test, and 40 for WebP and JPEG, which may be lossy.
        int tolerance;
    };
    const QImage original = picture({{"width", 64}, {"height", 48}, {"color", "#3366cc"}, {"pattern", "gradient"}});
    for (const Case& c : {Case{Protocol::PngCodec, "png", 0}, Case{Protocol::WebPCodec, "webp", 40},
                          Case{Protocol::JpegCodec, "jpeg", 40}, Case{Protocol::GifCodec, "gif", 26}}) {
        QByteArray coded;
        QString error;
        ASSERT_TRUE(encodePicture(original, c.codec, -1, coded, &error)) << error.toStdString();
        const QImage back = decode(coded, c.format);
        ASSERT_EQ(back.size(), original.size()) << c.format;
        EXPECT_LE(largestDifference(back, original.convertToFormat(QImage::Format_ARGB32)), c.tolerance) << c.format;
    }
    QByteArray coded;
    QString error;
    // This codec is not an image file format, so encodePicture has to refuse it by returning
    // false.
    EXPECT_FALSE(encodePicture(original, Protocol::Rfx7Codec, -1, coded, &error));
}

TEST(Pictures, AlphaSurvivesInPng)
{
    // Qt reads eight hex digits as alpha, red, green and blue, so this is red with an alpha of
    // 0x80. The check that follows makes sure that the alpha was there before encoding.
    const QImage original = picture({{"color", "#80ff0000"}});
    ASSERT_TRUE(original.hasAlphaChannel());
    QByteArray coded;
    QString error;
    ASSERT_TRUE(encodePicture(original, Protocol::PngCodec, -1, coded, &error));
    EXPECT_EQ(qAlpha(decode(coded, "png").pixel(5, 5)), 0x80);
}

// Every pixel of the pattern is distinct, so a picture shows where each
// pixel of it ended up.
TEST(Pictures, CoordinatesPatternTellsWhereEachPixelIs)
{
    // Red is the low byte of x and green the low byte of y; blue holds the high part of x in its
    // upper four bits and that of y in its lower four. For x = 300, which is 256 + 44, and y =
    // 769, which is 3 * 256 + 1, this gives 44, 1 and 0x13. Both sides exceed 256, so without blue
    // the colours would repeat.
    const QImage image = picture({{"width", 1024}, {"height", 770}, {"pattern", "coordinates"}});
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(300, 769), qRgb(44, 1, 0x13));
    EXPECT_EQ(image.pixel(1023, 255), qRgb(255, 255, 0x30));
    // A set drops duplicates, so its size equals the 788,480 pixels only if no two of them share a
    // colour.
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            seen.insert(image.pixel(x, y));
    EXPECT_EQ(seen.size(), 1024 * 770);
}

TEST(Pictures, DescriptionErrorsAreReported)
{
    // Four mistakes in one description: reading must go on after the first and report each of
    // them. The width of 0 is just below the permitted range.
    StepArguments arguments({{"color", "no colour"}, {"pattern", "stripes"}, {"width", 0}, {"shade", 1}});
    readPicture(arguments);
    // The messages are joined and searched, so the test does not depend on the order in which they
    // are reported.
    const QString problems = arguments.problems().join("; ");
    EXPECT_TRUE(problems.contains("\"color\" is not a colour")) << problems.toStdString();
    EXPECT_TRUE(problems.contains("unknown \"pattern\" stripes"));
    EXPECT_TRUE(problems.contains("\"width\" must be a whole number from 1 to 4096"));
    EXPECT_TRUE(problems.contains("unknown member \"shade\""));
}

}  // namespace
