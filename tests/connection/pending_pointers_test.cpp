// Only the newest shape of each pointer id waits for the thread that shows it.

#include "connection/VnPendingPointers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

VnPendingPointers::Shape shape(int width)
{
    return {QPoint(width, 0), QImage(width, 1, QImage::Format_ARGB32)};
}

int widthOf(const VnPendingPointers::Handle& handle)
{
    const auto taken = handle.take();
    return taken ? taken->image.width() : 0;
}

TEST(PendingPointers, TheNewestShapeOfEachIdIsTakenOnce)
{
    VnPendingPointers pending;
    std::vector<VnPendingPointers::Handle> handles;
    handles.push_back(pending.put(7, shape(1)));
    handles.push_back(pending.put(8, shape(2)));
    handles.push_back(pending.put(7, shape(3)));
    handles.push_back(pending.put(255, shape(4)));
    std::vector<int> taken;
    for (const auto& handle : handles)
        taken.push_back(widthOf(handle));
    EXPECT_EQ(taken, (std::vector<int>{0, 2, 3, 4}));
    EXPECT_EQ(widthOf(handles[2]), 0);
    EXPECT_EQ(widthOf(VnPendingPointers::Handle()), 0);
}

// A shape that came after the last one was taken is taken in turn, and only
// the replaced picture is let go.
TEST(PendingPointers, AShapeAfterATakenOneIsTakenToo)
{
    VnPendingPointers pending;
    const auto first = pending.put(1, shape(5));
    EXPECT_EQ(widthOf(first), 5);
    const auto second = pending.put(1, shape(6));
    EXPECT_EQ(widthOf(first), 0);
    EXPECT_EQ(widthOf(second), 6);
}

TEST(PendingPointers, APictureThatDidNotLoadIsPassedOnAsNull)
{
    VnPendingPointers pending;
    const auto taken = pending.put(3, {QPoint(1, 2), QImage()}).take();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->image.isNull());
    EXPECT_EQ(taken->hotspot, QPoint(1, 2));
}

}  // namespace
