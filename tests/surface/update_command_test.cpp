/*
 * Tests the comparison of two images and the way UpdateCommand uses it. Without comparing, an
 * update draws its region and records it against the stored image. With comparing, the region is
 * split along a 64x64 grid fixed to the surface's origin: parts that equal the surface go into an
 * unchanged MarkCommand, the rest is drawn and goes into an UpdateCommand. Tables give the
 * expected split, and the tests check both the records and the resulting pixels.
 */
#include "surface/update_command.h"
#include "surface/mark_command.h"
#include "surface/pixel_data_store.h"

#include "tests/support/qt_printers.h"
#include "tests/surface/surface_images.h"

#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

using namespace Surface;
using namespace SurfaceTest;

namespace {

// The dynamic type of a recorded command (typeid of a dereferenced pointer
// would be an expression with side effects).
const std::type_info& typeOf(const CommandBase& command)
{
    return typeid(command);
}

// ---- compare

// RGB32 pixels written through setPixel always get an 0xFF top byte; this
// writes the raw word.
QImage withRawWord(QImage image, QPoint at, quint32 word)
{
    // `image` is a copy that shares its pixels with the caller's; the non-const scanLine detaches
    // it first, so the caller's image keeps its word. Indexing by x in steps of 32 bits limits
    // this to formats with 32-bit pixels.
    reinterpret_cast<quint32*>(image.scanLine(at.y()))[at.x()] = word;
    return image;
}

// Leaves the caller's image alone, as setPixel detaches the copy. It converts the colour to the
// image's format, so it also serves RGB888, where the alpha is dropped.
QImage withPixel(QImage image, QPoint at, QRgb pixel)
{
    image.setPixel(at, pixel);
    return image;
}

struct CompareCase {
    const char* name;
    QImage lhs;
    QImage rhs;
    // In coordinates of `rhs`. The pixels of `lhs` are read at the same rectangle moved by
    // `offset`.
    QRect rect;
    QPoint offset;
    bool expected;
};

void PrintTo(const CompareCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, ComparesTheMovedRectangle)
{
    const CompareCase& c = GetParam();
    // These copies share the pixel buffers. A writable access to a shared QImage would detach it
    // and move it to a new address, which the constBits checks below would show.
    const QImage lhsReader = c.lhs;
    const QImage rhsReader = c.rhs;
    EXPECT_EQ(Surface::compare(c.lhs, c.rhs, c.rect, c.offset), c.expected);
    // Only read: both images still share their pixels with the readers.
    EXPECT_EQ(c.lhs.constBits(), lhsReader.constBits());
    EXPECT_EQ(c.rhs.constBits(), rhsReader.constBits());
}

// These are initialised in the order written, which bigPart relies on because it is cut from big.
// rgb and argb hold the same colours, all with alpha 0xFF, so the case that compares them is
// decided by the format alone.
const QImage rgb = pattern(QSize(16, 16), 0, QImage::Format_RGB32);
const QImage argb = pattern(QSize(16, 16));
const QImage rgb888 = pattern(QSize(16, 16), 0, QImage::Format_RGB888);
const QImage big = pattern(QSize(40, 40), 0x333333);
const QImage bigPart = big.copy(QRect(5, 7, 20, 20));  // bigPart(p) == big(p + (5, 7))

// The changes are as small as they can be: one bit of blue, or alpha 0xFF against 0xFE. The
// rectangle (2, 2, 10, 10) ends at 11, so (11, 11) is its last pixel and (12, 12) the first
// outside. For the bounds, columns 0 to 7 moved by 9 reach column 16 of an image that ends at 15,
// while 32 to 39 moved by -24 give 8 to 15, which just fits.
INSTANTIATE_TEST_SUITE_P(
    Images, CompareTest,
    ::testing::Values(
        CompareCase{"Rgb32TopByteIgnored", rgb, withRawWord(rgb, QPoint(3, 3), rgb.pixel(3, 3) & 0x00FFFFFFu),
                    rgb.rect(), QPoint(0, 0), true},
        CompareCase{"Rgb32BlueDiffers", rgb, withRawWord(rgb, QPoint(3, 3), rgb.pixel(3, 3) ^ 0x01u), rgb.rect(),
                    QPoint(0, 0), false},
        CompareCase{"Argb32Equal", argb, argb.copy(), argb.rect(), QPoint(0, 0), true},
        CompareCase{"Argb32AlphaDiffers", argb, withPixel(argb, QPoint(15, 15), argb.pixel(15, 15) & 0xFEFFFFFFu),
                    argb.rect(), QPoint(0, 0), false},
        CompareCase{"FormatsDiffer", rgb, argb, rgb.rect(), QPoint(0, 0), false},
        CompareCase{"OtherFormatEqual", rgb888, rgb888.copy(), QRect(2, 2, 10, 10), QPoint(0, 0), true},
        CompareCase{"OtherFormatDiffers", rgb888, withPixel(rgb888, QPoint(11, 11), 0xFF000000u), QRect(2, 2, 10, 10),
                    QPoint(0, 0), false},
        CompareCase{"OtherFormatDiffersOutsideRect", rgb888, withPixel(rgb888, QPoint(12, 12), 0xFF000000u),
                    QRect(2, 2, 10, 10), QPoint(0, 0), true},
        CompareCase{"WithOffsetEqual", big, bigPart, bigPart.rect(), QPoint(5, 7), true},
        CompareCase{"WithOffsetDiffers", big, withPixel(bigPart, QPoint(19, 0), 0xFF000000u), bigPart.rect(),
                    QPoint(5, 7), false},
        // Same colour everywhere, so only the bounds decide.
        CompareCase{"MovedRectLeavesLhs", filled(QSize(16, 16), 0xFF336699u), filled(QSize(40, 40), 0xFF336699u),
                    QRect(0, 0, 8, 8), QPoint(9, 0), false},
        CompareCase{"RectLeavesRhs", filled(QSize(40, 40), 0xFF336699u), filled(QSize(16, 16), 0xFF336699u),
                    QRect(8, 0, 9, 8), QPoint(0, 0), false},
        CompareCase{"FlushWithBothEdges", filled(QSize(16, 16), 0xFF336699u), filled(QSize(40, 40), 0xFF336699u),
                    QRect(32, 32, 8, 8), QPoint(-24, -24), true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- update without comparing

TEST(UpdateCommandTest, EmptyRegionRecordsNothingWithOrWithoutSurface)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(8, 8), QImage::Format_ARGB32));
    const auto pixels = std::make_shared<QImage>(pattern(QSize(8, 8)));
    CommandList applied;
    EXPECT_TRUE(UpdateCommand(1, pixels, QRegion(), QPoint(0, 0), false).apply(store, applied));
    // Surface 2 does not exist, yet the result is true: an empty region succeeds whether or not
    // there is a surface, unlike the non-empty one in the next test.
    EXPECT_TRUE(UpdateCommand(2, pixels, QRegion(), QPoint(0, 0), false).apply(store, applied));
    EXPECT_TRUE(applied.empty());
}

TEST(UpdateCommandTest, AbsentSurfaceIsRefused)
{
    PixelDataStore store;
    const auto pixels = std::make_shared<QImage>(pattern(QSize(8, 8)));
    CommandList applied;
    EXPECT_FALSE(UpdateCommand(1, pixels, QRegion(0, 0, 8, 8), QPoint(0, 0), false).apply(store, applied));
    // Comparing makes no difference to the refusal, and no mark is recorded either.
    EXPECT_FALSE(UpdateCommand(1, pixels, QRegion(0, 0, 8, 8), QPoint(0, 0), true).apply(store, applied));
    EXPECT_TRUE(applied.empty());
}

TEST(UpdateCommandTest, RecordsTheDrawnRegionOnTheStoredImage)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(300, 200), QImage::Format_ARGB32));
    // As the server connection builds it: the image covers the bounding
    // rectangle, the offset is its negated corner.
    const QRegion region = QRegion(140, 60, 100, 20) + QRect(140, 80, 30, 90);
    // The bounds run from (140, 60) to (239, 169), hence 100x110. The image also has pixels for
    // the part of the bounds outside the region, and those must not be drawn.
    const auto pixels = std::make_shared<QImage>(pattern(QSize(100, 110), 0x424242));
    CommandList applied;

    ASSERT_TRUE(UpdateCommand(1, pixels, region, QPoint(-140, -60), false).apply(store, applied));
    ASSERT_EQ(applied.size(), 1u);
    ASSERT_EQ(typeOf(*applied.front()), typeid(UpdateCommand));
    const auto& record = dynamic_cast<const UpdateCommand&>(*applied.front());
    EXPECT_EQ(record.id, 1);
    // The record points to the store's image, not to the one passed in. That image is in surface
    // coordinates, so the offset of (-140, -60) becomes (0, 0).
    EXPECT_EQ(record.image, store.image(1));
    EXPECT_EQ(record.region, region);
    EXPECT_EQ(record.offset, QPoint(0, 0));
    EXPECT_FALSE(record.compare);
    EXPECT_EQ(store.image(1)->pixel(140, 60), pixels->pixel(0, 0));
    // The last pixel of the second rectangle: (169 - 140, 169 - 60) = (29, 109).
    EXPECT_EQ(store.image(1)->pixel(169, 169), pixels->pixel(29, 109));
    // One column further right is inside the bounds but outside the region, so it keeps the opaque
    // black of a new surface.
    EXPECT_EQ(store.image(1)->pixel(170, 169), 0xFF000000u);
}

TEST(UpdateCommandTest, MissingImageDrawsNothing)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(8, 8), QImage::Format_ARGB32));
    CommandList applied;
    // A null image is not a refusal: apply returns true both ways and the surface keeps its first
    // fill. What gets recorded is left open here.
    for (bool compare : {false, true})
        EXPECT_TRUE(UpdateCommand(1, nullptr, QRegion(0, 0, 8, 8), QPoint(0, 0), compare).apply(store, applied));
    EXPECT_TRUE(samePixels(*store.image(1), filled(QSize(8, 8), 0xFF000000u)));
}

// ---- update with comparing

// Surface 1 holds a 256x192 pattern; the update's image covers the bounding
// rectangle of its region and equals the surface there except at `differing`
// (surface coordinates).
struct ComparingCase {
    const char* name;
    QRegion region;
    std::vector<QPoint> differing;
    // Together `drawn` and `unchanged` make up `region` without overlapping. An empty one means
    // that no record of that kind may appear.
    QRegion drawn;
    QRegion unchanged;
};

void PrintTo(const ComparingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ComparingUpdateTest : public ::testing::TestWithParam<ComparingCase> {};

TEST_P(ComparingUpdateTest, DrawsOnlyTheTilePartsThatDiffer)
{
    const ComparingCase& c = GetParam();
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(256, 192), QImage::Format_ARGB32));
    // With this seed a black pixel would need y = 0x2D2 = 722, far below the 192 rows, so the
    // black written at the differing points is a real change at each of them.
    const QImage before = pattern(QSize(256, 192), 0x2D2D2D);
    ASSERT_TRUE(store.update(1, before, QRegion(before.rect()), QPoint(0, 0)));

    const QRect bounds = c.region.boundingRect();
    auto pixels = std::make_shared<QImage>(before.copy(bounds));
    QImage expected = before;
    for (const QPoint& at : c.differing) {
        // From surface to image coordinates: with bounds starting at (130, 70), the point (189,
        // 129) becomes (59, 59), the last pixel of a 60x60 image.
        pixels->setPixel(at - bounds.topLeft(), 0xFF000000u);
        expected.setPixel(at, 0xFF000000u);
    }
    CommandList applied;
    ASSERT_TRUE(UpdateCommand(1, pixels, c.region, -bounds.topLeft(), true).apply(store, applied));

    // Steps through the list from the front, taking each expected record in turn. The mark comes
    // before the update there, which means that it was recorded after it.
    auto record = applied.begin();
    if (!c.unchanged.isEmpty()) {
        ASSERT_NE(record, applied.end());
        ASSERT_EQ(typeOf(**record), typeid(MarkCommand));
        const auto& mark = dynamic_cast<const MarkCommand&>(**record++);
        EXPECT_EQ(mark.id, 1);
        EXPECT_EQ(mark.region, c.unchanged);
        EXPECT_TRUE(mark.unchanged);
    }
    if (!c.drawn.isEmpty()) {
        ASSERT_NE(record, applied.end());
        ASSERT_EQ(typeOf(**record), typeid(UpdateCommand));
        const auto& update = dynamic_cast<const UpdateCommand&>(**record++);
        EXPECT_EQ(update.id, 1);
        EXPECT_EQ(update.image, store.image(1));
        EXPECT_EQ(update.region, c.drawn);
        EXPECT_EQ(update.offset, QPoint(0, 0));
        // The comparison is already done and the region holds just the parts to draw, so the
        // record does not ask for another one.
        EXPECT_FALSE(update.compare);
    }
    // Nothing may be left over, such as an empty mark or one record for each tile.
    EXPECT_EQ(record, applied.end());
    // Drawing a whole tile part for one differing pixel does no harm, as its other pixels equal
    // the surface. So `expected` changes at the listed points alone.
    EXPECT_TRUE(samePixels(*store.image(1), expected));
}

// Tile parts are tiles cut to the region. In OneOfSixTiles the region spans columns 10 to 159 and
// rows 10 to 109, which touches 3x2 tiles; (100, 70) lies in the one starting at (64, 64), and its
// part ends with the region at row 109, so it is 46 high. In LastPixelWithOffset the rows 70 to
// 129 cross the tile edge at 128, which leaves a part of 2 rows for the pixel at row 129.
INSTANTIATE_TEST_SUITE_P(Tiles, ComparingUpdateTest,
                         ::testing::Values(
                             // The worked example: one pixel differs at (70, 10) in a 128x64 region.
                             ComparingCase{"OnePixelInSecondTile",
                                           QRegion(0, 0, 128, 64),
                                           {QPoint(70, 10)},
                                           QRegion(64, 0, 64, 64),
                                           QRegion(0, 0, 64, 64)},
                             ComparingCase{"AllEqual", QRegion(0, 0, 128, 64), {}, QRegion(), QRegion(0, 0, 128, 64)},
                             ComparingCase{"OneOfSixTiles",
                                           QRegion(10, 10, 150, 100),
                                           {QPoint(100, 70)},
                                           QRegion(64, 64, 64, 46),
                                           QRegion(10, 10, 150, 100) - QRegion(64, 64, 64, 46)},
                             // One differing rectangle makes its whole tile part drawn.
                             ComparingCase{"SecondRectOfAPartDiffers",
                                           QRegion(0, 0, 10, 10) + QRect(20, 20, 10, 10) + QRect(70, 0, 10, 10),
                                           {QPoint(25, 25)},
                                           QRegion(0, 0, 10, 10) + QRect(20, 20, 10, 10),
                                           QRegion(70, 0, 10, 10)},
                             ComparingCase{"LastPixelWithOffset",
                                           QRegion(130, 70, 60, 60),
                                           {QPoint(189, 129)},
                                           QRegion(130, 128, 60, 2),
                                           QRegion(130, 70, 60, 58)},
                             // Tiles left of 0 start at -64 and -128; off-surface parts never
                             // compare equal, so they are drawn (to no effect).
                             ComparingCase{"NegativeCoordinates",
                                           QRegion(-70, -3, 100, 10),
                                           {},
                                           QRegion(-70, -3, 70, 10) + QRect(0, -3, 30, 3),
                                           QRegion(0, 0, 30, 7)},
                             ComparingCase{"SparseAllDiffer",
                                           QRegion(0, 0, 4, 4) + QRect(200, 150, 4, 4),
                                           {QPoint(3, 3), QPoint(200, 150)},
                                           QRegion(0, 0, 4, 4) + QRect(200, 150, 4, 4),
                                           QRegion()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ComparingUpdateTest, MatchingPixelsLeaveTheStoreUntouched)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, QSize(128, 64), QImage::Format_ARGB32));
    // Shares its pixels with the stored image, so any painting on the stored one would have to
    // detach and change its address.
    const QImage reader = *store.image(1);
    // Equal to a newly created surface, which is opaque black, so every tile matches.
    const auto pixels = std::make_shared<QImage>(filled(QSize(128, 64), 0xFF000000u));
    CommandList applied;
    ASSERT_TRUE(UpdateCommand(1, pixels, QRegion(0, 0, 128, 64), QPoint(0, 0), true).apply(store, applied));
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(typeOf(*applied.front()), typeid(MarkCommand));
    // Not painted, so not even detached from the reader.
    EXPECT_EQ(store.image(1)->constBits(), reader.constBits());
}

struct HugeRegionCase {
    const char* name;
    QSize surface;
    // The part expected in the mark; when it is empty, a single update record covers the whole
    // region.
    QRegion unchanged;
};

void PrintTo(const HugeRegionCase& c, std::ostream* os)
{
    *os << c.name;
}

class HugeRegionTest : public ::testing::TestWithParam<HugeRegionCase> {};

// Only cells that lie wholly on the surface can match; the rest of a region as
// wide as the wire allows is drawn (to no effect) without being walked.
TEST_P(HugeRegionTest, OnlyCellsOnTheSurfaceCanMatch)
{
    PixelDataStore store;
    ASSERT_TRUE(store.create(1, GetParam().surface, QImage::Format_ARGB32));
    // Equal to the surface at every pixel, so where a cell counts as different, it is its position
    // that decides.
    const auto pixels = std::make_shared<QImage>(store.image(1)->copy());
    // Runs from -32768 to 32766 both ways. That touches 1024 tiles in each direction, over a
    // million in all, which is why the parts off the surface must not be visited one by one.
    const QRegion region(-32768, -32768, 65535, 65535);
    CommandList applied;

    ASSERT_TRUE(UpdateCommand(1, pixels, region, QPoint(0, 0), true).apply(store, applied));
    const QRegion drawn = region - GetParam().unchanged;
    // Most of the region lies off the surface, so there is an update in either case, and a mark is
    // added in front of it if some cell matched.
    ASSERT_EQ(applied.size(), GetParam().unchanged.isEmpty() ? 1u : 2u);
    EXPECT_EQ(dynamic_cast<const UpdateCommand&>(*applied.back()).region, drawn);
    if (!GetParam().unchanged.isEmpty()) {
        EXPECT_EQ(dynamic_cast<const MarkCommand&>(*applied.front()).region, GetParam().unchanged);
    }
    EXPECT_TRUE(samePixels(*store.image(1), *pixels));
}

// On 128x64 the cells at (0, 0) and (64, 0) fit exactly. On 100x50 even the first cell needs rows
// up to 63 while the surface ends at 49, so nothing matches although all the pixels are equal.
INSTANTIATE_TEST_SUITE_P(Surfaces, HugeRegionTest,
                         ::testing::Values(HugeRegionCase{"WholeCells", QSize(128, 64), QRegion(0, 0, 128, 64)},
                                           // Every cell reaches past the right or bottom edge.
                                           HugeRegionCase{"PartCells", QSize(100, 50), QRegion()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
