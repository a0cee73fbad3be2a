// What a changed region repaints: all of it, as few rectangles as it holds,
// or a bounded number of blocks.

#include "windows/VnDamage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

QRegion unionOf(const std::vector<QRect>& rects)
{
    QRegion region;
    for (const QRect& rect : rects)
        region |= rect;
    return region;
}

TEST(Damage, AFewSpreadTilesRepaintThemselvesOnly)
{
    const QRegion region = QRegion(0, 0, 64, 64) | QRect(3776, 2096, 64, 64) | QRect(1920, 1024, 64, 64);
    const std::vector<QRect> rects = damagedRects(region);
    EXPECT_EQ(unionOf(rects), region);
    EXPECT_EQ(rects.size(), 3u);
}

TEST(Damage, ThousandsOfRectanglesRepaintABoundedNumberOfBlocksThatCoverThem)
{
    std::vector<QRect> squares;
    for (int y = 0; y < 2160; y += 16)
        for (int x = (y / 16) % 2 * 8; x < 3840; x += 16)
            squares.emplace_back(x, y, 8, 8);
    QRegion region;
    region.setRects(squares.data(), int(squares.size()));
    ASSERT_GT(region.rectCount(), 10000);
    const std::vector<QRect> rects = damagedRects(region);
    EXPECT_TRUE((region - unionOf(rects)).isEmpty());
    // One a 256-pixel block of the screen at most.
    EXPECT_LE(rects.size(), 15u * 9u);
}

}  // namespace
