// Which queued updates a later update makes needless.

#include "connection/VnCoveredUpdates.h"

#include "surface/update_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Queue {
    Surface::CommandList commands;
    VnCoveredUpdates covered;

    // Queues an update of `region` on `surface`, as the connection does:
    // first what it covers is dropped. Returns how many were dropped.
    std::size_t update(int surface, const QRegion& region)
    {
        const std::vector<VnCoveredUpdates::Queued> dropped = covered.takeCovered(surface, region);
        for (const VnCoveredUpdates::Queued& queued : dropped)
            commands.erase(queued.command);
        auto command =
            std::make_shared<Surface::UpdateCommand>(surface, std::make_shared<QImage>(), region, QPoint(), false);
        const Surface::UpdateCommand* pointer = command.get();
        commands.push_back(std::move(command));
        covered.add(surface, {std::prev(commands.end()), pointer, 1});
        return dropped.size();
    }
};

QRegion twoRects(const QRect& a, const QRect& b)
{
    return QRegion(a).united(b);
}

struct Case {
    const char* name;
    QRegion earlier;
    QRegion later;
    bool dropped;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const Case cases[] = {
    {"TheSameArea", QRect(0, 0, 64, 64), QRect(0, 0, 64, 64), true},
    {"ALargerArea", QRect(10, 10, 20, 20), QRect(0, 0, 64, 64), true},
    {"AnAreaOfSeveralRectanglesThatCoversIt", twoRects(QRect(0, 0, 64, 32), QRect(0, 32, 64, 32)),
     twoRects(QRect(0, 0, 64, 40), QRect(0, 40, 64, 24)), true},
    {"AnAreaThatCoversAllButAPixel", QRect(0, 0, 64, 64), twoRects(QRect(0, 0, 64, 63), QRect(0, 63, 63, 1)), false},
    {"AnOverlappingArea", QRect(0, 0, 64, 64), QRect(32, 0, 64, 64), false},
    {"ASmallerArea", QRect(0, 0, 64, 64), QRect(0, 0, 32, 32), false},
    // The bounding rectangle covers it, the area itself does not.
    {"AnAreaWithAHoleWhereItLies", QRect(30, 30, 4, 4), twoRects(QRect(0, 0, 64, 30), QRect(0, 34, 64, 30)), false},
};

class CoveredUpdates : public testing::TestWithParam<Case> {};

TEST_P(CoveredUpdates, AreDroppedWhenTheLaterAreaCoversTheEarlierWholly)
{
    Queue queue;
    queue.update(0, GetParam().earlier);
    EXPECT_EQ(queue.update(0, GetParam().later), GetParam().dropped ? 1u : 0u);
    EXPECT_EQ(queue.commands.size(), GetParam().dropped ? 1u : 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, CoveredUpdates, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(CoveredUpdates, OnlyOfTheSameSurface)
{
    Queue queue;
    queue.update(0, QRect(0, 0, 64, 64));
    EXPECT_EQ(queue.update(1, QRect(0, 0, 64, 64)), 0u);
    EXPECT_EQ(queue.update(0, QRect(0, 0, 64, 64)), 1u);
    EXPECT_EQ(queue.commands.size(), 2u);
}

// A copy from or to the surface, a resize, a destruction or a creation reads
// or changes the pixels before it: nothing before it is dropped.
TEST(CoveredUpdates, NotAcrossACommandThatReadsOrChangesTheSurface)
{
    Queue queue;
    queue.update(0, QRect(0, 0, 64, 64));
    queue.covered.barrier(0);
    EXPECT_EQ(queue.update(0, QRect(0, 0, 64, 64)), 0u);
    // After the barrier it starts again.
    EXPECT_EQ(queue.update(0, QRect(0, 0, 64, 64)), 1u);
    EXPECT_EQ(queue.commands.size(), 2u);
}

// Several earlier updates at once, also ones behind an update that is not
// covered: areas refined in turn are each kept once.
TEST(CoveredUpdates, AllThatAreCoveredAmongTheMostRecent)
{
    Queue queue;
    for (int pass = 0; pass < 20; ++pass) {
        queue.update(0, QRect(0, 0, 64, 64));
        queue.update(0, QRect(128, 0, 64, 64));
        queue.update(0, QRect(0, 128, 64, 64));
    }
    EXPECT_EQ(queue.commands.size(), 3u);
    EXPECT_EQ(queue.update(0, QRect(0, 0, 256, 256)), 3u);
    EXPECT_EQ(queue.commands.size(), 1u);
}

// Only the most recent are looked at, so that an update costs the same
// however many the frame holds: an update further back stays.
TEST(CoveredUpdates, LookAtTheMostRecentOnly)
{
    Queue queue;
    queue.update(0, QRect(0, 0, 8, 8));
    for (std::size_t i = 0; i < VnCoveredUpdates::Looked; ++i)
        queue.update(0, QRect(100 + 10 * int(i), 100, 8, 8));
    EXPECT_EQ(queue.update(0, QRect(0, 0, 8, 8)), 0u);
    EXPECT_EQ(queue.commands.size(), VnCoveredUpdates::Looked + 2);
}

}  // namespace
