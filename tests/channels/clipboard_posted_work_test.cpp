// The clipboard channel object alone, fed the server's frames on this
// thread: what the work of each message holds while it waits for this
// thread, counted in the connection's backlog, and the names of a formats
// list that it keeps.

#include "channels/VnClipboardChannel.h"
#include "connection/VnPostedBacklog.h"
#include "connection/VnServerConnection.h"
#include "tests/channels/HeldWhileWaiting.h"
#include "tests/peer/ClipboardFrames.h"
#include "tests/session/SessionTestSupport.h"
#include "tests/support/recording_channel.h"
#include "tests/support/resident_memory.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using RecordingClipboard = TestSupport::RecordingChannel<VnClipboardChannel>;

constexpr Protocol::Byte Number = 3;

std::list<Protocol::String> names(std::size_t count, const Protocol::String& name)
{
    return std::list<Protocol::String>(count, name);
}

std::list<Protocol::String> with(std::list<Protocol::String> list, const Protocol::String& last)
{
    list.push_back(last);
    return list;
}

class ClipboardChannelAlone : public SessionTest::PreferencesTest {
protected:
    void SetUp() override
    {
        PreferencesTest::SetUp();
        master = SessionTest::startController();
        channel = std::make_unique<RecordingClipboard>("clipboard", Number, master.get());
        // Both directions granted; the answer is given at once.
        receive(Peer::encodeClipboardCapabilities(Number, {{1}, {2}}));
        ASSERT_EQ(channel->sent.size(), 2u);
        channel->sent.clear();
    }

    void TearDown() override
    {
        channel.reset();
        master.reset();
        PreferencesTest::TearDown();
    }

    // From the server; the work it posts waits for this thread's event loop.
    void receive(const Peer::Frame& frame) { channel->handleBytes(std::vector<char>(frame.begin() + 1, frame.end())); }

    void doPostedWork() { QCoreApplication::sendPostedEvents(); }

    std::size_t waiting() const { return master->serverConnection()->postedBacklog()->bytes(); }

    // How many requests for the server's text the channel sent.
    std::size_t requests() const
    {
        const std::string request = TestSupport::toHex({char(Number), 4, 0});
        return std::size_t(std::count_if(channel->sent.begin(), channel->sent.end(),
                                         [&](const std::string& frame) { return frame.rfind(request, 0) == 0; }));
    }

    SessionTest::Controller master;
    std::unique_ptr<RecordingClipboard> channel;
};

// What each message's work holds is counted while it waits, from the
// bytes it keeps, and no more once it is done.
TEST_F(ClipboardChannelAlone, TheWorkOfEachMessageCountsWhatItHoldsUntilItIsDone)
{
    constexpr std::size_t Megabyte = 1 << 20;
    const Protocol::String longName(Megabyte, 'f');
    const Protocol::Blob data(Megabyte, 'd');
    // A kept name's share: the name, its string and its list node, about.
    constexpr std::size_t NameCost = 128;
    ChannelTest::expectHeldWhileWaiting(
        *channel, *master->serverConnection()->postedBacklog(),
        {
            {"a data request with a long format name", Peer::encodeClipboardDataRequest(Number, 0, longName), Megabyte,
             Megabyte + 4096},
            {"a data response", Peer::encodeClipboardDataResponse(Number, 1, 0, "text/plain", data), Megabyte,
             Megabyte + 4096},
            // The server's settings ask nothing of the client: none is kept.
            {"settings", Peer::encodeClipboardSettings(Number, {data}), 0, 0},
            {"a clipboard's formats", Peer::encodeClipboardFormats(Number, 0, {"text/html", "text/plain"}),
             VnPostedBacklog::ItemBytes + 2 * 10, VnPostedBacklog::ItemBytes + 2 * NameCost},
            // Past what a clipboard offers: a list of many names, and names
            // longer than a format's.
            {"100,000 names", Peer::encodeClipboardFormats(Number, 0, names(100000, Protocol::String(40, 'n'))),
             VnClipboardChannel::MostFormats * 40,
             VnPostedBacklog::ItemBytes + VnClipboardChannel::MostFormats * (40 + NameCost)},
            {"long names", Peer::encodeClipboardFormats(Number, 0, names(8, longName)), 0, VnPostedBacklog::ItemBytes},
        });
    EXPECT_TRUE(channel->errors.empty());
}

// Requests that wait for the answer before theirs to go stay counted, each
// with what it holds, until their own answer is made: a server that asks
// faster than it takes the answers is read no further once the backlog is
// full. Here the first answer waits for ever: the channel, never started,
// hears of nothing written.
TEST_F(ClipboardChannelAlone, RequestsWaitingForTheirTurnStayCounted)
{
    const auto answers = [&] {
        const std::string response = TestSupport::toHex({char(Number), 5});
        return std::size_t(std::count_if(channel->sent.begin(), channel->sent.end(),
                                         [&](const std::string& frame) { return frame.rfind(response, 0) == 0; }));
    };
    receive(Peer::encodeClipboardDataRequest(Number, 0, "text/plain"));
    doPostedWork();
    ASSERT_EQ(answers(), 1u);
    EXPECT_EQ(waiting(), 0u);

    const Protocol::String format(1000, 'f');
    const Peer::Frame request = Peer::encodeClipboardDataRequest(Number, 1, format);
    const std::size_t each = VnPostedBacklog::ItemBytes + format.size();
    const std::size_t requests = VnPostedBacklog::Bound / each + 1;
    for (std::size_t i = 0; i < requests; ++i)
        receive(request);
    doPostedWork();
    EXPECT_EQ(answers(), 1u);
    EXPECT_GE(waiting(), requests * each);
    EXPECT_TRUE(master->serverConnection()->postedBacklog()->full());
    channel.reset();
    EXPECT_EQ(waiting(), 0u);
}

// The model: the client asks for the server's text when a list it looks at
// names "text/plain"; it looks at the first MostFormats names of at most
// LongestFormatName bytes. For every list a clipboard offers that is the
// whole list.
TEST_F(ClipboardChannelAlone, TheNamesLookedAtAreAllThoseOfAClipboardsList)
{
    const std::size_t most = VnClipboardChannel::MostFormats;
    const Protocol::String longest(VnClipboardChannel::LongestFormatName, 'n');
    const Protocol::String tooLong(VnClipboardChannel::LongestFormatName + 1, 'n');
    const struct {
        const char* what;
        std::list<Protocol::String> formats;
        bool asks;
    } cases[] = {
        {"plain text", {"text/plain"}, true},
        {"no plain text", {"text/html", "TEXT/PLAIN", "text/plain;charset=utf-8"}, false},
        {"a desktop's offer",
         {"text/html", "text/_moz_htmlcontext", "UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING",
          "text/plain;charset=utf-8", "text/plain"},
         true},
        {"plain text the last of as many names as are looked at", with(names(most - 1, "x-type/junk"), "text/plain"),
         true},
        {"plain text after names of the longest length", with(names(most - 1, longest), "text/plain"), true},
        {"plain text past as many names as are looked at", with(names(most, "x-type/junk"), "text/plain"), false},
        {"plain text after names too long to be a format's", with(names(2 * most, tooLong), "text/plain"), true},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = requests();
        receive(Peer::encodeClipboardFormats(Number, 0, c.formats));
        doPostedWork();
        EXPECT_EQ(requests() - before, c.asks ? 1u : 0u);
    }
}

// A hundred lists of 5,000 names each, all waiting at once: each holds
// what a clipboard's list would, and each still gets its request.
TEST_F(ClipboardChannelAlone, AFloodOfHugeFormatsListsHoldsNoMoreThanClipboardsListsWould)
{
    constexpr int Lists = 100;
    auto formats = names(5000, "application/x-not-a-clipboard-format-" + Protocol::String(160, 'n'));
    formats.push_front("text/plain");
    const Peer::Frame frame = Peer::encodeClipboardFormats(Number, 0, formats);
    formats.clear();
    const TestSupport::PeakResidentGrowth growth;
    for (int list = 0; list < Lists; ++list)
        receive(frame);
    // Kept whole, the lists would hold over 128 MB.
    EXPECT_LE(waiting(), Lists * (VnPostedBacklog::ItemBytes + VnClipboardChannel::MostFormats * (200 + 128)));
    if (growth.measures()) {
        EXPECT_LT(growth.kb(), 64 * 1024) << "peak resident memory grew by " << growth.kb() / 1024 << " MB";
    }
    doPostedWork();
    EXPECT_EQ(requests(), std::size_t(Lists));
    EXPECT_EQ(waiting(), 0u);
}

// A list of names past those looked at is still read to its end: a name
// there that cannot be read fails the message, and nothing of it is
// looked at.
TEST_F(ClipboardChannelAlone, ANameThatCannotBeReadPastThoseLookedAtFailsTheMessage)
{
    const std::size_t most = VnClipboardChannel::MostFormats;
    Peer::Frame frame{char(Number), 3, 0};
    auto writer = Protocol::makeWriter(frame);
    Protocol::writeLength(writer, std::uint32_t(most + 1));
    for (std::size_t i = 0; i < most; ++i)
        Protocol::writeString(writer, FORMAT_TEXT_PLAIN);
    // The last name claims 127 bytes and has one.
    Protocol::writeLength(writer, 127);
    frame.push_back('x');
    receive(frame);
    doPostedWork();
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(channel->errors, (std::vector<std::string>{"failed to read the formats message / 4"}));
    EXPECT_EQ(waiting(), 0u);
}

// 16 MB of empty names, the faulty reader's 976 MB, cost about their bytes:
// the channel's copy of the frame and the list.
TEST_F(ClipboardChannelAlone, AListOfManyEmptyNamesCostsAboutItsBytes)
{
    constexpr std::uint32_t Names = 16u << 20;
    Peer::Frame frame{char(Number), 3, 0};
    auto writer = Protocol::makeWriter(frame);
    Protocol::writeLength(writer, Names);
    frame.resize(frame.size() + Names, 0);
    const TestSupport::PeakResidentGrowth growth;
    receive(frame);
    doPostedWork();
    EXPECT_TRUE(channel->errors.empty());
    if (growth.measures()) {
        EXPECT_LT(growth.kb(), 3 * (Names / 1024)) << "peak resident memory grew by " << growth.kb() / 1024 << " MB";
    }
}

}  // namespace
