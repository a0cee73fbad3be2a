// The pool that keeps update pictures' memory from one frame to the next.

#include "connection/VnPicturePool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A row is 1920 * 4 = 7680 bytes, or 120 cache lines, so a picture of this size needs no padding
// and fills 8294400 bytes.
const QSize fullHd(1920, 1080);

TEST(PicturePool, APictureGivenBackIsTakenAgainForTheNextOfItsSize)
{
    const auto pool = VnPicturePool::create();
    // Kept only to compare addresses: the picture it came from is gone by then.
    const uchar* first = nullptr;
    {
        QImage picture = pool->picture(fullHd);
        ASSERT_FALSE(picture.isNull());
        first = picture.constBits();
        // The store's copy and the view's copy share it; it comes back once
        // both have gone.
        const QImage copy = picture;
        picture = QImage();
        EXPECT_EQ(pool->keptBlocks(), 0u);
    }
    EXPECT_EQ(pool->keptBlocks(), 1u);
    const QImage next = pool->picture(fullHd);
    EXPECT_EQ(next.constBits(), first);
    EXPECT_EQ(pool->keptBlocks(), 0u);
}

TEST(PicturePool, PicturesAreArgb32WithRowsOnCacheLines)
{
    const auto pool = VnPicturePool::create();
    // Widths 17 and 100 need padding: 68 bytes go up to 128, and 400 to 448.
    for (const QSize size : {QSize(1, 1), QSize(17, 3), QSize(1920, 1080), QSize(100, 70)}) {
        const QImage picture = pool->picture(size);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), size);
        EXPECT_EQ(picture.format(), QImage::Format_ARGB32);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(picture.constBits()) % 64, 0u);
        EXPECT_EQ(picture.bytesPerLine() % 64, 0);
    }
}

TEST(PicturePool, KeepsAFewBlocksAndGivesTheOldestBack)
{
    const auto pool = VnPicturePool::create(2);
    {
        // Holds all five at once, so that none can reuse another's block; they go back together
        // when the scope ends.
        std::vector<QImage> pictures;
        for (int i = 0; i < 5; ++i)
            pictures.push_back(pool->picture(QSize(256, 256)));
    }
    EXPECT_EQ(pool->keptBlocks(), 2u);
    EXPECT_EQ(pool->keptBytes(), 2u * 256 * 256 * 4);
}

TEST(PicturePool, ASmallPictureDoesNotTakeABlockMoreThanTwiceItsSize)
{
    const auto pool = VnPicturePool::create();
    pool->picture(fullHd);  // given back at once
    ASSERT_EQ(pool->keptBlocks(), 1u);
    // 16384 bytes against the kept 8294400, far past twice, so new memory is used.
    const QImage small = pool->picture(QSize(64, 64));
    EXPECT_EQ(pool->keptBlocks(), 1u);  // the full-screen block stays for the next full update
    // 7680000 bytes, and the kept block is less than twice that, so it is taken.
    const QImage nearlyFull = pool->picture(QSize(1920, 1000));
    EXPECT_EQ(pool->keptBlocks(), 0u);
}

TEST(PicturePool, RefusesWhatNoImageCouldHold)
{
    const auto pool = VnPicturePool::create();
    EXPECT_TRUE(pool->picture(QSize(0, 10)).isNull());
    EXPECT_TRUE(pool->picture(QSize(-1, 10)).isNull());
    // About 34 billion pixels: a size worked out in 32-bit int would wrap.
    EXPECT_TRUE(pool->picture(QSize(65535 * 8, 65535)).isNull());
}

TEST(PicturePool, OutlivesItsOwnerWhilePicturesFromItLive)
{
    auto pool = VnPicturePool::create();
    QImage picture = pool->picture(fullHd);
    pool.reset();
    picture.fill(Qt::red);  // the memory is still the picture's
    // The last pixel, so the fill must have reached the block's far end after the pool's handle
    // was dropped.
    EXPECT_EQ(picture.pixel(1919, 1079), QColor(Qt::red).rgba());
}

}  // namespace
