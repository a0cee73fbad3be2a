// What waits of the server's settings for the GUI: one run of values an id,
// which leaves a setter that clamps, and the preferences it writes, where
// applying every value in turn would.

#include "connection/VnPendingSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

VnPendingSettings::Value value(Protocol::Byte id, std::uint32_t field)
{
    VnPendingSettings::Value out;
    out.id = id;
    out.fields[0] = field;
    return out;
}

// A setting as the GUI keeps it: a clamped value, written to the stored
// preferences whenever it changes.
struct Setter {
    int member = 30;
    std::optional<int> stored;  // nothing written yet

    void set(std::uint32_t value)
    {
        const int clamped = std::clamp(int(value), 1, 60);
        if (clamped == member)
            return;
        member = clamped;
        stored = clamped;
    }
};

// What the GUI does with what waits.
void applyWaiting(VnPendingSettings& pending, Setter& setter)
{
    for (const VnPendingSettings::Batch& batch : pending.take()) {
        for (const VnPendingSettings::Run& run : batch.runs.runs()) {
            for (const VnPendingSettings::Value& applied : run.toApply())
                setter.set(applied.fields[0]);
        }
    }
}

TEST(PendingSettings, ARunLeavesTheSettingAndWhatIsStoredAsEveryValueInTurnWould)
{
    const unsigned seed = std::random_device{}();
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    constexpr Protocol::Byte Id = 5;
    for (int round = 0; round < 500; ++round) {
        VnPendingSettings pending;
        Setter inOrder;
        Setter taken;
        // The values near the clamp's ends and the starting value, so that
        // runs come back to where they started and clamp alike.
        const std::uint32_t choices[] = {0, 1, 2, 29, 30, 31, 59, 60, 61, 200};
        for (int message = 0; message < 12; ++message) {
            VnPendingSettings::Runs runs;
            const int count = int(random() % 4);
            for (int i = 0; i < count; ++i) {
                const std::uint32_t field = choices[random() % std::size(choices)];
                inOrder.set(field);
                runs.add(value(Id, field));
            }
            pending.put(runs, false);
            if (random() % 3 == 0) {
                applyWaiting(pending, taken);
                EXPECT_EQ(taken.member, inOrder.member) << "seed " << seed << " round " << round;
                EXPECT_EQ(taken.stored, inOrder.stored) << "seed " << seed << " round " << round;
            }
        }
        applyWaiting(pending, taken);
        ASSERT_EQ(taken.member, inOrder.member) << "seed " << seed << " round " << round;
        ASSERT_EQ(taken.stored, inOrder.stored) << "seed " << seed << " round " << round;
    }
}

// The first message waits apart; the later ones, however many, as one
// batch of a run an id, and the receiver is told once until it takes them.
TEST(PendingSettings, TheFirstMessageWaitsApartAndLaterOnesAsOneBatch)
{
    VnPendingSettings pending;
    VnPendingSettings::Runs first;
    first.add(value(5, 15));
    EXPECT_TRUE(pending.put(first, true));
    int told = 0;
    for (std::uint32_t i = 0; i < 100000; ++i) {
        VnPendingSettings::Runs message;
        message.add(value(4, i % 8));
        message.add(value(3, i % 2));
        message.add(value(99, 1));  // an id nobody reads
        told += pending.put(message, false);
    }
    told += pending.put({}, false);
    EXPECT_EQ(told, 0);
    const std::vector<VnPendingSettings::Batch> batches = pending.take();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_TRUE(batches[0].first);
    ASSERT_EQ(batches[0].runs.runs().size(), 1u);
    EXPECT_FALSE(batches[1].first);
    const std::vector<VnPendingSettings::Run> runs = batches[1].runs.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].newest.id, 3);
    EXPECT_EQ(runs[0].newest.fields[0], 1u);
    EXPECT_EQ(runs[1].newest.fields[0], 99999u % 8);
    EXPECT_EQ(runs[1].lowest.fields[0], 0u);
    EXPECT_EQ(runs[1].highest.fields[0], 7u);
    EXPECT_TRUE(pending.take().empty());
    // A message of none is still a message the receiver hears of.
    EXPECT_TRUE(pending.put({}, false));
    EXPECT_EQ(pending.take().size(), 1u);
}

}  // namespace
