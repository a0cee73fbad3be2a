/*
 * Runs scripted steps through a fresh monitor per case and compares the text log of what it emits,
 * in order, with the expected one. The first motion goes out at once and starts the timer; later
 * motion is summed until the interval ends, a sum would leave the range of -10000 to 10000,
 * buttons arrive or monitoring is switched off. The timer can fire only while a step waits for it,
 * so the motions between two waits share an interval however slowly the test runs.
 */
#include "session/MagellanMonitor.h"
#include "tests/session/MagellanMonitorLog.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <variant>
#include <vector>

// The monitor alone, fed through its slots; its own timer ends the intervals.

namespace {

using MagellanTest::keysText;
using MagellanTest::moveText;
using MagellanTest::record;

struct Move {
    std::array<short, 6> axes;
    ulong period = 1;
};
struct Keys {
    ulong keys;
};
// Waits for a real timeout of the monitor's timer instead of calling a slot.
struct IntervalEnds {};
struct SwitchOff {};
using Step = std::variant<Move, Keys, IntervalEnds, SwitchOff>;

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> emitted;
    // Stays true after an interval that sent something, since the next motion must again be held
    // back; an interval with nothing to send, or a sum of zero, stops the timer.
    bool timerRunsAtEnd;
};

TEST(MagellanMonitorTest, SumsMotionPerInterval)
{
    // In the first case the periods 0xFFFFFFFF and 2 add up to 0x100000001, which needs more than
    // 32 bits. In the early case 9000 + 2000 would be 11000, so 9000 goes out alone and 2000 stays
    // pending until the interval ends. With opposite signs, -9000 + 15000 gives 6000 and nothing
    // leaves early.
    const Case cases[] = {
        {"motion within one interval is summed with its periods",
         {Move{{100, 0, 0, 0, 0, 0}, 1}, Move{{100, 0, 0, 0, 0, 0}, 0xFFFFFFFF}, Move{{100, 0, 0, 0, 0, 0}, 2},
          IntervalEnds{}},
         {moveText(100, 0, 0, 0, 0, 0, 1), moveText(200, 0, 0, 0, 0, 0, 0x100000001)},
         true},
        {"an interval without motion stops the timer, and the next motion goes out at once",
         {Move{{1, 2, 3, 4, 5, 6}}, IntervalEnds{}, Move{{-1, -2, -3, -4, -5, -6}, 7}},
         {moveText(1, 2, 3, 4, 5, 6, 1), moveText(-1, -2, -3, -4, -5, -6, 7)},
         true},
        {"a sum beyond 10000 goes out early",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{9000, 0, 0, 0, 0, 0}}, Move{{2000, 0, 0, 0, 0, 0}}, IntervalEnds{}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(9000, 0, 0, 0, 0, 0, 1), moveText(2000, 0, 0, 0, 0, 0, 1)},
         true},
        {"a sum below -10000 goes out early",
         {Move{{0, -1, 0, 0, 0, 0}}, Move{{0, -9000, 0, 0, 0, 0}}, Move{{0, -2000, 0, 0, 0, 0}}, IntervalEnds{}},
         {moveText(0, -1, 0, 0, 0, 0, 1), moveText(0, -9000, 0, 0, 0, 0, 1), moveText(0, -2000, 0, 0, 0, 0, 1)},
         true},
        {"one axis leaving the range sends every axis",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{5, 0, 0, 0, 0, 9000}}, Move{{5, 0, 0, 0, 0, 2000}}, IntervalEnds{}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(5, 0, 0, 0, 0, 9000, 1), moveText(5, 0, 0, 0, 0, 2000, 1)},
         true},
        {"a sum of exactly 10000 waits for the interval",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{0, 0, 4000, 0, 0, 0}}, Move{{0, 0, 6000, 0, 0, 0}}, IntervalEnds{}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(0, 0, 10000, 0, 0, 0, 2)},
         true},
        {"a value against the sum's sign never sends early",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{0, 0, 0, -9000, 0, 0}}, Move{{0, 0, 0, 15000, 0, 0}}, IntervalEnds{}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(0, 0, 0, 6000, 0, 0, 2)},
         true},
        {"large values never wrap around",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{30000, 0, 0, 0, 0, -32768}}, Move{{30000, 0, 0, 0, 0, -32768}},
          IntervalEnds{}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(30000, 0, 0, 0, 0, -32768, 1),
          moveText(30000, 0, 0, 0, 0, -32768, 1)},
         true},
        {"motion that sums to zero emits nothing and leaves the timer stopped",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{5, 0, 0, 0, -3, 0}}, Move{{-5, 0, 0, 0, 3, 0}}, IntervalEnds{}},
         {moveText(1, 0, 0, 0, 0, 0, 1)},
         false},
        {"buttons send pending motion first",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{2, 0, 0, 0, 0, 0}}, Keys{0x4}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(2, 0, 0, 0, 0, 0, 1), keysText(0x4)},
         true},
        {"buttons alone", {Keys{0x8000000000000001}}, {keysText(0x8000000000000001)}, false},
        {"switching off sends pending motion and stops the timer",
         {Move{{1, 0, 0, 0, 0, 0}}, Move{{0, 2, 0, 0, 0, 0}}, SwitchOff{}},
         {moveText(1, 0, 0, 0, 0, 0, 1), moveText(0, 2, 0, 0, 0, 0, 1)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MagellanMonitor monitor(nullptr);
        monitor.setUpdateMinimum(20);
        monitor.setMonitoring(true);
        std::vector<std::string> log;
        record(monitor, log);
        // The timer is reached as a child object of the monitor, so the test depends on that
        // parentage.
        auto* timer = monitor.findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        for (const Step& step : c.steps) {
            if (const auto* move = std::get_if<Move>(&step)) {
                const auto& a = move->axes;
                monitor.handleMove(a[0], a[1], a[2], a[3], a[4], a[5], move->period);
            } else if (const auto* keys = std::get_if<Keys>(&step)) {
                monitor.handleKeys(keys->keys);
            } else if (std::holds_alternative<IntervalEnds>(step)) {
                // With a stopped timer the wait below could only run into its limit of five
                // seconds.
                ASSERT_TRUE(timer->isActive());
                QSignalSpy timeout(timer, &QTimer::timeout);
                ASSERT_TRUE(timeout.wait(5000));
            } else {
                monitor.setMonitoring(false);
                EXPECT_FALSE(monitor.isMonitoring());
            }
        }
        // Checked before the monitor goes out of scope, so motion still pending at the end of a
        // case would be missing from the log.
        EXPECT_EQ(log, c.emitted);
        EXPECT_EQ(timer->isActive(), c.timerRunsAtEnd);
    }
}

}  // namespace
