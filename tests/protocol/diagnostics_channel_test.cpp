#include "protocol/diagnostics_channel.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_channel.h"

#include <gtest/gtest.h>

using namespace Protocol;
using namespace Protocol::Diagnostics;
using TestSupport::hex;
using TestSupport::show;
using TestSupport::toHex;

namespace {

using Strings = std::vector<std::string>;

class RecordingDiagnosticsChannel : public TestSupport::RecordingChannel<DiagnosticsClientChannel> {
public:
    RecordingDiagnosticsChannel() : RecordingChannel("diagnostics", 4) {}

    void gotCounterNames(const PackedList<CounterName>& names) override
    {
        std::string line = "names";
        for (const auto& entry : names)
            line += " " + show(entry.id) + "=" + std::string(entry.name);
        // The table has taken the names before the callback.
        line += " (table " + show(counterNames.size()) + ")";
        calls.push_back(line);
    }
    void gotAverageCounter(const String& name, const AverageCounter& counter) override
    {
        calls.push_back("average " + name + " " + show(counter.average));
    }
    void gotTimerCounter(const String& name, const TimerCounter& counter) override
    {
        calls.push_back("timer " + name + " " + show(counter.average) + " " + show(counter.total));
    }
    void gotCountersFinished() override { calls.push_back("finished"); }
};

// Counter 5 an average of 2500, counter 6 a timer with average 1500 and total 40.
const char* const exampleCounters =
    "03 02 05 00 00 00 00 04 C4 09 00 00 06 00 00 00 01 0C DC 05 00 00 28 00 00 00 00 00 00 00";
// Names 5 "dec" and 6 "frame".
const char* const exampleNames = "02 02 05 00 00 00 03 64 65 63 06 00 00 00 05 66 72 61 6D 65";

TEST(DiagnosticsChannelTest, ErrorTexts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "Failed to read message id"},
        {"00", "Invalid message id"},
        {"01", "Invalid message id"},
        {"04 00", "Invalid message id"},
        {"02", "failed to read the counter names message"},
        {"02 02 05 00 00 00 01 61", "failed to read the counter names message"},  // two announced, one present
        {"02 01 05 00 00 00 09 61", "failed to read the counter names message"},  // name longer than the frame
        {"02 01 05 00 00", "failed to read the counter names message"},
        {"03", "failed to read the counters message"},
        {"03 02 05 00 00 00 00 04 C4 09 00 00", "failed to read the counters message"},
        {"03 01 05 00 00 00", "failed to read the counters message"},  // no type
        {"03 01 05 00 00 00 00 04 C4 09", "failed to read the counters message"},
    };
    for (const auto& [body, error] : cases) {
        RecordingDiagnosticsChannel channel;
        channel.feed(exampleNames);
        channel.calls.clear();
        channel.feed(body);
        EXPECT_EQ(channel.errors, Strings{std::string(error) + " / 4"}) << body;
        EXPECT_EQ(channel.calls, Strings{}) << body;  // not even "finished"
    }
}

TEST(DiagnosticsChannelTest, CountersArriveUnderTheirNames)
{
    RecordingDiagnosticsChannel channel;
    channel.feed(exampleCounters);  // before any names: nothing but the end of the set
    channel.feed(exampleNames);
    channel.feed(exampleCounters);
    channel.feed("03 00");
    EXPECT_EQ(channel.calls, (Strings{
                                 "finished",
                                 "names 5=dec 6=frame (table 2)",
                                 "average dec 2500",
                                 "timer frame 1500 40",
                                 "finished",
                                 "finished",
                             }));
    EXPECT_EQ(channel.errors, Strings{});
}

TEST(DiagnosticsChannelTest, NamesAreKeyedByTheWholeIdAndTheLastNameWins)
{
    RecordingDiagnosticsChannel channel;
    channel.feed("02 03 05 00 00 00 01 61 05 01 00 00 01 62 05 02 00 00 01 63");  // 5, 0x105, 0x205
    channel.feed("02 02 07 00 00 00 03 66 70 73 07 00 00 00 01 78");              // 7 twice in one list
    channel.feed("02 01 05 01 00 00 01 42");                                      // 0x105 renamed
    channel.calls.clear();
    channel.feed(
        "03 05"
        " 05 00 00 00 00 04 01 00 00 00"
        " 05 01 00 00 00 04 02 00 00 00"
        " 05 02 00 00 00 04 03 00 00 00"
        " 05 03 00 00 00 04 04 00 00 00"  // 0x305 has no name
        " 07 00 00 00 00 04 05 00 00 00");
    EXPECT_EQ(channel.calls, (Strings{"average a 1", "average B 2", "average c 3", "average x 5", "finished"}));
}

TEST(DiagnosticsChannelTest, ShortValuesAndOtherTypesAreSkipped)
{
    RecordingDiagnosticsChannel channel;
    channel.feed("02 01 01 00 00 00 01 6E");
    channel.calls.clear();
    const char* const counters[] = {
        "01 00 00 00 00 03 01 00 00",                                   // average, 3 bytes: skipped
        "01 00 00 00 00 06 02 00 00 00 FF FF",                          // average, 6 bytes: first 4 used
        "01 00 00 00 01 0B 03 00 00 00 01 00 00 00 00 00 00",           // timer, 11 bytes: skipped
        "01 00 00 00 01 0C 04 00 00 00 FF FF FF FF FF FF FF FF",        // timer, 12 bytes
        "01 00 00 00 01 0E 05 00 00 00 01 00 00 00 00 00 00 00 AA BB",  // timer, 14 bytes
        "01 00 00 00 02 04 06 00 00 00",                                // type 2: skipped
        "01 00 00 00 00 00",                                            // average, empty: skipped
    };
    for (const char* counter : counters)
        channel.feed(std::string("03 01 ") + counter + " FF");  // after the list: ignored
    EXPECT_EQ(channel.calls,
              (Strings{"finished", "average n 2", "finished", "finished", "timer n 4 18446744073709551615", "finished",
                       "timer n 5 1", "finished", "finished", "finished"}));
    EXPECT_EQ(channel.errors, Strings{});
}

// A message may name a counter again and again: each named counter is
// reported once, with its last readable value, in the order of those values.
TEST(DiagnosticsChannelTest, EachCounterOfAMessageGivesItsLastReadableValue)
{
    RecordingDiagnosticsChannel channel;
    channel.feed("02 03 01 00 00 00 01 6E 02 00 00 00 01 6D 03 00 00 00 01 6E");  // 1 and 3 both "n"
    channel.calls.clear();
    channel.feed(
        "03 07"
        " 01 00 00 00 00 04 01 00 00 00"
        " 02 00 00 00 00 04 02 00 00 00"
        " 03 00 00 00 00 04 03 00 00 00"
        " 01 00 00 00 00 04 04 00 00 00"  // 1 again: its value, after 2's and 3's
        " 09 00 00 00 00 04 05 00 00 00"  // unnamed
        " 02 00 00 00 00 04 06 00 00 00"  // 2 again, last of all
        " 01 00 00 00 00 03 07 00 00");   // 1, short: the value before stands
    EXPECT_EQ(channel.calls, (Strings{"average n 3", "average n 4", "average m 6", "finished"}));
    EXPECT_EQ(channel.errors, Strings{});
}

TEST(DiagnosticsChannelTest, FailedNamesLeaveTheTableAsItWas)
{
    RecordingDiagnosticsChannel channel;
    channel.feed("02 01 05 00 00 00 01 61");
    channel.feed("02 02 05 00 00 00 01 62 06 00 00 00 09 63");  // renames 5, then fails
    channel.calls.clear();
    channel.feed("03 02 05 00 00 00 00 04 01 00 00 00 06 00 00 00 00 04 02 00 00 00");
    EXPECT_EQ(channel.calls, (Strings{"average a 1", "finished"}));
    EXPECT_EQ(channel.errors, Strings{"failed to read the counter names message / 4"});
}

// A server names far fewer counters than the table takes, and shorter: what
// lies beyond goes unnamed.
TEST(DiagnosticsChannelTest, TheTableTakesBoundedNames)
{
    RecordingDiagnosticsChannel channel;
    const auto feedNames = [&](std::list<CounterName> names) {
        std::vector<char> frame = encodeFrame(CounterNamesMessage(4, std::move(names)));
        channel.handleBytes(std::vector<char>(frame.begin() + 1, frame.end()));
    };
    const auto reported = [&](Word id) {
        channel.calls.clear();
        std::vector<char> frame = encodeFrame(CountersMessage(4, {{id, AverageCounterType, hex("07 00 00 00")}}));
        channel.handleBytes(std::vector<char>(frame.begin() + 1, frame.end()));
        return channel.calls.size() == 2 ? channel.calls.front() : std::string("unnamed");
    };

    std::list<CounterName> many;
    for (Word id = 0; id < MaxCounterNames + 100; ++id)
        many.push_back({id, "c" + show(id)});
    feedNames(many);
    EXPECT_EQ(reported(0), "average c0 7");
    EXPECT_EQ(reported(Word(MaxCounterNames - 1)), "average c1023 7");
    EXPECT_EQ(reported(Word(MaxCounterNames)), "unnamed");
    // A full table still takes new names for the counters it has.
    feedNames({{5, "five"}, {Word(MaxCounterNames + 1), "late"}});
    EXPECT_EQ(reported(5), "average five 7");
    EXPECT_EQ(reported(Word(MaxCounterNames + 1)), "unnamed");
    // A name too long is not taken, not even in place of a shorter one.
    feedNames({{6, std::string(MaxCounterNameLength + 1, 'x')}, {7, std::string(MaxCounterNameLength, 'y')}});
    EXPECT_EQ(reported(6), "average c6 7");
    EXPECT_EQ(reported(7), "average " + std::string(MaxCounterNameLength, 'y') + " 7");
    EXPECT_EQ(channel.errors, Strings{});
}

// The encoder, for peers that play the server, gives the same bytes.
TEST(DiagnosticsChannelTest, MessagesEncodeAsTheyDecode)
{
    const CountersMessage counters(4, {{5, AverageCounterType, hex("C4 09 00 00")},
                                       {6, TimerCounterType, hex("DC 05 00 00 28 00 00 00 00 00 00 00")}});
    EXPECT_EQ(toHex(encodeFrame(counters)), "04 " + std::string(exampleCounters));
    const CounterNamesMessage names(4, {{5, "dec"}, {6, "frame"}});
    EXPECT_EQ(toHex(encodeFrame(names)), "04 " + std::string(exampleNames));
}

}  // namespace
