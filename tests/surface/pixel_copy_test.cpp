// Copying rows must give exactly what a painter with the source composition
// draws, for every pair of formats it takes on.

#include "surface/pixel_copy.h"
#include "surface/pixel_data_store.h"

#include "tests/support/qt_printers.h"
#include "tests/surface/surface_images.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace Surface;
using namespace SurfaceTest;

namespace {

// Every alpha with a spread of colours, so that a premultiplied round trip
// or a lost alpha byte shows.
QImage translucentPattern(QSize size, QImage::Format format)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           (patternPixel(x, y, 0x5A3C1Fu) & 0x00FFFFFFu) | (quint32((x * 7 + y * 13) & 0xFF) << 24));
    return image.convertToFormat(format);
}

QImage painted(QImage target, const QImage& source, const QRect& from, QPoint to)
{
    QPainter painter(&target);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(to, source, from);
    return target;
}

struct FormatPair {
    QImage::Format source;
    QImage::Format target;
};

const FormatPair wordCopies[] = {
    {QImage::Format_ARGB32, QImage::Format_ARGB32},
    {QImage::Format_RGB32, QImage::Format_ARGB32},
    {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32_Premultiplied},
    {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied},
    {QImage::Format_RGB32, QImage::Format_RGB32},
};

class WordCopies : public testing::TestWithParam<FormatPair> {};

TEST_P(WordCopies, GiveWhatThePainterDrawsAlsoWhenClipped)
{
    const QImage source = translucentPattern(QSize(70, 50), GetParam().source);
    const QImage target = pattern(QSize(90, 60), 0x777u, GetParam().target);
    // Inside both; past the source's edges; past the target's edges.
    const std::pair<QRect, QPoint> cases[] = {
        {QRect(5, 6, 40, 30), QPoint(20, 10)},
        {QRect(-10, -5, 100, 80), QPoint(3, 4)},
        {QRect(10, 10, 50, 30), QPoint(70, 45)},
        {QRect(10, 10, 50, 30), QPoint(-30, -20)},
    };
    for (const auto& [from, to] : cases) {
        QImage copied = target;
        ASSERT_TRUE(copySourcePixels(source, from, writableRows(copied), to));
        EXPECT_TRUE(samePixels(copied, painted(target, source, from, to))) << from.x() << "," << to.x();
    }
    // An empty area copies nothing (a painter would take it for the whole source).
    QImage copied = target;
    ASSERT_TRUE(copySourcePixels(source, QRect(3, 3, 0, 5), writableRows(copied), QPoint(1, 1)));
    EXPECT_TRUE(samePixels(copied, target));
}

INSTANTIATE_TEST_SUITE_P(Formats, WordCopies, testing::ValuesIn(wordCopies));

TEST(PixelCopy, OtherFormatsAreLeftToThePainter)
{
    const QImage target = pattern(QSize(16, 16));
    QImage untouched = target;
    for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_Indexed8, QImage::Format_ARGB32})
        EXPECT_EQ(copiesAsWords(format, QImage::Format_RGB888), false);
    EXPECT_FALSE(copySourcePixels(translucentPattern(QSize(8, 8), QImage::Format_RGB888), QRect(0, 0, 8, 8),
                                  writableRows(untouched), QPoint(0, 0)));
    EXPECT_FALSE(copiesAsWords(QImage::Format_ARGB32, QImage::Format_RGB32));
    EXPECT_TRUE(samePixels(untouched, target));
}

TEST(PixelCopy, AStoreUpdateOfTheWholeSurfaceTakesThePicturesPixelsAndReadersKeepTheirs)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(64, 48), QImage::Format_ARGB32));
    const QImage before = *store.image(1);
    const QImage picture = translucentPattern(QSize(64, 48), QImage::Format_ARGB32);
    ASSERT_TRUE(store.update(1, picture, QRegion(0, 0, 64, 48), QPoint(0, 0)));
    EXPECT_TRUE(samePixels(*store.image(1), picture));
    EXPECT_TRUE(samePixels(before, filled(QSize(64, 48), 0xFF000000u)));

    // Drawing into the surface afterwards leaves the picture as it was.
    const QImage kept = picture.copy();
    ASSERT_TRUE(store.update(1, pattern(QSize(8, 8)), QRegion(0, 0, 8, 8), QPoint(0, 0)));
    EXPECT_TRUE(samePixels(picture, kept));
}

}  // namespace
