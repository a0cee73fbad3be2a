// The regions made of a message's rectangles: exactly their union, clipped
// before any union, and refused only where the union would be a grid of
// rectangles crossing each other by the thousands.

#include "connection/VnRegion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// One-pixel lines two pixels apart: `columns` vertical and `rows` horizontal
// ones from `topLeft`, whose union holds about columns x rows rectangles.
std::vector<QRect> grid(QPoint topLeft, int columns, int rows)
{
    std::vector<QRect> rects;
    for (int i = 0; i < columns; ++i)
        rects.emplace_back(topLeft.x() + 2 * i, topLeft.y(), 1, 2 * rows);
    for (int j = 0; j < rows; ++j)
        rects.emplace_back(topLeft.x(), topLeft.y() + 2 * j, 2 * columns, 1);
    return rects;
}

// `count` squares of `side` pixels at random places of `area`.
std::vector<QRect> scattered(int count, int side, QSize area, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> x(0, area.width() - side), y(0, area.height() - side);
    std::vector<QRect> rects;
    for (int i = 0; i < count; ++i)
        rects.emplace_back(x(random), y(random), side, side);
    return rects;
}

// Every other 64x64 cell of a 3840x2160 screen, as a server sends a busy
// frame's changed tiles.
std::vector<QRect> checkerboard()
{
    std::vector<QRect> rects;
    for (int row = 0; row < 34; ++row)
        for (int column = row % 2; column < 60; column += 2)
            rects.emplace_back(column * 64, row * 64, 64, 64);
    return rects;
}

// `lines` vertical one-pixel lines two pixels apart, `height` tall, and
// inside them `inner` one-pixel squares one row below the other: each
// square starts a band of its own, while the union holds the lines alone.
std::vector<QRect> linesWithSquaresInside(int lines, int height, int inner)
{
    std::vector<QRect> rects;
    for (int i = 0; i < lines; ++i)
        rects.emplace_back(2 * i, 0, 1, height);
    for (int k = 0; k < inner; ++k)
        rects.emplace_back(2 * (k % lines), k % height, 1, 1);
    return rects;
}

// The same lines as Qt holds them: one band.
QRegion linesOnly(int lines, int height)
{
    std::vector<QRect> band;
    for (int i = 0; i < lines; ++i)
        band.emplace_back(2 * i, 0, 1, height);
    QRegion region;
    region.setRects(band.data(), int(band.size()));
    return region;
}

QRegion unionOneByOne(const std::vector<QRect>& rects)
{
    QRegion region;
    for (const QRect& rect : rects)
        region |= rect;
    return region;
}

struct UnionCase {
    const char* name;
    std::vector<QRect> rects;
};

class ExactUnions : public testing::TestWithParam<UnionCase> {};

TEST_P(ExactUnions, HoldTheSamePixelsInTheSameBandsAsQtsUnion)
{
    const std::vector<QRect>& rects = GetParam().rects;
    const std::optional<QRegion> region = unionOf(rects);
    ASSERT_TRUE(region);
    const QRegion expected = unionOneByOne(rects);
    EXPECT_TRUE((*region - expected).isEmpty());
    EXPECT_TRUE((expected - *region).isEmpty());
    // The same banded form, rectangle for rectangle.
    EXPECT_EQ(*region, expected);
    EXPECT_EQ(region->rectCount(), expected.rectCount());
    EXPECT_EQ(region->boundingRect(), expected.boundingRect());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExactUnions,
    testing::Values(UnionCase{"None", {}}, UnionCase{"OnlyEmptyOnes", {QRect(5, 5, 0, 3), QRect(1, 1, 4, 0)}},
                    UnionCase{"One", {QRect(-7, 3, 10, 2)}},
                    UnionCase{"SideBySideJoinIntoOne", {QRect(0, 0, 10, 10), QRect(10, 0, 5, 10)}},
                    UnionCase{"OneAboveTheOtherJoinIntoOne", {QRect(0, 0, 10, 10), QRect(0, 10, 10, 4)}},
                    UnionCase{"Overlapping", {QRect(0, 0, 10, 10), QRect(5, 5, 10, 10), QRect(2, 2, 3, 3)}},
                    UnionCase{"TheSameOneAgainAndAgain", std::vector<QRect>(1000, QRect(3, 4, 50, 60))},
                    UnionCase{"NegativeCoordinates", {QRect(-100, -50, 30, 30), QRect(-80, -40, 100, 5)}},
                    UnionCase{"AGridPastTheOldBound", grid(QPoint(3, 5), 40, 40)},
                    UnionCase{"SixHundredSquaresApart", scattered(600, 4, QSize(1920, 1080), 1)},
                    UnionCase{"TwoThousandFourHundredSquares", scattered(2400, 4, QSize(1920, 1080), 2)},
                    UnionCase{"SquaresThatOverlap", scattered(3000, 30, QSize(800, 600), 3)},
                    UnionCase{"ACheckerboardOfTilesAt4K", checkerboard()},
                    UnionCase{"ColumnsWithSquaresInside", linesWithSquaresInside(300, 300, 300)},
                    UnionCase{"OneStopsWhereAnotherStartsOverOtherColumns", {QRect(0, 0, 10, 5), QRect(5, 5, 10, 5)}},
                    UnionCase{"BandsThatChangeAndChangeBack",
                              {QRect(0, 0, 10, 10), QRect(20, 3, 5, 2), QRect(2, 6, 3, 1), QRect(20, 8, 5, 2)}}),
    [](const testing::TestParamInfo<UnionCase>& info) { return info.param.name; });

TEST(Region, BandsThatOnlyGoOnTheBandAboveCostNothingAgainstTheBound)
{
    // 8192 lines and 4095 squares inside them: 4096 bands that each cross
    // all the lines, and a union of 8192 rectangles.
    const std::optional<QRegion> region = unionOf(linesWithSquaresInside(8192, 4096, 4095));
    ASSERT_TRUE(region);
    EXPECT_EQ(region->rectCount(), 8192);
    EXPECT_EQ(*region, linesOnly(8192, 4096));
}

TEST(Region, AUnionIsRefusedOnlyPastTheRectanglesItHolds)
{
    // 3000 columns and 3000 squares inside them, 6000 rectangles, hold 3000:
    // every band crosses all the columns, and is no work past the bound.
    const std::optional<QRegion> columns = unionOf(linesWithSquaresInside(3000, 3000, 3000), 6000);
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns, linesOnly(3000, 3000));

    // With the default bound: 1023 x 1024 lines cross in 1024 bands of one
    // rectangle and 1024 of 1023, 2^20 in all; one square apart is one
    // more.
    std::vector<QRect> lines = grid(QPoint(0, 0), 1023, 1024);
    const std::optional<QRegion> grid = unionOf(lines);
    ASSERT_TRUE(grid);
    EXPECT_EQ(std::size_t(grid->rectCount()), MostRegionRects);
    lines.emplace_back(5000, 5000, 1, 1);
    UnionRefusal refusal = UnionRefusal::TooManyRects;
    EXPECT_FALSE(unionOf(lines, MostRegionRects, &refusal));
    EXPECT_EQ(refusal, UnionRefusal::TooLarge);
}

struct RefusedCase {
    const char* name;
    std::vector<QRect> rects;
    std::size_t mostRects;
    UnionRefusal refusal;
};

class RefusedUnions : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUnions, AreNothingAndSayWhy)
{
    UnionRefusal refusal =
        GetParam().refusal == UnionRefusal::TooLarge ? UnionRefusal::TooManyRects : UnionRefusal::TooLarge;
    EXPECT_FALSE(unionOf(GetParam().rects, GetParam().mostRects, &refusal));
    EXPECT_EQ(refusal, GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedUnions,
                         testing::Values(
                             // 40 x 40 lines cross in about 1600 rectangles.
                             RefusedCase{"AUnionOfMoreRectanglesThanTheBound", grid(QPoint(0, 0), 40, 40), 1000,
                                         UnionRefusal::TooLarge},
                             RefusedCase{"MoreRectanglesThanTheBound", std::vector<QRect>(101, QRect(0, 0, 1, 1)), 100,
                                         UnionRefusal::TooManyRects}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Region, TheDefaultBoundTakesABusy4KFrameAndRefusesAGridOfTheLargestSurface)
{
    EXPECT_TRUE(unionOf(scattered(20000, 8, QSize(3840, 2160), 4)));
    // 33 million rectangles.
    EXPECT_FALSE(unionOf(grid(QPoint(0, 0), 8192, 4096)));
}

TEST(Region, RefusalsSayWhatWasExceeded)
{
    EXPECT_EQ(refusedUnionText(UnionRefusal::TooManyRects, 2000000),
              "names 2000000 rectangles, more than the 1048576 taken");
    EXPECT_EQ(refusedUnionText(UnionRefusal::TooLarge, 8192),
              "names 8192 rectangles whose union would hold more than 1048576 rectangles");
}

TEST(Region, AGridFarOutsideItsBoundsIsClippedAwayBeforeAnyUnion)
{
    // Unclipped, the union would hold 144 million rectangles.
    const std::optional<QRegion> region = clippedUnionOf(grid(QPoint(8000, 8000), 12000, 12000), QRect(0, 0, 64, 64));
    ASSERT_TRUE(region);
    EXPECT_TRUE(region->isEmpty());
}

TEST(Region, ClippingKeepsWhatLiesInsideTheBounds)
{
    const QRect bounds(0, 0, 100, 50);
    const std::vector<QRect> rects{QRect(-10, -10, 30, 30), QRect(90, 40, 50, 50), QRect(200, 0, 5, 5),
                                   QRect(40, 10, 0, 10)};
    EXPECT_EQ(clippedUnionOf(rects, bounds), QRegion(QRect(0, 0, 20, 20)) | QRect(90, 40, 10, 10));
}

}  // namespace
