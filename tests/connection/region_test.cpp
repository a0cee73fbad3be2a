// The regions made of a message's rectangles: clipped before any union, and
// never more complex than the bound, while still covering every rectangle.

#include "connection/VnRegion.h"

#include <gtest/gtest.h>

#include <limits>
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

QRegion unionOneByOne(const std::vector<QRect>& rects)
{
    QRegion region;
    for (const QRect& rect : rects)
        region |= rect;
    return region;
}

bool coversEach(const QRegion& region, const std::vector<QRect>& rects)
{
    for (const QRect& rect : rects) {
        if (!(QRegion(rect) - region).isEmpty())
            return false;
    }
    return true;
}

TEST(Region, BelowTheBoundTheUnionIsExact)
{
    const std::vector<QRect> rects = grid(QPoint(3, 5), 10, 10);
    const QRegion exact = unionOneByOne(rects);
    ASSERT_LT(exact.rectCount(), MostRegionRects);
    EXPECT_EQ(unionOf(rects), exact);
}

struct CoarseCase {
    const char* name;
    std::vector<QRect> rects;
    int mostRects;
};

class CoarseRegions : public testing::TestWithParam<CoarseCase> {};

TEST_P(CoarseRegions, HoldNoMoreThanTheBoundAndStillCoverEveryRectangle)
{
    const CoarseCase& test = GetParam();
    const QRegion region = unionOf(test.rects, test.mostRects);
    EXPECT_LE(region.rectCount(), test.mostRects);
    EXPECT_TRUE(coversEach(region, test.rects));
    EXPECT_EQ(region.boundingRect(), unionOneByOne(test.rects).boundingRect());
}

INSTANTIATE_TEST_SUITE_P(Table, CoarseRegions,
                         testing::Values(CoarseCase{"GridOfTheDefaultBound", grid(QPoint(0, 0), 300, 300),
                                                    MostRegionRects},
                                         CoarseCase{"GridOfASmallBound", grid(QPoint(-50, 7), 40, 40), 16},
                                         CoarseCase{"OneRectangleABound", grid(QPoint(1, 1), 8, 8), 1}),
                         [](const testing::TestParamInfo<CoarseCase>& info) { return info.param.name; });

TEST(Region, AGridFarOutsideItsBoundsIsClippedAwayBeforeAnyUnion)
{
    // Unclipped, the union would hold 144 million rectangles.
    const QRegion region = clippedUnionOf(grid(QPoint(8000, 8000), 12000, 12000), QRect(0, 0, 64, 64));
    EXPECT_TRUE(region.isEmpty());
}

TEST(Region, ClippingKeepsWhatLiesInsideTheBounds)
{
    const QRect bounds(0, 0, 100, 50);
    const std::vector<QRect> rects{QRect(-10, -10, 30, 30), QRect(90, 40, 50, 50), QRect(200, 0, 5, 5),
                                   QRect(40, 10, 0, 10)};
    EXPECT_EQ(clippedUnionOf(rects, bounds), QRegion(QRect(0, 0, 20, 20)) | QRect(90, 40, 10, 10));
}

TEST(Region, WithoutABoundTheUnionIsExactWhateverItsSize)
{
    const std::vector<QRect> rects = grid(QPoint(0, 0), 40, 40);
    const QRegion exact = unionOneByOne(rects);
    ASSERT_GT(exact.rectCount(), MostRegionRects);
    EXPECT_EQ(unionOf(rects, std::numeric_limits<int>::max()), exact);
}

}  // namespace
