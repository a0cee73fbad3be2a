// Senders on other threads while one thread decodes, as the session's GUI
// thread sends input and channel messages while the connection thread runs
// the machine. Built and run under ThreadSanitizer too.
#include "protocol/client_machine.h"
#include "protocol/key_down_message.h"

#include "tests/support/bytes.h"
#include "tests/support/recording_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Protocol;
using TestSupport::RecordingChannel;
using TestSupport::RecordingMachine;
using ForwardedChannel = ClientMachine::ChannelForwarder<RecordingChannel>;

namespace {

// Serves both logs, the hex frames and the calls. An entry shorter than the prefix compares
// unequal and is not counted.
std::size_t countStartingWith(const std::vector<std::string>& frames, const std::string& prefix)
{
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const std::string& frame) {
        return frame.compare(0, prefix.size(), prefix) == 0;
    }));
}

TEST(ClientMachineThreadsTest, SendersRunWhileOneThreadDecodes)
{
    constexpr int rounds = 200;
    constexpr int sendsPerThread = 500;

    RecordingMachine machine;
    machine.channelFactory = [&machine](const std::string& name, Byte number) {
        return std::make_shared<ForwardedChannel>(machine, name, number, &machine);
    };
    // A channel that the sending threads hold, as channel objects are held
    // by the session beside the machine's table.
    const auto shared = std::make_shared<ForwardedChannel>(machine, "clipboard", 9);
    // Starts where the server's identity is due, so that the decoder's three opening frames
    // (identity "srv", one capability, one setting) are enough to bring the machine to
    // Established.
    machine.state = ClientMachine::IdentitySent;

    std::atomic<bool> go{false};
    std::thread decoder([&] {
        while (!go)
            std::this_thread::yield();
        machine.feedHex("00 02 01 03 73 72 76");
        machine.feedHex("00 03 01 02");
        machine.feedHex("00 05 01 05");
        // Each round opens channel 3, gives it the body 02 01 02 and closes it again with 00 09
        // 03. The close frees number 3 for the next round and leaves the table empty at the end,
        // all while the other threads send.
        for (int i = 0; i < rounds; ++i) {
            machine.feedHex("00 07 01 78 01 03");  // open "x" as 3
            machine.feedHex("03 02 01 02");
            machine.feedHex("00 0A 05 00 00 00 00 04 00 03");
            machine.feedHex("00 0D 01 00 00 00 04 01 00 00 00 00 40 00 40 00 00 00 00 00 02 89 50");
            machine.feedHex("00 09 03");
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t) {
        senders.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < sendsPerThread; ++i) {
                // The decoder reaches Established at no fixed moment, so how many settings go out
                // depends on timing and the test does not count them.
                if (machine.state == ClientMachine::Established)
                    machine.sendSettings({TestSupport::hex("05 1E 00 00 00")});
                machine.sendMessage(KeyDownMessage(0, static_cast<std::uint16_t>(t * 1000 + i)));
                machine.sendChannelOpenRequest("clipboard");
                // The message carries 9, the number of this channel, and goes out as 09 08
                // followed by t. Three threads with 500 sends each give the 1500 frames expected
                // below.
                shared->sendMessage(ChannelCloseRequestMessage(9, static_cast<Byte>(t)));
            }
        });
    }
    // Set once all threads exist, so that decoding and sending can overlap.
    go = true;
    decoder.join();
    for (auto& sender : senders)
        sender.join();

    const auto sent = machine.sent();
    EXPECT_EQ(countStartingWith(sent, "00 12"), 3u * sendsPerThread);
    EXPECT_EQ(countStartingWith(sent, "09 08"), 3u * sendsPerThread);
    EXPECT_EQ(machine.state.load(), ClientMachine::Established);
    EXPECT_TRUE(machine.channels.empty());
    EXPECT_TRUE(machine.errors().empty());

    const auto calls = machine.calls();
    EXPECT_EQ(countStartingWith(calls, "gotSurfaceCreate"), std::size_t{rounds});
    EXPECT_EQ(countStartingWith(calls, "channel 3: 02 01 02"), std::size_t{rounds});
    EXPECT_EQ(countStartingWith(calls, "channel 3: closed"), std::size_t{rounds});
}

// Counts what reaches it; its owner cuts the forwarders first thing in its
// destructor, as the connection does.
class CountingMachine : public ClientMachine {
public:
    explicit CountingMachine(std::atomic<int>& delivered) : ClientMachine("Varno"), delivered(delivered) {}
    // The cut has to come while the object is still a CountingMachine: once this body has ended,
    // virtual calls no longer reach the overrides below, and the base's own members are destroyed
    // next.
    ~CountingMachine() override { detachForwarders(); }
    void sendBytes(std::vector<char>) override { ++delivered; }
    void handleError(std::string, Byte) override { ++delivered; }

private:
    std::atomic<int>& delivered;
};

TEST(ClientMachineThreadsTest, MachineGoesWhileForwardersSend)
{
    constexpr int sendsAfterwards = 200;
    std::atomic<int> delivered{0};
    auto* machine = new CountingMachine(delivered);
    const std::shared_ptr<Channel> channel(new ForwardedChannel(*machine, "magellan", 4));

    std::atomic<bool> gone{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            int afterwards = 0;
            for (;;) {
                // Read before the send, not after it: only a send that begins after the deletion
                // may count towards the 200, and one already under way may have begun on a live
                // machine.
                const bool late = gone;
                // Odd threads send with the channel's own number, even ones with 5 on channel 4,
                // so that both ways into the machine, sendBytes and handleError, are in use while
                // it is destroyed.
                if (t % 2)
                    channel->sendMessage(ChannelCloseRequestMessage(4, 1));
                else
                    channel->sendMessage(ChannelCloseRequestMessage(5, 1));  // reported as an error
                if (late && ++afterwards == sendsAfterwards)
                    return;
            }
        });
    }
    while (delivered < 1000)
        std::this_thread::yield();
    delete machine;
    // Taken after the destructor has returned and before gone is set, so that even one later
    // delivery makes the final comparison fail.
    const int atDestruction = delivered;
    gone = true;
    for (auto& sender : senders)
        sender.join();
    EXPECT_EQ(delivered.load(), atDestruction);
}

}  // namespace
