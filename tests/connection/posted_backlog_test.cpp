// The connection stops reading while too much posted work waits, and hears
// when it has drained; each piece of posted work counts its share until it
// goes.

#include "connection/VnPostedBacklog.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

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

// A share counts from its making until it goes, wherever it was moved to;
// one that another is moved into stops counting its own.
TEST(PostedBacklog, AShareCountsItsWorkUntilItGoes)
{
    const auto backlog = std::make_shared<VnPostedBacklog>();
    constexpr std::size_t Counted = VnPostedBacklog::ItemBytes + 1000;
    {
        VnPostedBacklog::Share share(backlog, 1000);
        EXPECT_EQ(backlog->bytes(), Counted);
        VnPostedBacklog::Share moved(std::move(share));
        EXPECT_EQ(backlog->bytes(), Counted);
        VnPostedBacklog::Share other(backlog, 10);
        EXPECT_EQ(backlog->bytes(), Counted + VnPostedBacklog::ItemBytes + 10);
        other = std::move(moved);
        EXPECT_EQ(backlog->bytes(), Counted);
        const VnPostedBacklog::Share uncounted(nullptr, 1000);
        EXPECT_EQ(backlog->bytes(), Counted);
    }
    EXPECT_EQ(backlog->bytes(), 0u);
}

// Captured by a posted call, a share goes once the call has run, and also
// when the call is dropped with its context before it runs.
TEST(PostedBacklog, APostedCallCountsItsShareUntilItHasRunOrIsDropped)
{
    const auto backlog = std::make_shared<VnPostedBacklog>();
    int runs = 0;
    const auto post = [&](QObject* context) {
        QTimer::singleShot(0, context, [&runs, share = VnPostedBacklog::Share(backlog, 1000)] { ++runs; });
    };
    QObject kept;
    post(&kept);
    auto dropped = std::make_unique<QObject>();
    post(dropped.get());
    EXPECT_EQ(backlog->bytes(), 2 * (VnPostedBacklog::ItemBytes + 1000));
    dropped.reset();
    EXPECT_EQ(backlog->bytes(), VnPostedBacklog::ItemBytes + 1000);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(backlog->bytes(), 0u);
}

}  // namespace
