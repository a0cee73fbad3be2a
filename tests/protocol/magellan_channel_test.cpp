/*
 * Feeds message bodies to a Magellan channel and checks what it reports and what it sends. An
 * incoming body starts with the message id: 01 leads to the ready callback, while the other ids
 * tried give an error and no callback. Outgoing frames carry the channel number, 4, before the id.
 * Whole lists are compared, so an extra event fails a test too.
 */
#include "protocol/magellan_channel.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_channel.h"

#include <gtest/gtest.h>

using namespace Protocol;
using namespace Protocol::Magellan;

namespace {

using Strings = std::vector<std::string>;

class RecordingMagellanChannel : public TestSupport::RecordingChannel<MagellanClientChannel> {
public:
    RecordingMagellanChannel() : RecordingChannel("magellan", 4) {}

    void gotReady() override { calls.push_back("ready"); }
};

TEST(MagellanChannelTest, ErrorTexts)
{
    // The 02 and 03 bodies are well formed, the same bytes the client sends below after its
    // channel byte. They are refused here because of their direction.
    const std::pair<const char*, const char*> cases[] = {
        {"", "Failed to read message id"},
        {"00", "Invalid message id"},
        {"02 01 00 FF FF 00 00 00 00 00 00 2C 01 10 00 00 00", "Invalid message id"},
        {"03 05 00 00 00", "Invalid message id"},
        {"FF", "Invalid message id"},
    };
    for (const auto& [body, error] : cases) {
        RecordingMagellanChannel channel;
        channel.feed(body);
        EXPECT_EQ(channel.errors, Strings{std::string(error) + " / 4"}) << body;
        EXPECT_EQ(channel.calls, Strings{}) << body;
    }
}

TEST(MagellanChannelTest, EveryReadyIsReported)
{
    RecordingMagellanChannel channel;
    channel.feed("01");
    channel.feed("01 FF 00");  // bytes after the id are ignored
    EXPECT_EQ(channel.calls, (Strings{"ready", "ready"}));
    EXPECT_EQ(channel.errors, Strings{});
}

TEST(MagellanChannelTest, ClientMessagesGoldenFrames)
{
    RecordingMagellanChannel channel;
    // Six signed 16-bit values and one 32-bit value: 300 is 2C 01 and 16 is 10 00 00 00. In the
    // third message -3 is FD FF, followed by four FF bytes.
    channel.sendMessage(MoveMessage(4, 1, -1, 0, 0, 0, 300, 16));
    channel.sendMessage(MoveMessage(4, -32768, 32767, 0, 0, 0, 0, 0));
    channel.sendMessage(MoveMessage(4, 0, 0, 0, 1, 2, -3, 0xFFFFFFFF));
    channel.sendMessage(KeysMessage(4, 0x5));
    channel.sendMessage(KeysMessage(4, 0));
    EXPECT_EQ(channel.sent, (Strings{
                                "04 02 01 00 FF FF 00 00 00 00 00 00 2C 01 10 00 00 00",
                                "04 02 00 80 FF 7F 00 00 00 00 00 00 00 00 00 00 00 00",
                                "04 02 00 00 00 00 00 00 01 00 02 00 FD FF FF FF FF FF",
                                "04 03 05 00 00 00",
                                "04 03 00 00 00 00",
                            }));
    EXPECT_EQ(channel.errors, Strings{});
}

}  // namespace
