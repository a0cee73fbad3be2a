#pragma once

#include "protocol/frame.h"
#include "protocol/types.h"

#include <string>
#include <vector>

namespace Protocol {

// Base of every channel object: a numbered stream of messages beside the
// control channel, opened on the client's request and numbered by the server.
//
// A channel does not know the protocol machine; on its own its frames and
// errors go nowhere (the defaults do nothing). The machine's forwarder
// template joins a channel to a machine.
class Channel {
public:
    Channel(std::string name, Byte number);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    virtual ~Channel();

    // Called by the machine when the server has closed the channel.
    virtual void closed();
    // One frame of this channel, from the message id on.
    virtual void handleBytes(std::vector<char> bytes) = 0;
    virtual void sendBytes(std::vector<char> frame);
    virtual void handleError(std::string text, Byte code);

    // Frames the message on this channel's number. A message built for
    // another channel is never sent; the mismatch is reported instead.
    // Safe from any thread: reads only `number` and the message.
    template <class Message>
    void sendMessage(Message&& message)
    {
        if (message.channel != number) {
            handleError("Message channel number does not match assigned channel number", 4);
            return;
        }
        sendBytes(encodeFrame(number, message));
    }

    const std::string name;
    const Byte number;
};

}  // namespace Protocol
