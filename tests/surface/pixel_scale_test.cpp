// A zoomed picture brought up to date piece by piece is exactly the picture
// of the whole surface, at every zoom step: each pixel depends on its own
// position and the surface pixels it samples, and a change of the surface
// reaches no pixel beyond those reachedBy names.

#include "surface/pixel_scale.h"

#include "tests/support/qt_printers.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using Surface::PixelScale;

namespace {

// The session's zoom steps: surface pixels per picture pixel.
const double ZoomSteps[] = {2.0, 1.75, 1.5, 1.25, 0.8, 2.0 / 3.0, 4.0 / 7.0, 0.5};

// The picture's size as the desktop view sizes itself: the scaled surface,
// rounded up, so that the last column and row may be covered in part.
QSize pictureSizeOf(QSize surface, double factor)
{
    return QSize(int(std::ceil(surface.width() / factor)), int(std::ceil(surface.height() / factor)));
}

QImage randomSurface(QSize size, QImage::Format format, bool translucent, std::mt19937& random)
{
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            row[x] = translucent ? quint32(random()) : (0xff000000u | quint32(random()));
    }
    return format == QImage::Format_ARGB32 ? image : image.convertToFormat(format);
}

QImage blankPicture(QSize size)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(0x12345678u);
    return picture;
}

// The whole picture, one pixel at a time.
QImage definedPicture(const PixelScale& scale, const QImage& surface)
{
    QImage picture = blankPicture(scale.pictureSize());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            reinterpret_cast<quint32*>(picture.scanLine(y))[x] = scale.pixel(surface, x, y);
    return picture;
}

QRect randomRect(QSize bounds, std::mt19937& random, int largest)
{
    const int w = 1 + int(random() % quint32(std::min(largest, bounds.width())));
    const int h = 1 + int(random() % quint32(std::min(largest, bounds.height())));
    const int x = int(random() % quint32(bounds.width() - w + 1));
    const int y = int(random() % quint32(bounds.height() - h + 1));
    return QRect(x, y, w, h);
}

// The picture's pixels that differ between two pictures.
QRegion differing(const QImage& a, const QImage& b)
{
    QRegion region;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = reinterpret_cast<const quint32*>(a.constScanLine(y));
        const auto* rb = reinterpret_cast<const quint32*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] != rb[x])
                region += QRect(x, y, 1, 1);
        }
    }
    return region;
}

struct Source {
    const char* name;
    QImage::Format format;
    bool translucent;
};

const Source Sources[] = {
    {"translucent ARGB32", QImage::Format_ARGB32, true},
    {"opaque ARGB32", QImage::Format_ARGB32, false},
    {"premultiplied", QImage::Format_ARGB32_Premultiplied, true},
    {"RGB32", QImage::Format_RGB32, false},
};

class PixelScaleTest : public testing::Test {
protected:
    void SetUp() override
    {
        const unsigned seed = std::random_device()();
        random.seed(seed);
        RecordProperty("seed", int(seed));
        std::printf("seed %u\n", seed);
    }

    // The area cut at random columns and rows into pieces that cover it.
    std::vector<QRect> randomPieces(QSize area)
    {
        const auto cuts = [this](int length) {
            std::vector<int> at{0};
            while (at.back() < length)
                at.push_back(std::min(length, at.back() + 1 + int(random() % 70)));
            return at;
        };
        const std::vector<int> columns = cuts(area.width());
        const std::vector<int> rows = cuts(area.height());
        std::vector<QRect> pieces;
        for (std::size_t r = 1; r < rows.size(); ++r)
            for (std::size_t c = 1; c < columns.size(); ++c)
                pieces.push_back(QRect(QPoint(columns[c - 1], rows[r - 1]), QPoint(columns[c] - 1, rows[r] - 1)));
        return pieces;
    }

    std::mt19937 random;
};

// The fast path, piece by piece in any order, is the definition.
TEST_F(PixelScaleTest, PiecesGiveThePictureOfTheWholeSurface)
{
    const QSize sizes[] = {{203, 117}, {64, 64}, {1, 1}, {3, 190}};
    for (const double factor : ZoomSteps) {
        for (const QSize& size : sizes) {
            for (const Source& source : Sources) {
                SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << size.width() << "x" << size.height()
                                                << ", " << source.name);
                const QImage surface = randomSurface(size, source.format, source.translucent, random);
                const PixelScale scale(factor, size, pictureSizeOf(size, factor));
                QImage picture = blankPicture(scale.pictureSize());
                const Surface::PixelRows rows = Surface::writableRows(picture);
                // Pieces of every shape, in any order, some drawn twice.
                std::vector<QRect> pieces = randomPieces(scale.pictureSize());
                std::shuffle(pieces.begin(), pieces.end(), random);
                pieces.push_back(randomRect(scale.pictureSize(), random, 70));
                for (const QRect& piece : pieces)
                    ASSERT_TRUE(scale.draw(surface, !source.translucent, rows, piece));
                EXPECT_EQ(picture, definedPicture(scale, surface));
            }
        }
    }
}

// What a change of the surface changes of the picture lies within what
// reachedBy names, at the edges of the surface too; and a picture that
// follows a surface by drawing only that is the surface's picture.
TEST_F(PixelScaleTest, AChangeReachesNoPixelBeyondReachedBy)
{
    const QSize size(61, 37);
    for (const double factor : ZoomSteps) {
        SCOPED_TRACE(testing::Message() << "factor " << factor);
        QImage surface = randomSurface(size, QImage::Format_ARGB32, false, random);
        const PixelScale scale(factor, size, pictureSizeOf(size, factor));
        QImage followed = blankPicture(scale.pictureSize());
        const Surface::PixelRows rows = Surface::writableRows(followed);
        ASSERT_TRUE(scale.draw(surface, true, rows, followed.rect()));
        for (int change = 0; change < 60; ++change) {
            // Single pixels, edges and corners among them, and areas.
            const QRect changed = change < 8 ? QRect(change % 2 ? size.width() - 1 : 0,
                                                     change / 2 % 2 ? size.height() - 1 : 0, 1 + change / 4, 1)
                                             : randomRect(size, random, change % 3 ? 1 : 12);
            const QImage before = definedPicture(scale, surface);
            QPainter painter(&surface);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.fillRect(changed, QColor::fromRgb(0xff000000u | quint32(random())));
            painter.end();
            const QImage after = definedPicture(scale, surface);
            const QRect reached = scale.reachedBy(changed);
            EXPECT_TRUE((differing(before, after) - QRegion(reached)).isEmpty())
                << "change " << testing::PrintToString(changed) << " reaches beyond "
                << testing::PrintToString(reached);
            ASSERT_TRUE(scale.draw(surface, true, rows, reached));
        }
        EXPECT_EQ(followed, definedPicture(scale, surface));
    }
}

// The surface covers its picture but for a last column and row it covers in
// part, where the picture keeps that part of the surface's colour.
TEST_F(PixelScaleTest, ThePictureIsOpaqueWhereTheSurfaceCoversItWhole)
{
    for (const double factor : ZoomSteps) {
        for (const QSize& size : {QSize(203, 117), QSize(64, 48), QSize(7, 1)}) {
            SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << size.width() << "x" << size.height());
            const QImage surface = randomSurface(size, QImage::Format_ARGB32, false, random);
            const PixelScale scale(factor, size, pictureSizeOf(size, factor));
            const QImage picture = definedPicture(scale, surface);
            const QRect covered = scale.covered();
            const double exactWidth = size.width() / factor;
            const double exactHeight = size.height() / factor;
            EXPECT_EQ(covered.width(), int(std::floor(exactWidth + 1e-9)));
            EXPECT_EQ(covered.height(), int(std::floor(exactHeight + 1e-9)));
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    const int alpha = qAlpha(picture.pixel(x, y));
                    if (covered.contains(x, y))
                        ASSERT_EQ(alpha, 255) << x << "," << y;
                    else
                        ASSERT_LT(alpha, 255) << x << "," << y;
                }
            }
        }
    }
}

// Halving takes each 2x2 block's mean; the picture of a flat surface is
// flat; a surface of one pixel fills its picture.
TEST(PixelScaleValues, KnownPictures)
{
    QImage blocks(4, 2, QImage::Format_ARGB32);
    const quint32 values[] = {0xff102030u, 0xff30405au, 0xff000000u, 0xfffefefeu,
                              0xff507090u, 0xff7090b0u, 0xfffefefeu, 0xff000000u};
    for (int i = 0; i < 8; ++i)
        blocks.setPixel(i % 4, i / 4, values[i]);
    const PixelScale half(2.0, blocks.size(), QSize(2, 1));
    // Rows first, then the two results, each rounded down.
    EXPECT_EQ(half.pixel(blocks, 0, 0), 0xff405872u);
    EXPECT_EQ(half.pixel(blocks, 1, 0), 0xff7f7f7fu);

    QImage flat(33, 17, QImage::Format_ARGB32);
    flat.fill(0xff336699u);
    for (const double factor : ZoomSteps) {
        const PixelScale scale(factor, flat.size(), pictureSizeOf(flat.size(), factor));
        const QRect covered = scale.covered();
        for (int y = 0; y < covered.height(); ++y)
            for (int x = 0; x < covered.width(); ++x)
                ASSERT_EQ(scale.pixel(flat, x, y), 0xff336699u) << factor << ": " << x << "," << y;
    }

    QImage one(1, 1, QImage::Format_ARGB32);
    one.fill(0x80ff0000u);
    const PixelScale doubled(0.5, one.size(), QSize(2, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(doubled.pixel(one, x, y), qPremultiply(0x80ff0000u));
}

}  // namespace
