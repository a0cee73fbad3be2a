/*
 * Feeds whole hexadecimal frames to a ClientMachine and compares the callbacks, sent frames,
 * errors and state that result. A frame is a channel number, a message id and a body; number 0
 * addresses the machine itself, and other numbers are looked up in its channel table. Two tables
 * run their frames through each of seven states, which the tests set directly, while the handshake
 * test reaches them by exchanging messages in order. The remaining tests cover the senders, the
 * lifetime of table entries when callbacks change the table, and forwarders that carry a channel's
 * output through its machine.
 */
#include "protocol/client_machine.h"
#include "protocol/key_down_message.h"
#include "protocol/security_message.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Protocol;
using TestSupport::hex;
using TestSupport::RecordedError;
using TestSupport::RecordingChannel;
using TestSupport::RecordingMachine;
using States = ClientMachine::States;
using Calls = std::vector<std::string>;

namespace {

// The table tests loop over this list, so a state left out of it would go unchecked in all of
// them.
constexpr States allStates[] = {ClientMachine::Initial,
                                ClientMachine::IdentitySent,
                                ClientMachine::ServerIdentityReceived,
                                ClientMachine::CapabilitiesNegotiated,
                                ClientMachine::Established,
                                ClientMachine::Failed,
                                ClientMachine::Disconnected};

std::string stateName(States state)
{
    // Indexed by the enumerator's numeric value, so the names must keep the order of the
    // enumerators. They appear only in the trace text of a failing case.
    static const char* const names[] = {
        "Initial", "IdentitySent", "ServerIdentityReceived", "CapabilitiesNegotiated", "Established",
        "Failed",  "Disconnected"};
    return names[state];
}

// Quantisation arrays of a SurfaceBits frame: Y, Cb, Cr.
const std::string quant =
    "01 02 03 04 05 06 07 08 09 0A  11 12 13 14 15 16 17 18 19 1A  21 22 23 24 25 26 27 28 29 2A ";
// The same thirty bytes as in quant, as the recorder prints them: three groups of ten, without
// spaces inside a group. Both strings must change together.
const std::string quantText = "0102030405060708090A, 1112131415161718191A, 2122232425262728292A";

// A well-formed server frame, the states in which it is acted on, the call
// it makes there and the state it leaves (unchanged when `to` is empty).
struct WellFormed {
    std::string frame;
    std::vector<States> acting;
    // Compared literally with the recorder's text, so spacing and quoting matter. It is not looked
    // at when the acting list is empty.
    std::string call;
    std::optional<States> to;
};

// These lists must stay above wellFormed: its entries copy them during initialisation, which runs
// in order of definition within a source file. Moved below, they would be copied before they were
// filled.
const std::vector<States> established = {ClientMachine::Established};
const std::vector<States> anyState(std::begin(allStates), std::end(allStates));
// With no acting state, a frame is expected to cause no call, no error and no change of state in
// all seven states.
const std::vector<States> never = {};

// Integers are little-endian: in "00 0A 05 00 00 00 00 04 00 03", channel 0 and id 0A are followed
// by surface 5, width 0x0400 = 1024 and height 0x0300 = 768. Points are signed, so FF FF 0A 00 at
// the end of a surface copy reads as (-1 10). A Disconnect without its last byte reports 255.
// Extra bytes after fixed fields are ignored, but Settings entries run to the end of the frame, so
// a final 00 there adds an empty entry.
const WellFormed wellFormed[] = {
    // Session messages.
    {"00 01 03 62 79 65 0B", anyState, R"(gotDisconnect("bye", 11))", ClientMachine::Disconnected},
    {"00 01 03 62 79 65", anyState, R"(gotDisconnect("bye", 255))", ClientMachine::Disconnected},
    {"00 01 03 62 79 65 0B 01 02", anyState, R"(gotDisconnect("bye", 11))", ClientMachine::Disconnected},
    {"00 02 07 03 73 72 76",
     {ClientMachine::IdentitySent},
     R"(gotServerIdentity(7, "srv"))",
     ClientMachine::ServerIdentityReceived},
    {"00 03 01 02 04 04 02 02 07",
     {ClientMachine::ServerIdentityReceived},
     "gotNegotiatedCapabilities([02, 04 02 02 07])",
     ClientMachine::CapabilitiesNegotiated},
    {"00 03",
     {ClientMachine::ServerIdentityReceived},
     "gotNegotiatedCapabilities([])",
     ClientMachine::CapabilitiesNegotiated},
    {"00 05 05 05 1E 00 00 00 00",
     {ClientMachine::CapabilitiesNegotiated, ClientMachine::Established},
     "gotSettings([05 1E 00 00 00, ])",
     ClientMachine::Established},
    {"00 07 01 78 01 03", established, R"(gotChannelOpen("x", 3))", {}},
    {"00 07 01 78 00 03", never, "", {}},  // result 0: not opened
    {"00 07 01 78 02 03 FF", never, "", {}},
    {"00 09 03", never, "", {}},  // no channel 3 is open
    // Surfaces.
    {"00 0A 05 00 00 00 00 04 00 03", established, "gotSurfaceCreate(5, 1024, 768)", {}},
    {"00 0B 05 00 00 00", established, "gotSurfaceDestroy(5)", {}},
    {"00 0C FF FF FF FF 80 02 E0 01 99", established, "gotSurfaceResize(4294967295, 640, 480)", {}},
    {"00 0D 01 00 00 00 03 00", established, "gotImageCodecSurfaceBits(3, 1, [], [])", {}},
    {"00 0D 09 00 00 00 04 02 00 00 00 00 40 00 40 00 40 00 00 00 20 00 10 00  00 00 00 00 02 89 50  40 00 00 00 00",
     established,
     "gotImageCodecSurfaceBits(4, 9, [0 0 64 64, 64 0 32 16], [(0 0) 89 50, (64 0) ])",
     {}},
    {"00 0D 02 00 00 00 07 " + quant + "01 00 00 00 00 40 00 40 00  40 00 C0 FF 02 AA BB",
     established,
     "gotRfx7SurfaceBits(2, " + quantText + ", [0 0 64 64], [(64 -64) AA BB], progressive)",
     {}},
    {"00 0D 02 00 00 00 02 " + quant + "00",
     established,
     "gotRfx7SurfaceBits(2, " + quantText + ", [], [], plain)",
     {}},
    {"00 0E 01 00 00 00 01 00 00 00 00 10 00 10 00 02 00 00 00 FF FF 0A 00",
     established,
     "gotSurfaceCopy(1, [0 0 16 16], 2, (-1 10))",
     {}},
    {"00 0E 01 00 00 00 00 01 00 00 00 00 00 00 00", established, "gotSurfaceCopy(1, [], 1, (0 0))", {}},
    {"00 0F 01 02", established, "gotSurfaceFrameBegin(513)", {}},
    {"00 10 FF FF", established, "gotSurfaceFrameEnd(65535)", {}},
    // Network detection.
    {"00 19", established, "gotNetworkDetectBegin()", {}},
    {"00 19 AA BB", established, "gotNetworkDetectBegin()", {}},
    {"00 1A 05 00 00 00 00 00 00 80", established, "gotNetworkDetectEnd(9223372036854775813)", {}},
    // Pointer.
    {"00 1C 03 04 00 05 00 02 89 50", established, "gotPointerCreate(3, 4, 5, [89 50])", {}},
    {"00 1C 03 04 00 05 00 00", established, "gotPointerCreate(3, 4, 5, [])", {}},
    {"00 1D 03", established, "gotPointerSetCachedPointer(3)", {}},
    {"00 1E", established, "gotPointerHide()", {}},
    {"00 1E 01", established, "gotPointerHide()", {}},
    {"00 1F", established, "gotPointerSetSystemPointer()", {}},
    {"00 1F FF FF", established, "gotPointerSetSystemPointer()", {}},
    {"00 20 FF FF 10 00", established, "gotPointerPositionUpdate(65535, 16)", {}},
    // Ids that carry nothing for the client are ignored, whatever follows.
    {"00 00", never, "", {}},
    {"00 04 02 61 6C 02 70 77", never, "", {}},  // a Security arriving at the client
    {"00 06", never, "", {}},
    {"00 08", never, "", {}},
    {"00 11", never, "", {}},
    {"00 12", never, "", {}},
    {"00 16", never, "", {}},
    {"00 17 01", never, "", {}},
    {"00 18", never, "", {}},
    {"00 1B", never, "", {}},
    {"00 21 01 02", never, "", {}},
    {"00 63", never, "", {}},
    {"00 FF", never, "", {}},
};

// A well-formed frame that arrives in the wrong state is dropped silently: it is neither an error
// nor a reason to leave the state. That is what separates it from a malformed frame.
TEST(ClientMachineTest, WellFormedMessagesActOnlyInTheirStates)
{
    for (const auto& c : wellFormed) {
        for (States start : allStates) {
            SCOPED_TRACE(c.frame + " in " + stateName(start));
            // One machine per pair of frame and state, so neither a state change nor a logged call
            // carries over to the next pair.
            RecordingMachine machine;
            machine.state = start;
            machine.feedHex(c.frame);
            const bool acts = std::find(c.acting.begin(), c.acting.end(), start) != c.acting.end();
            EXPECT_EQ(machine.calls(), acts ? Calls{c.call} : Calls{});
            // The target state counts only if the frame acted. An Identity fed in IdentitySent
            // leads to ServerIdentityReceived, but the same frame fed in Established must leave
            // Established as it was.
            EXPECT_EQ(machine.state.load(), acts && c.to ? *c.to : start);
            EXPECT_TRUE(machine.errors().empty());
            // The machine does not answer by itself, not even during the handshake; replies are
            // left to whoever handles the callbacks.
            EXPECT_TRUE(machine.sent().empty());
        }
    }
}

// Malformed frames are reported in every state, after the machine has
// entered Failed; nothing of them reaches a callback.
struct Malformed {
    std::string frame;
    const char* text;
};

// The codec byte follows the surface id and is judged before anything behind it: codec 09 with
// nothing after it gives "invalid codec", not a read failure. Codecs 02 and 07 then fail with the
// rfx7 text, and 03, 04 and 06 with the image codec text. The counts FF FF FF 7F announce
// 2147483647 rectangles with only a few bytes left, which must end in the ordinary read error.
const Malformed malformed[] = {
    {"", "failed to read the channel number"},
    {"00", "failed to read the message id"},
    {"05", "channel is not open"},
    {"05 01 02", "channel is not open"},
    {"00 01", "failed to read the disconnect message"},
    {"00 01 04 62 79 65", "failed to read the disconnect message"},
    {"00 02 07", "failed to read the identity message"},
    {"00 02 07 04 73 72 76", "failed to read the identity message"},
    {"00 03 01 02 05 01 02", "failed to read the capabilities message"},
    {"00 05 05 01", "failed to read the settings message"},
    {"00 05 80", "failed to read the settings message"},
    {"00 07 01 78 01", "failed to read the channel open message"},
    {"00 07 05 78", "failed to read the channel open message"},
    {"00 09", "failed to read the channel close message"},
    {"00 0A 05 00 00 00 00 04 00", "failed to read the surface create message"},
    {"00 0B 05 00 00", "failed to read the surface destroy message"},
    {"00 0C 05 00 00 00 80 02", "failed to read the surface resize message"},
    {"00 0D 01 00 00", "failed to read the surface bits message prologue"},
    {"00 0D 01 00 00 00", "failed to read the surface bits message prologue"},
    {"00 0D 01 00 00 00 00", "invalid codec"},
    {"00 0D 01 00 00 00 01 00", "invalid codec"},
    {"00 0D 01 00 00 00 08 00", "invalid codec"},
    {"00 0D 01 00 00 00 09", "invalid codec"},
    {"00 0D 01 00 00 00 FF", "invalid codec"},
    // 29 quantisation bytes.
    {"00 0D 01 00 00 00 02 " + quant.substr(0, 29 * 3), "failed to read the rfx7 surface bits message"},
    {"00 0D 01 00 00 00 07 " + quant, "failed to read the rfx7 surface bits message"},  // no rectangle count
    {"00 0D 01 00 00 00 07 " + quant + "01 00 00 00 00 40 00 40", "failed to read the rfx7 surface bits message"},
    // The last tile announces more bytes than are left: no tile is passed on.
    {"00 0D 01 00 00 00 02 " + quant + "00  00 00 00 00 01 AA  40 00 00 00 05 AA",
     "failed to read the rfx7 surface bits message"},
    {"00 0D 01 00 00 00 02 " + quant + "00  00 00 00", "failed to read the rfx7 surface bits message"},
    {"00 0D 01 00 00 00 03", "failed to read the image codec surface bits message"},
    {"00 0D 01 00 00 00 04 00  00 00 00 00 01 AA  40 00 00 00 03 89",
     "failed to read the image codec surface bits message"},
    {"00 0D 01 00 00 00 06 FF FF FF 7F 00 00 00 00 00 00 00 00", "failed to read the image codec surface bits message"},
    {"00 0E 01 00 00 00", "failed to read the surface copy message"},
    {"00 0E 01 00 00 00 00 02 00 00 00 FF", "failed to read the surface copy message"},  // one byte of the Point
    {"00 0E 01 00 00 00 FF FF FF 7F 00 00 00 00 10 00 10 00", "failed to read the surface copy message"},
    {"00 0F 01", "failed to read the surface frame begin message"},
    {"00 10", "failed to read the surface frame end message"},
    {"00 1A 05 00 00 00 00 00 00", "failed to read the network detect end message"},
    {"00 1C", "failed to read the pointer create message"},
    {"00 1C 03 04 00 05 00", "failed to read the pointer create message"},
    {"00 1C 03 04 00 05 00 02 89", "failed to read the pointer create message"},
    {"00 1D", "failed to read the pointer set cached pointer message"},
    {"00 20 FF FF 10", "failed to read the pointer position update message"},
};

// Parsing comes before the state check: a truncated Identity fails even in Established, where a
// complete one would be ignored.
TEST(ClientMachineTest, MalformedFramesFailInEveryState)
{
    for (const auto& c : malformed) {
        for (States start : allStates) {
            SCOPED_TRACE(c.frame + " in " + stateName(start));
            RecordingMachine machine;
            machine.state = start;
            machine.feedHex(c.frame);
            // The third member is the state recorded while the error was being reported. It shows
            // that Failed was entered before the report, which the check of the final state below
            // could not show. The list also demands exactly one error per frame.
            EXPECT_EQ(machine.errors(), (std::vector<RecordedError>{{c.text, 4, ClientMachine::Failed}}));
            EXPECT_EQ(machine.state.load(), ClientMachine::Failed);
            EXPECT_EQ(machine.calls(), Calls{});
            EXPECT_TRUE(machine.sent().empty());
        }
    }
}

// Every reader type the transport and the channels use decodes the same.
TEST(ClientMachineTest, ReaderTypesBehaveAlike)
{
    // Surface 9, codec 4, one counted rectangle (0 0 64 64), then a tile at (0 0) with two bytes.
    // The frame mixes fixed fields, a counted list and a list that runs to the end, so each reader
    // type has to handle all three.
    const auto frame = hex("00 0D 09 00 00 00 04 01 00 00 00 00 40 00 40 00  00 00 00 00 02 89 50");
    const Calls expected = {"gotImageCodecSurfaceBits(4, 9, [0 0 64 64], [(0 0) 89 50])"};

    // The named parameter is an lvalue inside the lambda, so handleInput receives an lvalue even
    // when the caller passes a temporary. The machine must be in Established, or the frame would
    // be dropped and the result would be empty.
    auto run = [](auto&& reader) {
        RecordingMachine machine;
        machine.state = ClientMachine::Established;
        machine.handleInput(reader);
        return machine.calls();
    };
    // A non-const copy supplies char pointers and mutable iterators, next to the const pointers
    // and const iterators taken from frame.
    std::vector<char> writable = frame;
    EXPECT_EQ(run(makeReader(frame.data(), frame.data() + frame.size())), expected);
    EXPECT_EQ(run(makeReader(writable.data(), writable.data() + writable.size())), expected);
    EXPECT_EQ(run(makeReader(writable.begin(), writable.end())), expected);
    auto lvalue = makeReader(frame.cbegin(), frame.cend());
    EXPECT_EQ(run(lvalue), expected);
}

// The order of steps matters here, since each server message acts only in the state that the
// previous step left. Settings fed before the capabilities, for example, would be ignored.
TEST(ClientMachineTest, HandshakeRunsToEstablished)
{
    RecordingMachine machine;
    EXPECT_EQ(machine.state.load(), ClientMachine::Initial);
    EXPECT_EQ(machine.clientVersion, 1);
    EXPECT_EQ(machine.clientName, "Varno");

    // The owner sends Identity when the socket connects.
    machine.sendMessage(IdentityMessage(0, machine.clientVersion, machine.clientName));
    // Sending does not move the state, so the caller has to set it. Left in Initial, the machine
    // would ignore the server's Identity that follows.
    machine.state = ClientMachine::IdentitySent;

    machine.feedHex("00 02 01 06 73 65 72 76 65 72");  // version 1, "server"
    EXPECT_EQ(machine.state.load(), ClientMachine::ServerIdentityReceived);
    EXPECT_EQ(machine.serverVersion, 1);
    EXPECT_EQ(machine.serverName, "server");
    // Must come after the server's Identity, because sendCapabilities sends only in
    // ServerIdentityReceived. Three capabilities are offered here so that the server can pick
    // fewer.
    machine.sendCapabilities({hex("02"), hex("04 02 02 07"), hex("01")});

    // Two entries of length 1, 02 and 01. The machine keeps the server's list as it arrives, so
    // the offered 04 02 02 07 is gone from negotiatedCapabilities.
    machine.feedHex("00 03 01 02 01 01");
    EXPECT_EQ(machine.state.load(), ClientMachine::CapabilitiesNegotiated);
    EXPECT_EQ(machine.negotiatedCapabilities, (PackedList<Blob>{hex("02"), hex("01")}));
    // Goes through the general sendMessage, which has no state check, so choosing the right moment
    // is up to the caller. The state does not change.
    machine.sendMessage(SecurityMessage(0, "al", TestSupport::bytes("pw")));

    machine.feedHex("00 05 05 05 1E 00 00 00");
    EXPECT_EQ(machine.state.load(), ClientMachine::Established);
    // Settings may come again in Established. This one has no entries and still reaches the
    // callback, with an empty list.
    machine.feedHex("00 05");

    EXPECT_EQ(machine.calls(), (Calls{R"(gotServerIdentity(1, "server"))", "gotNegotiatedCapabilities([02, 01])",
                                      "gotSettings([05 1E 00 00 00])", "gotSettings([])"}));
    // The first frame reads as channel 0, id 02, version 1, length 5 and the five letters of
    // "Varno". The three frames follow the order of the calls above.
    EXPECT_EQ(machine.sent(),
              (Calls{"00 02 01 05 56 61 72 6E 6F", "00 03 01 02 04 04 02 02 07 01 01", "00 04 02 61 6C 02 70 77"}));
    EXPECT_TRUE(machine.errors().empty());
}

// Each sender with its frame and the states in which it sends.
TEST(ClientMachineTest, SendersKeepToTheirStates)
{
    struct Case {
        const char* name;
        // Takes the base class, so each case calls the sender as an owner holding a ClientMachine
        // would.
        std::function<void(ClientMachine&)> send;
        std::string frame;
        std::vector<States> sending;
    };
    // The length 18 in the Disconnect frame is hexadecimal for the 24 characters of its text, and
    // the closing FF is the code sent when the caller gives none. The key code 0x1C takes two
    // bytes, 1C 00. Both sendMessage cases and sendDisconnect list all states, since they are not
    // tied to one.
    const Case cases[] = {
        {"sendCapabilities",
         [](ClientMachine& m) {
             // The second capability is empty and is still written, as the length 00 at the end of
             // the frame.
             m.sendCapabilities({hex("02"), {}});
         },
         "00 03 01 02 00",
         {ClientMachine::ServerIdentityReceived}},
        {"sendSettings", [](ClientMachine& m) { m.sendSettings({hex("05 1E 00 00 00")}); }, "00 05 05 05 1E 00 00 00",
         established},
        {"sendChannelOpenRequest", [](ClientMachine& m) { m.sendChannelOpenRequest("clipboard"); },
         "00 06 09 63 6C 69 70 62 6F 61 72 64", established},
        {"sendChannelOpenRequest(std::string)",
         [](ClientMachine& m) {
             const std::string name = "x";
             m.sendChannelOpenRequest(name);
         },
         "00 06 01 78", established},
        {"sendDisconnect", [](ClientMachine& m) { m.sendDisconnect("client closed connection"); },
         TestSupport::toHex(
             TestSupport::concat({hex("00 01 18"), TestSupport::bytes("client closed connection"), hex("FF")})),
         anyState},
        {"sendMessage", [](ClientMachine& m) { m.sendMessage(KeyDownMessage(0, 0x1C)); }, "00 12 1C 00", anyState},
        {"sendMessage on another channel", [](ClientMachine& m) { m.sendMessage(ChannelCloseRequestMessage(4, 3)); },
         "04 08 03", anyState},
    };
    for (const auto& c : cases) {
        for (States start : allStates) {
            SCOPED_TRACE(std::string(c.name) + " in " + stateName(start));
            RecordingMachine machine;
            machine.state = start;
            c.send(machine);
            const bool sends = std::find(c.sending.begin(), c.sending.end(), start) != c.sending.end();
            // In a state outside its list a sender does nothing at all: no frame goes out and, as
            // checked below, no error is reported. Callers get no sign that the request was
            // dropped.
            EXPECT_EQ(machine.sent(), sends ? Calls{c.frame} : Calls{});
            // Holds for sendDisconnect too: the machine stays in its state after asking to
            // disconnect, and only a received Disconnect or the owner changes it to Disconnected.
            EXPECT_EQ(machine.state.load(), start);
            EXPECT_TRUE(machine.errors().empty());
        }
    }
}

// A machine in Established whose owner accepts every channel as a recording
// channel that logs among the machine's calls.
class ChannelMachine : public RecordingMachine {
public:
    ChannelMachine()
    {
        state = Established;
        // The lambda captures this, so it is tied to this one object. Passing the machine on to
        // the channel is what puts the channel's lines into the same log, where their order
        // relative to the machine's callbacks can be checked.
        channelFactory = [this](const std::string& name, Byte number) {
            auto channel = std::make_shared<RecordingChannel>(name, number, this);
            // Kept as a weak pointer, so the list does not prolong a channel's life and expired()
            // tells whether the machine has let go of it.
            opened.push_back(channel);
            return channel;
        };
    }
    // Every channel the factory made, whether or not the machine still holds it.
    std::vector<std::weak_ptr<RecordingChannel>> opened;
};

// Builds a channel open frame for channel 0: openFrame("a", 3) gives 00 07 01 61 01 03, with the
// result before the number. Result 1 opens the channel. The name's length is written as one byte,
// so this suits short names only.
std::string openFrame(const std::string& name, Byte number, Byte result = 1)
{
    return TestSupport::toHex(TestSupport::concat({hex("00 07"),
                                                   {static_cast<char>(name.size())},
                                                   TestSupport::bytes(name),
                                                   {static_cast<char>(result)},
                                                   {static_cast<char>(number)}}));
}

TEST(ClientMachineTest, ChannelOpensRoutesAndClosesInOrder)
{
    ChannelMachine machine;
    machine.feedHex(openFrame("clipboard", 3));
    ASSERT_EQ(machine.channels.count(3), 1u);
    EXPECT_EQ(machine.channels.at(3)->name, "clipboard");

    // The first byte selects the entry and is removed, so the channel receives 01 02.
    machine.feedHex("03 01 02");
    machine.feedHex("03");  // only the number: the channel gets an empty frame
    machine.feedHex("00 09 03");
    EXPECT_TRUE(machine.channels.empty());
    EXPECT_TRUE(machine.opened.at(0).expired());  // the machine held the only reference

    machine.feedHex("00 09 03");  // a second close does nothing
    // The log fixes the order of a close: the machine's callback comes first, then the channel's
    // own closed().
    EXPECT_EQ(machine.calls(), (Calls{R"(gotChannelOpen("clipboard", 3))", "channel 3: 01 02",
                                      "channel 3: ", R"(gotChannelClose("clipboard", 3))", "channel 3: closed"}));
    EXPECT_TRUE(machine.errors().empty());

    // Closing an unknown number is tolerated, but data for one is not: the same number 3 now leads
    // to an error and to Failed.
    machine.feedHex("03 01 02");
    EXPECT_EQ(machine.errors(), (std::vector<RecordedError>{{"channel is not open", 4, ClientMachine::Failed}}));
}

TEST(ClientMachineTest, ChannelOpenReplacesOrRemovesTheEntry)
{
    ChannelMachine machine;
    machine.feedHex(openFrame("a", 3));
    machine.feedHex(openFrame("b", 3, 0));  // not opened: the entry stays
    EXPECT_EQ(machine.channels.at(3)->name, "a");

    machine.feedHex(openFrame("b", 3));  // replaces "a", which gets no `closed`
    EXPECT_EQ(machine.channels.at(3)->name, "b");
    EXPECT_TRUE(machine.opened.at(0).expired());

    // The owner refuses a channel it did not request: the entry under that
    // number is removed, not kept empty.
    machine.channelFactory = nullptr;
    // gotChannelOpen is still called although no channel results. The entry for "b" goes as well,
    // so an open without a factory is not a harmless repeat.
    machine.feedHex(openFrame("unrequested", 3));
    EXPECT_EQ(machine.channels.count(3), 0u);
    EXPECT_TRUE(machine.opened.at(1).expired());
    machine.feedHex("03 01");

    // Two frames named "b" were fed but only one is logged, because the one with result 0 does not
    // reach the callback.
    EXPECT_EQ(machine.calls(),
              (Calls{R"(gotChannelOpen("a", 3))", R"(gotChannelOpen("b", 3))", R"(gotChannelOpen("unrequested", 3))"}));
    EXPECT_EQ(machine.errors(), (std::vector<RecordedError>{{"channel is not open", 4, ClientMachine::Failed}}));
}

TEST(ClientMachineTest, ChannelUnderNumberZeroGetsNoFrames)
{
    ChannelMachine machine;
    // The entry is stored like any other, yet a leading 00 is taken as a message for the machine
    // before the table is consulted. The frame below therefore destroys surface 5 instead of
    // reaching the channel.
    machine.feedHex(openFrame("zero", 0));
    EXPECT_EQ(machine.channels.count(0), 1u);
    machine.feedHex("00 0B 05 00 00 00");
    EXPECT_EQ(machine.calls(), (Calls{R"(gotChannelOpen("zero", 0))", "gotSurfaceDestroy(5)"}));
}

TEST(ClientMachineTest, FailedAndDisconnectedAreNotFinal)
{
    ChannelMachine machine;
    machine.feedHex(openFrame("clipboard", 3));
    machine.feedHex("00 0D 01 00 00 00 09");  // invalid codec
    EXPECT_EQ(machine.state.load(), ClientMachine::Failed);

    machine.feedHex("03 AA");     // still routed
    machine.feedHex("00 09 03");  // closing needs Established: nothing happens
    // Length 0 gives an empty text, and the absent code byte is reported as 255.
    machine.feedHex("00 01 00");  // a later Disconnect still arrives
    EXPECT_EQ(machine.state.load(), ClientMachine::Disconnected);
    machine.feedHex("03 BB");
    machine.feedHex("00 0A 05");  // and a later error still fails
    EXPECT_EQ(machine.state.load(), ClientMachine::Failed);

    // There is no gotChannelClose line, which shows that the close sent in Failed was ignored. The
    // entry stayed in the table, and so BB was still delivered after the Disconnect.
    EXPECT_EQ(machine.calls(), (Calls{R"(gotChannelOpen("clipboard", 3))", "channel 3: AA", R"(gotDisconnect("", 255))",
                                      "channel 3: BB"}));
    EXPECT_EQ(machine.errors(),
              (std::vector<RecordedError>{{"invalid codec", 4, ClientMachine::Failed},
                                          {"failed to read the surface create message", 4, ClientMachine::Failed}}));
}

TEST(ClientMachineTest, RequestCloseChannelSendsTheLowestNumberOfThatName)
{
    ChannelMachine machine;
    // Number 5 is opened before number 3, so the result tells the lowest number apart from the
    // first one opened.
    machine.feedHex(openFrame("clipboard", 5));
    machine.feedHex(openFrame("clipboard", 3));
    machine.feedHex(openFrame("diagnostics", 4));

    machine.requestCloseChannel("clipboard");
    // Names are compared with case, so this finds nothing, as does the unknown name after it.
    // Neither sends a frame or fails.
    machine.requestCloseChannel("Clipboard");
    machine.requestCloseChannel("magellan");
    EXPECT_EQ(machine.sent(), Calls{"00 08 03"});
    EXPECT_EQ(machine.channels.size(), 3u);  // until the server closes it

    // "diagnostics" is open on number 4, so the state is the only thing that can hold the request
    // back here.
    for (States other : allStates) {
        if (other == ClientMachine::Established)
            continue;
        machine.state = other;
        machine.requestCloseChannel("diagnostics");
    }
    EXPECT_EQ(machine.sent(), Calls{"00 08 03"});
}

TEST(ClientMachineTest, DestructionReleasesChannelsWithoutClosing)
{
    std::shared_ptr<RecordingChannel> kept;
    std::weak_ptr<RecordingChannel> dropped;
    {
        RecordingMachine machine;
        machine.state = ClientMachine::Established;
        // The first channel made is kept by the test and the second only watched. One lets its log
        // be read after the machine is gone, the other shows that the machine gave up its
        // reference. Both variables are declared outside the block because they must outlive the
        // machine.
        machine.channelFactory = [&](const std::string& name, Byte number) {
            // No machine is passed, so the channel logs to itself. A log kept in the machine could
            // not be read after the block ends.
            auto channel = std::make_shared<RecordingChannel>(name, number);
            if (kept)
                dropped = channel;
            else
                kept = channel;
            return channel;
        };
        machine.feedHex(openFrame("a", 1));
        machine.feedHex(openFrame("b", 2));
        // Proves that the machine was holding the channel until now. Otherwise the check after the
        // block would pass for a channel that had never been stored.
        EXPECT_FALSE(dropped.expired());
    }
    EXPECT_TRUE(dropped.expired());
    EXPECT_TRUE(kept->received().empty());  // no `closed`
}

// The owner's callbacks and a channel's own decoding may change the table
// while the machine is still using the entry they came from.
class ReentrantMachine : public ChannelMachine {
public:
    void gotChannelClose(std::string name, Byte number) override
    {
        // Logs first and runs the hook afterwards, so the close appears in the log before anything
        // the hook causes.
        ChannelMachine::gotChannelClose(name, number);
        // Calling an empty std::function throws, and the hook is unset until a test assigns it.
        if (onChannelClose)
            onChannelClose();
    }
    std::function<void()> onChannelClose;
};

class SelfRemovingChannel : public Channel {
public:
    SelfRemovingChannel(ClientMachine& machine, Byte number) : Channel("self", number), machine(machine) {}
    void handleBytes(std::vector<char> bytes) override
    {
        machine.channels.erase(number);  // drops the table's reference while this runs
        // Writes to a member after the table's reference is gone. This is valid only while the
        // caller of handleBytes holds a reference of its own, which is the rule this class exists
        // to test.
        received = bytes;
    }
    ClientMachine& machine;
    std::vector<char> received;
};

TEST(ClientMachineTest, TableMayChangeUnderAChannelCallback)
{
    ReentrantMachine machine;
    std::weak_ptr<SelfRemovingChannel> self;
    machine.channelFactory = [&](const std::string&, Byte number) {
        auto channel = std::make_shared<SelfRemovingChannel>(machine, number);
        self = channel;
        return channel;
    };
    machine.feedHex(openFrame("self", 2));
    machine.feedHex("02 01 02 03");
    // The reference that kept the channel alive during the call must end with the call. If it were
    // stored anywhere longer, the pointer would not have expired.
    EXPECT_TRUE(self.expired());
    EXPECT_TRUE(machine.channels.empty());

    // The owner closes the entry itself, or puts another channel in its place:
    // the closing channel still gets `closed`, the newcomer stays.
    machine.channelFactory = nullptr;
    auto first = std::make_shared<RecordingChannel>("first", 4, &machine);
    auto second = std::make_shared<RecordingChannel>("second", 4, &machine);
    // Placed in the table directly, without an open frame, which is why the log has no
    // gotChannelOpen for "first" or "second".
    machine.channels[4] = first;
    machine.onChannelClose = [&] { machine.channels.erase(4); };
    // Leaves the table with the only reference, so when the hook erases the entry, nothing but the
    // machine's own copy keeps the channel alive for closed(). Without this reset the test would
    // prove nothing.
    first.reset();
    machine.feedHex("00 09 04");
    EXPECT_TRUE(machine.channels.empty());

    machine.channels[4] = second;
    // The hook replaces the entry while it is being closed. Removing number 4 blindly after the
    // callback would throw out "third", so the removal has to respect what the entry holds by
    // then.
    machine.onChannelClose = [&] { machine.channels[4] = std::make_shared<RecordingChannel>("third", 4, &machine); };
    second.reset();
    machine.feedHex("00 09 04");
    ASSERT_EQ(machine.channels.count(4), 1u);
    EXPECT_EQ(machine.channels.at(4)->name, "third");

    // Exactly one "channel 4: closed" follows each close. A further one would mean that the
    // newcomer had been told as well.
    EXPECT_EQ(machine.calls(), (Calls{R"(gotChannelOpen("self", 2))", R"(gotChannelClose("first", 4))",
                                      "channel 4: closed", R"(gotChannelClose("second", 4))", "channel 4: closed"}));
}

// ---------------------------------------------------------------------------
// Forwarders.

using ForwardedChannel = ClientMachine::ChannelForwarder<RecordingChannel>;

TEST(ChannelForwarderTest, SendsAndReportsThroughTheMachine)
{
    RecordingMachine machine;
    machine.state = ClientMachine::Established;
    // The first argument is the machine to forward to; the rest go to RecordingChannel's
    // constructor, whose last argument names the machine that logs received bytes. Calls go
    // through a Channel pointer, so they reach the forwarder by virtual dispatch.
    std::shared_ptr<Channel> channel(new ForwardedChannel(machine, "clipboard", 3, &machine));
    EXPECT_EQ(channel->name, "clipboard");
    EXPECT_EQ(channel->number, 3);

    channel->sendMessage(ChannelCloseRequestMessage(3, 9));
    // The number 4 does not match the channel's 3, so the message is turned into an error and no
    // frame is sent.
    channel->sendMessage(ChannelCloseRequestMessage(4, 9));  // built for another channel
    channel->handleError("failed to read the capabilities message", 4);

    EXPECT_EQ(machine.sent(), Calls{"03 08 09"});
    // The machine's state is the owner's to change: it stays Established.
    EXPECT_EQ(machine.errors(),
              (std::vector<RecordedError>{
                  {"Message channel number does not match assigned channel number", 4, ClientMachine::Established},
                  {"failed to read the capabilities message", 4, ClientMachine::Established}}));
    EXPECT_EQ(machine.state.load(), ClientMachine::Established);
}

TEST(ChannelForwarderTest, ChannelOutlivingItsMachineSendsNowhere)
{
    // Declared outside the block so that the channel survives the machine, even though the
    // machine's table holds a reference as well.
    std::shared_ptr<Channel> channel;
    std::vector<std::string> sentBefore;
    {
        RecordingMachine machine;
        channel.reset(new ForwardedChannel(machine, "clipboard", 3));
        machine.state = ClientMachine::Established;
        machine.channels[3] = channel;
        // Sends once while the machine lives, which shows that the link worked and that the later
        // silence comes from the machine being gone.
        channel->sendMessage(ChannelCloseRequestMessage(3, 1));
        // Copied out because the machine's log ends with the block.
        sentBefore = machine.sent();
    }
    EXPECT_EQ(sentBefore, Calls{"03 08 01"});
    // Dropped without touching the gone machine (the sanitizer build would see it).
    channel->sendMessage(ChannelCloseRequestMessage(3, 2));
    // The wrong number takes the error path instead of the sending path, so both ways to the gone
    // machine are tried, followed by a direct error report.
    channel->sendMessage(ChannelCloseRequestMessage(4, 2));
    channel->handleError("late", 4);
}

TEST(ChannelForwarderTest, MachineRoutesToAForwarder)
{
    RecordingMachine machine;
    machine.state = ClientMachine::Established;
    // Wires the two directions together: the machine stores the forwarder and routes incoming
    // bytes to it, and the forwarder sends through the same machine.
    machine.channelFactory = [&machine](const std::string& name, Byte number) {
        return std::make_shared<ForwardedChannel>(machine, name, number, &machine);
    };
    machine.feedHex(openFrame("diagnostics", 7));
    machine.feedHex("07 02 01");
    // Sent from the table's own entry, as an owner would do it. The frame leaves with 07 in front,
    // while the bytes received above were logged without it.
    machine.channels.at(7)->sendMessage(ChannelCloseRequestMessage(7, 1));
    EXPECT_EQ(machine.calls(), (Calls{R"(gotChannelOpen("diagnostics", 7))", "channel 7: 02 01"}));
    EXPECT_EQ(machine.sent(), Calls{"07 08 01"});
}

}  // namespace
