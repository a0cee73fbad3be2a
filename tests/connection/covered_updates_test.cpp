// Which queued updates a later update makes needless.

#include "connection/VnCoveredUpdates.h"

#include "surface/copy_command.h"
#include "surface/pixel_data_store.h"
#include "surface/update_command.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A frame's queue as the connection keeps it, beside every command in the
// order it came: the pixels the two leave are the same.
struct Queue {
    Surface::CommandList commands;
    Surface::CommandList everything;
    VnCoveredUpdates covered;
    int colours = 0;

    // Queues an update of `region` on `surface`, as the connection does:
    // first what it covers is dropped. Its picture is a colour of its own.
    // Returns how many were dropped.
    std::size_t update(int surface, const QRegion& region)
    {
        const std::vector<VnCoveredUpdates::Queued> dropped = covered.takeCovered(surface, region);
        for (const VnCoveredUpdates::Queued& queued : dropped)
            commands.erase(queued.command);
        const QRect bounds = region.boundingRect();
        auto picture = std::make_shared<QImage>(bounds.size(), QImage::Format_ARGB32);
        picture->fill(QColor::fromHsv(37 * colours++ % 360, 255, 255));
        auto command = std::make_shared<Surface::UpdateCommand>(surface, picture, region, -bounds.topLeft(), false);
        const Surface::CommandBase* pointer = command.get();
        commands.push_back(command);
        everything.push_back(command);
        covered.add(surface, {std::prev(commands.end()), pointer, region, 1});
        return dropped.size();
    }

    // A copy within the surface: it reads what the updates before it drew.
    void copy(int surface, const QRect& from, QPoint offset)
    {
        covered.barrier(surface);
        auto command = std::make_shared<Surface::CopyCommand>(surface, QRegion(from), surface, offset);
        commands.push_back(command);
        everything.push_back(command);
    }

    static QImage applied(const Surface::CommandList& queue, int surface)
    {
        Surface::PixelDataStore store;
        for (int id : {0, 1})
            store.create(id, QSize(256, 256), QImage::Format_ARGB32);
        Surface::CommandList records;
        for (const auto& command : queue)
            EXPECT_TRUE(command->apply(store, records));
        return *store.image(surface);
    }

    void expectTheSamePixels() const
    {
        for (int surface : {0, 1})
            EXPECT_EQ(applied(commands, surface), applied(everything, surface)) << "surface " << surface;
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
    queue.expectTheSamePixels();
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
    queue.expectTheSamePixels();
}

// A copy from or to the surface, a resize, a destruction or a creation reads
// or changes the pixels before it: nothing before it is dropped.
TEST(CoveredUpdates, NotAcrossACommandThatReadsOrChangesTheSurface)
{
    Queue queue;
    queue.update(0, QRect(0, 0, 64, 64));
    queue.copy(0, QRect(0, 0, 64, 64), QPoint(100, 100));
    EXPECT_EQ(queue.update(0, QRect(0, 0, 64, 64)), 0u);
    // After the barrier it starts again.
    EXPECT_EQ(queue.update(0, QRect(0, 0, 64, 64)), 1u);
    EXPECT_EQ(queue.commands.size(), 3u);
    queue.expectTheSamePixels();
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
    queue.expectTheSamePixels();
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
    queue.expectTheSamePixels();
}

}  // namespace
