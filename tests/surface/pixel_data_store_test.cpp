/*
 * Checks a store of images keyed by integer id, and the grid walk that cuts a rectangle into
 * cells. The broader tests load a known picture with update, run one operation, then compare the
 * stored image with one that modelUpdate or modelCopy computes pixel by pixel. Since update also
 * prepares surfaces for the resize and copy tests, a fault in it can fail those too. Refusals are
 * judged by the return value and by what the store still holds afterwards, and for copy also by
 * the Qt messages that a MessageLog collects while it is in scope.
 */
#include "surface/pixel_data_store.h"

#include "surface/surface_limits.h"
#include "tests/support/message_log.h"
#include "tests/support/qt_printers.h"
#include "tests/surface/surface_images.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace Surface;
using namespace SurfaceTest;
using TestSupport::MessageLog;

namespace {

// The colour a surface holds where nothing was drawn, after create and in the area that resize
// adds.
constexpr QRgb opaqueBlack = 0xFF000000u;

// The store's contract for update, pixel by pixel: every pixel of the region
// that lies in the surface and whose source pixel exists takes exactly that
// source pixel, alpha included.
QImage modelUpdate(QImage surface, const QImage& source, const QRegion& region, QPoint offset)
{
    // The offset leads from surface to source: with (-100,-100), surface pixel (100,100) takes
    // source pixel (0,0). The surface is passed by value, so the writes detach it and the caller's
    // image stays as it was.
    for (const QRect& rect : region)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (surface.rect().contains(x, y) && source.rect().contains(x + offset.x(), y + offset.y()))
                    surface.setPixel(x, y, source.pixel(x + offset.x(), y + offset.y()));
    return surface;
}

// For opaque sources: every destination pixel of the moved region takes the
// value its source pixel had before the copy.
QImage modelCopy(const QImage& source, QImage destination, const QRegion& region, QPoint offset)
{
    // Here the offset leads from source to destination, the reverse of modelUpdate. Reads come
    // from a separate image, so they see values from before the copy even when both arguments
    // started as the same picture. Nothing is clipped, so a case must keep the region and its
    // moved form inside the images.
    for (const QRect& rect : region)
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                destination.setPixel(x + offset.x(), y + offset.y(), source.pixel(x, y));
    return destination;
}

// Replaces alpha with (37x + 11y) mod 256 and keeps the colour bits: pixel (0,0) gets 0 and pixel
// (7,0) gets 259 - 256 = 3. Horizontal neighbours differ in alpha, so an update that blended or
// forced opacity would not match the model.
QImage withAlphaRamp(QImage image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, (image.pixel(x, y) & 0x00FFFFFFu) | (quint32((x * 37 + y * 11) & 0xFF) << 24));
    return image;
}

// QRegion merges overlaps and keeps its area in horizontal bands, so iterating it may give other
// rectangles than those listed. The three of BandedShape come back as five, because rows 120 to
// 179 hold two side by side and split the shapes above and below.
QRegion regionOf(std::initializer_list<QRect> rects)
{
    QRegion region;
    for (const QRect& rect : rects)
        region += rect;
    return region;
}

// ---- create, destroy

TEST(PixelDataStoreTest, CreateStoresOpaqueBlackImage)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(4, QSize(30, 20), QImage::Format_ARGB32));
    const auto image = store.image(4);
    ASSERT_TRUE(image);
    EXPECT_TRUE(samePixels(*image, filled(QSize(30, 20), opaqueBlack)));
    // An unknown id gives a null pointer. That differs from a surface of zero size, where the
    // pointer is valid and the QImage behind it is null.
    EXPECT_EQ(store.image(5), nullptr);
}

TEST(PixelDataStoreTest, CreateOnExistingIdLeavesTheSurfaceUntouched)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(10, 10), QImage::Format_ARGB32));
    const auto before = store.image(1);
    // Writes into the stored image through the shared pointer. The mark would vanish if the second
    // create refilled the surface with black, and the deep copy taken next cannot follow later
    // writes.
    before->setPixel(3, 4, 0x12345678u);
    const QImage pixels = before->copy();

    // Size and format both differ from the first call, so a replacement could not pass for the
    // original.
    EXPECT_FALSE(store.create(1, QSize(20, 30), QImage::Format_RGB32));
    EXPECT_EQ(store.image(1), before);
    EXPECT_TRUE(samePixels(*store.image(1), pixels));
    EXPECT_EQ(store.surfaces.size(), 1u);
}

// The name serves as the printed value and as the test name suffix, so it must be unique within
// its suite and hold nothing but letters, digits or underscores.
struct SizeCase {
    const char* name;
    QSize size;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ZeroSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ZeroSizeTest, StoresNullImageThatTakesNoPixels)
{
    PixelDataStore store;
    MessageLog log;
    ASSERT_TRUE(store.create(1, GetParam().size, QImage::Format_ARGB32));
    ASSERT_TRUE(store.image(1)->isNull());

    // A null surface accepts the update and reports success, since clipping to its empty area
    // leaves nothing to draw.
    EXPECT_TRUE(store.update(1, pattern(QSize(8, 8)), QRegion(0, 0, 8, 8), QPoint(0, 0)));
    EXPECT_TRUE(store.image(1)->isNull());

    ASSERT_TRUE(store.create(2, QSize(8, 8), QImage::Format_ARGB32));
    // The area fits the 8x8 source, so the refusal can come from the destination alone. A null
    // QImage reports a 0x0 rectangle even when 0x10 was asked for, which is why one message fits
    // the four sizes.
    EXPECT_FALSE(store.copy(2, QRegion(0, 0, 4, 4), 1, QPoint(0, 0)));
    EXPECT_EQ(log.warnings, QStringList{"QRect(0,0 4x4) outside of destination image rect QRect(0,0 0x0)"});
    EXPECT_TRUE(log.others.isEmpty()) << log.others.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ZeroSizeTest,
                         ::testing::Values(SizeCase{"ZeroWidth", QSize(0, 10)}, SizeCase{"ZeroHeight", QSize(10, 0)},
                                           SizeCase{"Empty", QSize(0, 0)}, SizeCase{"NegativeWidth", QSize(-5, 10)}),
                         [](const auto& info) { return std::string(info.param.name); });

class OversizeTest : public ::testing::TestWithParam<SizeCase> {};

// Refused before anything is allocated.
TEST_P(OversizeTest, CreateIsRefusedWithNothingStored)
{
    PixelDataStore store;
    EXPECT_FALSE(store.create(1, GetParam().size, QImage::Format_ARGB32));
    EXPECT_EQ(store.image(1), nullptr);
    // Asked after the lookup above, so it also shows that image() adds no entry for an id it does
    // not find.
    EXPECT_TRUE(store.surfaces.empty());
}

// In each size the other side is just 2 pixels, so it is the limit on a side that refuses the
// surface and not the amount of memory.
INSTANTIATE_TEST_SUITE_P(Sizes, OversizeTest,
                         ::testing::Values(SizeCase{"OnePixelTooWide", QSize(MaxSurfaceSide + 1, 2)},
                                           SizeCase{"OnePixelTooTall", QSize(2, MaxSurfaceSide + 1)},
                                           SizeCase{"PastThePaintersRange", QSize(40000, 2)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way pixels reach a surface of the largest width keeps them up to its
// last column: with a wider limit Qt's painter would drop those from 32767 on.
TEST(PixelDataStoreTest, AtTheLargestSideEveryPathReachesTheLastColumn)
{
    constexpr int last = MaxSurfaceSide - 1;
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(MaxSurfaceSide, 2), QImage::Format_ARGB32));
    const QImage row = pattern(QSize(MaxSurfaceSide, 1), 0x3C3C3C, QImage::Format_ARGB32);
    // The offset of -1 maps surface row 1 to the source's single row 0. Source and surface share a
    // format here, unlike the RGB888 source further down.
    ASSERT_TRUE(store.update(1, row, QRegion(0, 1, MaxSurfaceSide, 1), QPoint(0, -1)));

    // Resize draws the old picture onto the new one.
    ASSERT_TRUE(store.resize(1, QSize(MaxSurfaceSide, 4)));
    // Growing from two rows to four keeps row 1 and supplies rows 2 and 3, which the next two
    // steps write to.
    EXPECT_EQ(store.image(1)->pixel(last, 1), row.pixel(last, 0));
    // A source in another format is drawn with the painter.
    const QImage painted = pattern(QSize(8, 1), 0x0F0F0F, QImage::Format_RGB888);
    // The region is the last eight columns, last - 7 to last. Adding 7 - last turns them into
    // source columns 0 to 7, so the surface's last column must show source column 7.
    ASSERT_TRUE(store.update(1, painted, QRegion(last - 7, 2, 8, 1), QPoint(7 - last, -2)));
    EXPECT_EQ(store.image(1)->pixel(last, 2), painted.pixel(7, 0));
    // Copy draws from the surface onto itself.
    ASSERT_TRUE(store.copy(1, QRegion(last - 3, 1, 4, 1), 1, QPoint(0, 2)));
    // Row 1 was moved down by two, so row 3 must end with the pixel that the first update put
    // there.
    EXPECT_EQ(store.image(1)->pixel(last, 3), row.pixel(last, 0));
}

TEST(PixelDataStoreTest, DestroyDropsOnlyTheStoresShare)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(7, QSize(4, 4), QImage::Format_ARGB32));
    // A second owner of the image. Destroy removes the store's entry, but the pixels must stay
    // readable for as long as this pointer is held.
    const auto held = store.image(7);

    EXPECT_TRUE(store.destroy(7));
    EXPECT_EQ(store.image(7), nullptr);
    EXPECT_FALSE(store.destroy(7));
    EXPECT_TRUE(samePixels(*held, filled(QSize(4, 4), opaqueBlack)));
}

// ---- resize

struct ResizeRefusal {
    const char* name;
    int id;
    QSize size;
};

void PrintTo(const ResizeRefusal& c, std::ostream* os)
{
    *os << c.name;
}

class ResizeRefusalTest : public ::testing::TestWithParam<ResizeRefusal> {};

// A successful resize installs a new image object, so an unchanged pointer shows that the refusal
// came before any swap. Zero and negative sizes are refused here although create accepts them.
TEST_P(ResizeRefusalTest, KeepsTheImage)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(10, 10), QImage::Format_ARGB32));
    const auto before = store.image(1);
    EXPECT_FALSE(store.resize(GetParam().id, GetParam().size));
    EXPECT_EQ(store.image(1), before);
    EXPECT_EQ(before->size(), QSize(10, 10));
}

INSTANTIATE_TEST_SUITE_P(Refusals, ResizeRefusalTest,
                         ::testing::Values(ResizeRefusal{"ZeroWidth", 1, QSize(0, 10)},
                                           ResizeRefusal{"ZeroHeight", 1, QSize(10, 0)},
                                           ResizeRefusal{"NegativeHeight", 1, QSize(10, -1)},
                                           ResizeRefusal{"AbsentId", 2, QSize(20, 20)},
                                           ResizeRefusal{"OnePixelTooWide", 1, QSize(MaxSurfaceSide + 1, 10)},
                                           ResizeRefusal{"OnePixelTooTall", 1, QSize(10, MaxSurfaceSide + 1)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PixelDataStoreTest, ResizeKeepsTopLeftPixelsBlendedOverBlack)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(100, 100), QImage::Format_ARGB32));
    QImage old = pattern(QSize(100, 100));
    old.setPixel(5, 5, 0x80FF0000u);  // half-transparent red
    ASSERT_TRUE(store.update(1, old, QRegion(old.rect()), QPoint(0, 0)));

    ASSERT_TRUE(store.resize(1, QSize(200, 50)));

    // The overlap of 100x100 and 200x50 is 100x50, so columns 100 to 199 stay black. The model
    // copies alpha as it is, while resize blends, hence the separate correction for the
    // translucent pixel: 255 * 128 / 255 = 128, or 0x80.
    QImage expected = modelUpdate(filled(QSize(200, 50), opaqueBlack), old, QRegion(0, 0, 100, 50), QPoint(0, 0));
    expected.setPixel(5, 5, 0xFF800000u);  // red at half strength over black, now opaque
    EXPECT_TRUE(samePixels(*store.image(1), expected));
}

TEST(PixelDataStoreTest, ResizeToTheSameSizeRebuildsAndKeepsTheFormat)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(40, 30), QImage::Format_RGB32));
    const QImage pixels = pattern(QSize(40, 30), 0x5A5A5A, QImage::Format_RGB32);
    ASSERT_TRUE(store.update(1, pixels, QRegion(pixels.rect()), QPoint(0, 0)));
    const auto before = store.image(1);

    ASSERT_TRUE(store.resize(1, QSize(40, 30)));
    // Holding the old pointer keeps its address from being reused, so the inequality does prove
    // that a new image was made.
    EXPECT_NE(store.image(1), before);
    EXPECT_TRUE(samePixels(*store.image(1), pixels));
}

// A surface created without pixels is not stuck that way: a valid resize gives it a real image,
// and with no old picture to draw it is plain black.
TEST(PixelDataStoreTest, ResizeGivesNullSurfaceItsPixels)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(0, 0), QImage::Format_ARGB32));
    ASSERT_TRUE(store.resize(1, QSize(16, 8)));
    EXPECT_TRUE(samePixels(*store.image(1), filled(QSize(16, 8), opaqueBlack)));
}

// ---- update

TEST(PixelDataStoreTest, UpdateOfAbsentSurfaceIsRefused)
{
    PixelDataStore store;
    EXPECT_FALSE(store.update(3, pattern(QSize(4, 4)), QRegion(0, 0, 4, 4), QPoint(0, 0)));
    // An empty region does not excuse a missing surface, so the id has to be looked up before any
    // early return for having nothing to draw.
    EXPECT_FALSE(store.update(3, pattern(QSize(4, 4)), QRegion(), QPoint(0, 0)));
}

TEST(PixelDataStoreTest, UpdateReplacesAlphaInsteadOfBlending)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(2, 1), QImage::Format_ARGB32));
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, 0x00123456u);  // fully transparent
    source.setPixel(1, 0, 0x80FF0000u);  // half-transparent red
    ASSERT_TRUE(store.update(1, source, QRegion(0, 0, 2, 1), QPoint(0, 0)));
    // Blending would have left black here and 0xFF800000 in the next pixel. The colour bits under
    // zero alpha must survive as well, which a detour through premultiplied pixels would lose.
    EXPECT_EQ(store.image(1)->pixel(0, 0), 0x00123456u);
    EXPECT_EQ(store.image(1)->pixel(1, 0), 0x80FF0000u);
}

TEST(PixelDataStoreTest, UpdateLeavesReadersCopyAlone)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(64, 64), QImage::Format_ARGB32));
    // This copies the QImage, not the pointer, so both share one pixel buffer until somebody
    // writes. Update must let the stored image detach; writing straight into the shared buffer
    // would change the reader's picture.
    const QImage reader = *store.image(1);
    ASSERT_TRUE(store.update(1, pattern(QSize(64, 64)), QRegion(0, 0, 64, 64), QPoint(0, 0)));
    EXPECT_TRUE(samePixels(reader, filled(QSize(64, 64), opaqueBlack)));
    EXPECT_TRUE(samePixels(*store.image(1), pattern(QSize(64, 64))));
}

// The region is in surface coordinates, and adding the offset gives the source coordinates.
struct UpdateCase {
    const char* name;
    QRegion region;
    QImage source;
    QPoint offset;
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class UpdateTest : public ::testing::TestWithParam<UpdateCase> {};

// Whatever the grid walk does inside, the pixels are those of drawing each
// rectangle whole, clipped to the surface and the source.
TEST_P(UpdateTest, DrawsExactlyTheRegionFromTheSource)
{
    const UpdateCase& c = GetParam();
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(300, 200), QImage::Format_ARGB32));
    const QImage before = pattern(QSize(300, 200), 0xA5A5A5);
    ASSERT_TRUE(store.update(1, before, QRegion(before.rect()), QPoint(0, 0)));

    // Created after the setup, so just the update under test is heard. Parts outside the surface
    // or the source are clipped in silence with a true result, whereas copy refuses them with a
    // warning.
    MessageLog log;
    ASSERT_TRUE(store.update(1, c.source, c.region, c.offset));
    EXPECT_TRUE(samePixels(*store.image(1), modelUpdate(before, c.source, c.region, c.offset)));
    EXPECT_TRUE(log.warnings.isEmpty() && log.others.isEmpty());
}

// AcrossFourCells covers 100 to 159 on both axes and so crosses 128, the cell side used in
// GridTest. NegativeCoordinates starts at column -140, which reads source column 10, but just
// surface columns 0 to 59 and rows 0 to 39 can be drawn. SourceSmallerThanRegion reads from
// (10,10) of a 50x40 source, so 40x30 pixels change and the rest of the region keeps its old
// picture.
INSTANTIATE_TEST_SUITE_P(
    Regions, UpdateTest,
    ::testing::Values(
        UpdateCase{"EmptyRegion", QRegion(), pattern(QSize(300, 200)), QPoint(0, 0)},
        // The server connection's form: the source covers the region's
        // bounding rectangle, offset by its negated corner.
        UpdateCase{"AcrossFourCells", QRegion(100, 100, 60, 60), withAlphaRamp(pattern(QSize(60, 60), 7)),
                   QPoint(-100, -100)},
        UpdateCase{"SparseCorners", regionOf({QRect(0, 0, 3, 3), QRect(290, 190, 10, 10)}),
                   withAlphaRamp(pattern(QSize(300, 200), 3)), QPoint(0, 0)},
        UpdateCase{"BandedShape", regionOf({QRect(10, 10, 250, 20), QRect(120, 30, 20, 150), QRect(200, 120, 90, 70)}),
                   withAlphaRamp(pattern(QSize(280, 180), 9)), QPoint(-10, -10)},
        UpdateCase{"NegativeCoordinates", QRegion(-140, -10, 200, 50), pattern(QSize(400, 300), 5), QPoint(150, 20)},
        UpdateCase{"PastTheSurfaceEdge", QRegion(250, 150, 100, 100), pattern(QSize(400, 300), 6), QPoint(0, 0)},
        UpdateCase{"SourceSmallerThanRegion", QRegion(0, 0, 100, 100), pattern(QSize(50, 40), 8), QPoint(10, 10)},
        UpdateCase{"OpaqueFormatSource", QRegion(60, 20, 140, 130), pattern(QSize(140, 130), 2, QImage::Format_RGB32),
                   QPoint(-60, -20)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- copy

struct CopyBoundsCase {
    const char* name;
    int srcId;
    QRegion region;
    int dstId;
    QPoint offset;
    bool result;
    QStringList warnings;
};

void PrintTo(const CopyBoundsCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopyBoundsTest : public ::testing::TestWithParam<CopyBoundsCase> {};

TEST_P(CopyBoundsTest, RefusesAreasThatLeaveAnImage)
{
    const CopyBoundsCase& c = GetParam();
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(100, 100), QImage::Format_ARGB32));
    ASSERT_TRUE(store.create(2, QSize(50, 40), QImage::Format_ARGB32));
    ASSERT_TRUE(store.update(1, pattern(QSize(100, 100)), QRegion(0, 0, 100, 100), QPoint(0, 0)));
    // A deep copy, so that the later comparison does not look at the same buffer twice.
    const QImage before2 = store.image(2)->copy();

    MessageLog log;
    EXPECT_EQ(store.copy(c.srcId, c.region, c.dstId, c.offset), c.result);
    EXPECT_EQ(log.warnings, c.warnings);
    // Surface 1 is not the destination in any case, so it must keep its picture whether or not the
    // copy went ahead.
    EXPECT_TRUE(samePixels(*store.image(1), pattern(QSize(100, 100))));
    if (!c.result) {
        EXPECT_TRUE(samePixels(*store.image(2), before2));
    }
}

// Checks run in order: source lookup, source bounds, destination lookup, destination bounds.
// Bounds apply to the region's bounding rectangle: two 5x5 squares at (0,0) and (20,20) count as
// 25x25, which moved by 30 ends at column 54, past 49. An absent id is refused silently, and an
// empty region skips the bounds but not the lookups. FlushWithBothEdges lands on columns 40 to 49
// and rows 30 to 39, the last that fit.
INSTANTIATE_TEST_SUITE_P(
    Bounds, CopyBoundsTest,
    ::testing::Values(CopyBoundsCase{"OnePastSourceRightEdge",
                                     1,
                                     QRegion(91, 0, 10, 10),
                                     2,
                                     QPoint(-91, 0),
                                     false,
                                     {"QRect(91,0 10x10) outside of source image rect QRect(0,0 100x100)"}},
                      CopyBoundsCase{"LeftOfSource",
                                     1,
                                     QRegion(-1, 5, 4, 4),
                                     2,
                                     QPoint(1, 0),
                                     false,
                                     {"QRect(-1,5 4x4) outside of source image rect QRect(0,0 100x100)"}},
                      CopyBoundsCase{"OnePastDestinationBottomEdge",
                                     1,
                                     QRegion(0, 0, 10, 10),
                                     2,
                                     QPoint(0, 31),
                                     false,
                                     {"QRect(0,31 10x10) outside of destination image rect QRect(0,0 50x40)"}},
                      CopyBoundsCase{"MovedBoundsOfTwoRects",
                                     1,
                                     regionOf({QRect(0, 0, 5, 5), QRect(20, 20, 5, 5)}),
                                     2,
                                     QPoint(30, 0),
                                     false,
                                     {"QRect(30,0 25x25) outside of destination image rect QRect(0,0 50x40)"}},
                      CopyBoundsCase{"SourceCheckedBeforeDestinationLookUp",
                                     1,
                                     QRegion(95, 95, 10, 10),
                                     9,
                                     QPoint(0, 0),
                                     false,
                                     {"QRect(95,95 10x10) outside of source image rect QRect(0,0 100x100)"}},
                      CopyBoundsCase{"AbsentSource", 9, QRegion(0, 0, 4, 4), 2, QPoint(0, 0), false, {}},
                      CopyBoundsCase{"AbsentDestination", 1, QRegion(0, 0, 4, 4), 9, QPoint(0, 0), false, {}},
                      CopyBoundsCase{"EmptyRegionToAbsentDestination", 1, QRegion(), 9, QPoint(0, 0), false, {}},
                      CopyBoundsCase{"EmptyRegion", 1, QRegion(), 2, QPoint(500, 500), true, {}},
                      CopyBoundsCase{"FlushWithBothEdges", 1, QRegion(90, 0, 10, 10), 2, QPoint(-50, 30), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The source is surface 1 throughout; a dstId of 1 makes it a move within one surface, where the
// areas read and written can overlap.
struct CopyCase {
    const char* name;
    int dstId;
    QRegion region;
    QPoint offset;
};

void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CopyTest : public ::testing::TestWithParam<CopyCase> {};

// Unique pixels in every row and column: a row or column read after it was
// overwritten would show up as a repeat.
TEST_P(CopyTest, EveryPixelGetsItsValueFromBeforeTheCopy)
{
    const CopyCase& c = GetParam();
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(120, 130), QImage::Format_ARGB32));
    ASSERT_TRUE(store.create(2, QSize(120, 130), QImage::Format_ARGB32));
    const QImage source = pattern(QSize(120, 130), 0x111111);
    const QImage other = pattern(QSize(120, 130), 0x777777);
    ASSERT_TRUE(store.update(1, source, QRegion(source.rect()), QPoint(0, 0)));
    ASSERT_TRUE(store.update(2, other, QRegion(other.rect()), QPoint(0, 0)));

    ASSERT_TRUE(store.copy(1, c.region, c.dstId, c.offset));
    // What the destination held before the copy, and so what must remain outside the moved region.
    const QImage& destinationBefore = c.dstId == 1 ? source : other;
    EXPECT_TRUE(samePixels(*store.image(c.dstId), modelCopy(source, destinationBefore, c.region, c.offset)));
    if (c.dstId != 1) {
        EXPECT_TRUE(samePixels(*store.image(1), source));
    }
}

// DownWithinSurface writes rows 10 to 109 while reading 0 to 99, so a plain top-down pass would
// read row 10 after row 0 had landed on it; the other directions catch the opposite orders. In the
// banded case the first rectangle lands on rows 8 to 27 and so covers pixels that the second,
// starting at row 25, still has to read.
INSTANTIATE_TEST_SUITE_P(
    Moves, CopyTest,
    ::testing::Values(CopyCase{"DownWithinSurface", 1, QRegion(0, 0, 120, 100), QPoint(0, 10)},
                      CopyCase{"UpWithinSurface", 1, QRegion(0, 10, 120, 100), QPoint(0, -10)},
                      CopyCase{"RightWithinSurface", 1, QRegion(0, 0, 100, 130), QPoint(10, 0)},
                      CopyCase{"LeftWithinSurface", 1, QRegion(10, 0, 100, 130), QPoint(-10, 0)},
                      CopyCase{"DiagonalBandedWithinSurface", 1, regionOf({QRect(5, 5, 60, 20), QRect(30, 25, 70, 60)}),
                               QPoint(7, 3)},
                      CopyCase{"ApartWithinSurface", 1, QRegion(0, 0, 20, 20), QPoint(50, 50)},
                      CopyCase{"ToAnotherSurface", 2, regionOf({QRect(0, 0, 10, 10), QRect(40, 60, 30, 5)}),
                               QPoint(45, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixelDataStoreTest, CopyBlendsOverTheDestination)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(1, 1), QImage::Format_ARGB32));
    ASSERT_TRUE(store.create(2, QSize(1, 1), QImage::Format_ARGB32));
    // Update stores the half-transparent pixel unblended, which leaves the copy below as the one
    // step that blends.
    ASSERT_TRUE(store.update(1, filled(QSize(1, 1), 0x80FF0000u), QRegion(0, 0, 1, 1), QPoint(0, 0)));
    ASSERT_TRUE(store.update(2, filled(QSize(1, 1), 0xFF0000FFu), QRegion(0, 0, 1, 1), QPoint(0, 0)));

    ASSERT_TRUE(store.copy(1, QRegion(0, 0, 1, 1), 2, QPoint(0, 0)));
    const QRgb blended = store.image(2)->pixel(0, 0);
    EXPECT_EQ(qAlpha(blended), 255);
    // Alpha 128 of 255 keeps 128 of the red and lets 127 of the blue through. One unit of slack
    // allows for the rounding of the painter's premultiplied arithmetic.
    EXPECT_NEAR(qRed(blended), 128, 1);
    EXPECT_EQ(qGreen(blended), 0);
    EXPECT_NEAR(qBlue(blended), 127, 1);
}

// ---- grid walk

struct GridCase {
    const char* name;
    QRect rect;
    // column, row, piece
    std::vector<std::tuple<int, int, QRect>> pieces;
};

void PrintTo(const GridCase& c, std::ostream* os)
{
    *os << c.name;
}

class GridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridTest, VisitsTheCellsUnderTheRectangleInRowOrder)
{
    std::vector<std::tuple<int, int, QRect>> visited;
    forEachGridPiece(GetParam().rect, 128,
                     [&](GridCell cell, const QRect& piece) { visited.emplace_back(cell.column, cell.row, piece); });
    EXPECT_EQ(visited, GetParam().pieces);
}

// FlushWithCell ends at column 255 and must not touch column 2, and an empty rectangle causes no
// visit. AcrossZero spans columns -130 to 129, cut into widths 2, 128, 128 and 2, with the upper
// row of cells finished before the lower. In WireExtremes -32768 / 128 is exactly -256, and 32767
// / 128 rounds down to 255.
INSTANTIATE_TEST_SUITE_P(
    Rects, GridTest,
    ::testing::Values(GridCase{"Empty", QRect(10, 10, 0, 5), {}},
                      GridCase{"InsideOneCell", QRect(130, 5, 10, 10), {{1, 0, QRect(130, 5, 10, 10)}}},
                      GridCase{"FlushWithCell", QRect(128, 0, 128, 128), {{1, 0, QRect(128, 0, 128, 128)}}},
                      // Floor division: -1 belongs to the cell -128..-1, -129 to -256..-129.
                      GridCase{"AcrossZero",
                               QRect(-130, -1, 260, 2),
                               {{-2, -1, QRect(-130, -1, 2, 1)},
                                {-1, -1, QRect(-128, -1, 128, 1)},
                                {0, -1, QRect(0, -1, 128, 1)},
                                {1, -1, QRect(128, -1, 2, 1)},
                                {-2, 0, QRect(-130, 0, 2, 1)},
                                {-1, 0, QRect(-128, 0, 128, 1)},
                                {0, 0, QRect(0, 0, 128, 1)},
                                {1, 0, QRect(128, 0, 2, 1)}}},
                      GridCase{"WireExtremes", QRect(-32768, 32767, 1, 1), {{-256, 255, QRect(-32768, 32767, 1, 1)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- newId

struct NewIdCase {
    std::vector<int> ids;
    int expected;
};

class NewIdTest : public ::testing::TestWithParam<NewIdCase> {};

TEST_P(NewIdTest, EndsTheRunFromTheSmallestId)
{
    PixelDataStore store;
    for (int id : GetParam().ids)
        ASSERT_TRUE(store.create(id, QSize(1, 1), QImage::Format_ARGB32));
    EXPECT_EQ(store.newId(), GetParam().expected);
}

// The search climbs from the smallest id to the first gap: 0, 1, 2, 5 gives 3, and -2, -1, 3 gives
// 0. The result can be negative, as -5, -4, 0 gives -3. With no ids, or with a smallest id of 1,
// the answer is 0.
INSTANTIATE_TEST_SUITE_P(Runs, NewIdTest,
                         ::testing::Values(NewIdCase{{}, 0}, NewIdCase{{1, 2}, 0}, NewIdCase{{0, 1, 2, 5}, 3},
                                           NewIdCase{{-2, -1, 3}, 0}, NewIdCase{{-5, -4, 0}, -3}, NewIdCase{{0}, 1}));

}  // namespace
