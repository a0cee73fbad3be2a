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
                    UnionCase{"ACheckerboardOfTilesAt4K", checkerboard()}),
    [](const testing::TestParamInfo<UnionCase>& info) { return info.param.name; });

struct RefusedCase {
    const char* name;
    std::vector<QRect> rects;
    std::size_t mostRects;
};

class RefusedUnions : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUnions, AreNothing)
{
    EXPECT_FALSE(unionOf(GetParam().rects, GetParam().mostRects));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedUnions,
                         testing::Values(
                             // 40 x 40 lines cross in about 1600 rectangles.
                             RefusedCase{"AUnionOfMoreRectanglesThanTheBound", grid(QPoint(0, 0), 40, 40), 1000},
                             RefusedCase{"MoreRectanglesThanTheBound", std::vector<QRect>(101, QRect(0, 0, 1, 1)), 100},
                             // Every band crosses all 3000 columns, while the union is only the
                             // columns: the work, not the result, is past the bound.
                             RefusedCase{"AUnionWhoseBandsTakeFarMoreWorkThanItHolds",
                                         [] {
                                             std::vector<QRect> rects;
                                             for (int i = 0; i < 3000; ++i)
                                                 rects.emplace_back(2 * i, 0, 1, 3000);
                                             for (int i = 0; i < 3000; ++i)
                                                 rects.emplace_back(2 * i, i, 1, 1);
                                             return rects;
                                         }(),
                                         6000}),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(Region, TheDefaultBoundTakesABusy4KFrameAndRefusesAGridOfTheLargestSurface)
{
    EXPECT_TRUE(unionOf(scattered(20000, 8, QSize(3840, 2160), 4)));
    // 33 million rectangles.
    EXPECT_FALSE(unionOf(grid(QPoint(0, 0), 8192, 4096)));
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
