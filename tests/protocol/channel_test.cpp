#include "protocol/channel.h"
#include "protocol/channel_close_request_message.h"

#include "tests/support/bytes.h"

#include <gtest/gtest.h>

using namespace Protocol;
using TestSupport::toHex;

namespace {

class RecordingChannel : public Channel {
public:
    using Channel::Channel;
    void handleBytes(std::vector<char>) override {}
    void sendBytes(std::vector<char> frame) override { sent.push_back(toHex(frame)); }
    void handleError(std::string text, Byte code) override { errors.push_back(text + " / " + std::to_string(code)); }
    std::vector<std::string> sent;
    std::vector<std::string> errors;
};

class SilentChannel : public Channel {
public:
    using Channel::Channel;
    void handleBytes(std::vector<char>) override {}
};

TEST(ChannelTest, SendsOnItsOwnNumberOnly)
{
    RecordingChannel channel("clipboard", 3);
    EXPECT_EQ(channel.name, "clipboard");
    EXPECT_EQ(channel.number, 3);

    // Any message class works; the frame starts with the channel's number.
    channel.sendMessage(ChannelCloseRequestMessage(3, 9));
    channel.sendMessage(ChannelCloseRequestMessage(4, 9));
    EXPECT_EQ(channel.sent, (std::vector<std::string>{"03 08 09"}));
    EXPECT_EQ(channel.errors,
              (std::vector<std::string>{"Message channel number does not match assigned channel number / 4"}));
}

// A channel not joined to a machine has nowhere to send and nobody to tell:
// its defaults drop both without failing, and it stays what it was.
TEST(ChannelTest, DefaultsDropFramesAndErrors)
{
    SilentChannel channel("diagnostics", 2);
    EXPECT_NO_THROW(channel.sendMessage(ChannelCloseRequestMessage(2, 1)));
    EXPECT_NO_THROW(channel.sendMessage(ChannelCloseRequestMessage(5, 1)));
    EXPECT_NO_THROW(channel.closed());
    EXPECT_EQ(channel.name, "diagnostics");
    EXPECT_EQ(channel.number, 2);
}

}  // namespace
