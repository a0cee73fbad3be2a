// The connection stops reading while too much posted work waits, and hears
// when it has drained.

#include "connection/VnPostedBacklog.h"

#include <gtest/gtest.h>

namespace {

TEST(PostedBacklog, StopsPastTheBoundAndGoesOnAtHalfOfIt)
{
    VnPostedBacklog backlog;
    int drained = 0;
    backlog.setDrained([&] { ++drained; });
    backlog.add(VnPostedBacklog::Bound);
    EXPECT_FALSE(backlog.full());
    backlog.add(1);
    EXPECT_TRUE(backlog.full());
    backlog.done(VnPostedBacklog::Bound / 2);
    EXPECT_TRUE(backlog.full());
    EXPECT_EQ(drained, 0);
    backlog.done(1);
    EXPECT_FALSE(backlog.full());
    EXPECT_EQ(drained, 1);
    backlog.done(VnPostedBacklog::Bound);
    EXPECT_EQ(drained, 1);
}

// Work done while nobody was told to stop wakes nobody.
TEST(PostedBacklog, TellsOnlyAReaderThatStopped)
{
    VnPostedBacklog backlog;
    int drained = 0;
    backlog.setDrained([&] { ++drained; });
    backlog.add(2 * VnPostedBacklog::Bound);
    backlog.done(2 * VnPostedBacklog::Bound);
    EXPECT_EQ(drained, 0);
    backlog.add(2 * VnPostedBacklog::Bound);
    EXPECT_TRUE(backlog.full());
    backlog.setDrained(nullptr);
    backlog.done(2 * VnPostedBacklog::Bound);
    EXPECT_EQ(drained, 0);
    EXPECT_FALSE(backlog.full());
}

}  // namespace
