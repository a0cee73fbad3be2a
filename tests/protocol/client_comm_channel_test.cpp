/*
 * Exercises a clientcomm channel in both directions against literal byte strings. A recording
 * subclass turns each decoded message into one line of text, while its base collects sent frames
 * and reported errors, so the tests compare whole lists and notice extra calls as well as missing
 * ones. Received bodies begin at the message id, whereas sent frames begin with channel number 05.
 * One set of settings bytes serves both directions: without its first byte as input, and whole as
 * expected output.
 */
#include "protocol/client_comm_channel.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_channel.h"

#include <gtest/gtest.h>

using namespace Protocol;
using namespace Protocol::ClientComm;
using TestSupport::bytes;
using TestSupport::concat;
using TestSupport::hex;
using TestSupport::show;
using TestSupport::showList;
using TestSupport::toHex;

namespace {

using Strings = std::vector<std::string>;

class RecordingClientCommChannel : public TestSupport::RecordingChannel<ClientCommClientChannel> {
public:
    // Number 5 leads the frames expected from the senders and the clientSettings bytes, so a
    // change here must be made there too.
    RecordingClientCommChannel() : RecordingChannel("clientcomm", 5) {}

    void gotCapabilities(const PackedList<Blob>& capabilities) override
    {
        calls.push_back("capabilities " + TestSupport::showBlobs(capabilities));
    }
    void gotSettings(const PackedList<String>& settings) override
    {
        calls.push_back("settings " + TestSupport::showStrings(settings));
    }
    void gotMessage(unsigned short number, BytesView type, BytesView payload) override
    {
        calls.push_back("message " + show(number) + " " + show(String(type)) + " " +
                        show(Blob(payload.begin(), payload.end())));
    }
    void gotResponse(unsigned short number, BytesView payload) override
    {
        calls.push_back("response " + show(number) + " " + show(Blob(payload.begin(), payload.end())));
    }
    void gotNack(unsigned short number, const String& reason) override
    {
        calls.push_back("nack " + show(number) + " " + show(reason));
    }
};

// The Settings the client sends when the channel opens.
const std::vector<char> clientSettings =
    concat({hex("05 02 01 09"), bytes("vn-notify"), hex("06"), bytes("vn-url"), hex("08"), bytes("vn-share")});

TEST(ClientCommChannelTest, ErrorTexts)
{
    // Bodies start at the message id. In "02 01 03 61 62", id 2 and kind 1 are followed by a
    // length of 3 but only two bytes, so the whole message is refused and gotSettings is not
    // reached.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Failed to read message id"},
        {"00", "Invalid message id"},
        {"06", "Invalid message id"},
        {"FF 01", "Invalid message id"},
        {"01", "failed to read the capabilities message"},
        {"01 02 00", "failed to read the capabilities message"},
        {"02", "failed to read the settings message"},
        {"02 00", "failed to read the settings message"},
        {"02 02 01 61", "failed to read the settings message"},  // a kind other than 1
        {"02 01 03 61 62", "failed to read the settings message"},
        {"02 01 80", "failed to read the settings message"},
        {"02 01 01 61 80 80 80 80 01", "failed to read the settings message"},  // a five-byte length
        {"03 07", "failed to read the message message"},
        {"03 01 00 05 61", "failed to read the message message"},
        {"03 01 00 00", "failed to read the message message"},  // no payload
        {"04 01", "failed to read the response message"},
        {"04 01 00 03 61", "failed to read the response message"},
        {"05 FF", "failed to read the nack message"},
        {"05 01 00 02 61", "failed to read the nack message"},
    };
    for (const auto& [body, error] : cases) {
        // A fresh channel per body keeps the lists to one message, so exactly one error and no
        // call can be demanded.
        RecordingClientCommChannel channel;
        channel.feed(body);
        EXPECT_EQ(channel.errors, Strings{std::string(error) + " / 4"}) << body;
        EXPECT_EQ(channel.calls, Strings{}) << body;
    }
}

TEST(ClientCommChannelTest, DecodesEveryMessage)
{
    // Numbers are little-endian: "04 34 12 01 2A" is id 4, number 0x1234 = 4660, length 1 and
    // payload 2A. Bytes after a complete capabilities, message, response or nack body are ignored,
    // but settings carry no count and run to the end of the body, so further bytes there are
    // decoded as entries.
    const std::pair<std::vector<char>, const char*> cases[] = {
        {hex("01 00"), "capabilities []"},
        {hex("01 01 02 68 69 FF"), "capabilities [<68 69>]"},
        {hex("02 01"), "settings []"},
        {hex("02 01 00"), "settings [\"\"]"},
        {hex("02 01 01 61 01 62"), "settings [\"a\", \"b\"]"},
        {{clientSettings.begin() + 1, clientSettings.end()}, "settings [\"vn-notify\", \"vn-url\", \"vn-share\"]"},
        {hex("03 02 01 00 00"), "message 258 \"\" <>"},
        {hex("03 02 01 00 00 FF"), "message 258 \"\" <>"},
        {concat({hex("03 00 00 06"), bytes("vn-url"), hex("02 7B 7D")}), "message 0 \"vn-url\" <7B 7D>"},
        {hex("04 01 00 00"), "response 1 <>"},
        {hex("04 01 00 00 FF"), "response 1 <>"},
        {hex("04 34 12 01 2A"), "response 4660 <2A>"},
        {hex("05 FF FF 00"), "nack 65535 \"\""},
        {concat({hex("05 03 00 04"), bytes("busy"), hex("00")}), "nack 3 \"busy\""},
    };
    for (const auto& [body, call] : cases) {
        RecordingClientCommChannel channel;
        channel.handleBytes(body);
        EXPECT_EQ(channel.calls, Strings{call}) << toHex(body);
        EXPECT_EQ(channel.errors, Strings{}) << toHex(body);
    }
}

TEST(ClientCommChannelTest, SendersGoldenFrames)
{
    RecordingClientCommChannel channel;
    channel.sendSettings({"vn-notify", "vn-url", "vn-share"});
    channel.sendSettings({});
    channel.sendMessageMessage(258, "vn-url", bytes("{}"));
    // An empty type and an empty payload each still write a zero length: 05 03, number 00 00, then
    // 00 00. The decoder refuses a message whose payload length is absent.
    channel.sendMessageMessage(0, "", {});
    channel.sendResponse(1, {});
    channel.sendNack(65535, "no");
    // 4 + 9 + 1 + 6 + 1 + 8 = 29 bytes. The constant is itself the expected value below, so its
    // size is pinned separately first.
    ASSERT_EQ(clientSettings.size(), 29u);
    EXPECT_EQ(channel.sent, (Strings{
                                toHex(clientSettings),
                                "05 02 01",
                                toHex(concat({hex("05 03 02 01 06"), bytes("vn-url"), hex("02 7B 7D")})),
                                "05 03 00 00 00 00",
                                "05 04 01 00 00",
                                "05 05 FF FF 02 6E 6F",
                            }));
    EXPECT_EQ(channel.errors, Strings{});
}

}  // namespace
