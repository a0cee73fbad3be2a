// Runs the client protocol machine over arbitrary frames.
//
// Input: [reader kind][start state][open channels][frames...]
//   reader kind    byte % 4: constant bytes, writable bytes, vector
//                  iterator, constant vector iterator (the four readers the
//                  transport and the channels use)
//   start state    byte % 7: the machine's state before the first frame
//   open channels  bit n set: channel n + 1 is open before the first frame;
//                  channels 1 to 5 are the five client channel kinds
//                  (multiwindow, clipboard, clientcomm, diagnostics,
//                  magellan), 6 to 8 test channels
//   frames         each preceded by its LEB128 length, as on TCP; a length
//                  beyond the input takes what is left
#include "fuzz/channel_sinks.h"
#include "protocol/channel.h"
#include "protocol/channel_close_request_message.h"
#include "protocol/client_machine.h"
#include "protocol/field_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Protocol;

// Accepts any frame. One whose first byte is 1 is answered on the channel,
// and one whose first byte is 2 with a message built for another channel,
// so that both ways through the forwarder run.
class TestChannel : public Channel {
public:
    using Channel::Channel;

    void handleBytes(std::vector<char> bytes) override
    {
        if (bytes.empty())
            return;
        if (bytes[0] == 1)
            sendMessage(ChannelCloseRequestMessage(number, number));
        else if (bytes[0] == 2)
            sendMessage(ChannelCloseRequestMessage(static_cast<Byte>(number + 1), number));
    }
};

class FuzzMachine : public ClientMachine {
public:
    FuzzMachine() : ClientMachine("Varno") {}
    ~FuzzMachine() override { detachForwarders(); }

    std::shared_ptr<Channel> gotChannelOpen(std::string name, Byte number) override
    {
        return makeChannel(std::move(name), number);
    }

    // The five client channel names open their real decoders, with callbacks
    // that keep nothing; any other name opens a TestChannel. An empty name is
    // refused, as an owner refuses a channel it did not ask for.
    std::shared_ptr<Channel> makeChannel(std::string name, Byte number)
    {
        using namespace FuzzSupport;
        if (name.empty())
            return nullptr;
        if (name == "multiwindow")
            return std::make_shared<ChannelForwarder<MultiWindowSink>>(*this, std::move(name), number);
        if (name == "clipboard")
            return std::make_shared<ChannelForwarder<ClipboardSink>>(*this, std::move(name), number);
        if (name == "clientcomm")
            return std::make_shared<ChannelForwarder<ClientCommSink>>(*this, std::move(name), number);
        if (name == "diagnostics")
            return std::make_shared<ChannelForwarder<DiagnosticsSink>>(*this, std::move(name), number);
        if (name == "magellan")
            return std::make_shared<ChannelForwarder<MagellanSink>>(*this, std::move(name), number);
        return std::make_shared<ChannelForwarder<TestChannel>>(*this, std::move(name), number);
    }
};

template <class Reader>
void feed(FuzzMachine& machine, Reader reader)
{
    machine.handleInput(reader);
    // A refused channel leaves no empty entry behind.
    for (const auto& entry : machine.channels) {
        if (!entry.second)
            __builtin_trap();
    }
    machine.requestCloseChannel("test");
}

void feedFrame(FuzzMachine& machine, unsigned readerKind, const char* begin, const char* end)
{
    switch (readerKind) {
        case 0:
            return feed(machine, makeReader(begin, end));
        case 1: {
            std::vector<char> copy(begin, end);
            return feed(machine, makeReader(copy.data(), copy.data() + copy.size()));
        }
        case 2: {
            std::vector<char> copy(begin, end);
            return feed(machine, makeReader(copy.begin(), copy.end()));
        }
        default: {
            const std::vector<char> copy(begin, end);
            return feed(machine, makeReader(copy.cbegin(), copy.cend()));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    const unsigned readerKind = data[0] % 4;
    FuzzMachine machine;
    machine.state = static_cast<ClientMachine::States>(data[1] % 7);
    for (unsigned bit = 0; bit < 8; ++bit) {
        if (data[2] & (1u << bit)) {
            const auto number = static_cast<Byte>(bit + 1);
            static const char* const names[] = {"multiwindow", "clipboard", "clientcomm", "diagnostics",
                                                "magellan",    "test",      "test",       "test"};
            machine.channels[number] = machine.makeChannel(names[bit], number);
        }
    }

    const char* const first = reinterpret_cast<const char*>(data);
    auto input = makeReader(first + 3, first + size);
    while (!input.atEnd()) {
        std::uint32_t length = 0;
        if (!readLength(input, length))
            break;
        const std::size_t take = std::min<std::size_t>(length, input.remaining());
        feedFrame(machine, readerKind, input.current, input.current + take);
        input.current += take;
    }
    return 0;
}
