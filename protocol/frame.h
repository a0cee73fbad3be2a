#pragma once

#include "protocol/field_codec.h"

#include <vector>

namespace Protocol {

// Builds [channel][message id][fields] for any message class that has a
// `messageId` constant and a `write(writer)` member template.
template <class Message>
std::vector<char> encodeFrame(Byte channel, const Message& message)
{
    std::vector<char> frame;
    auto writer = makeWriter(frame);
    writeByte(writer, channel);
    writeByte(writer, Message::messageId);
    message.write(writer);
    return frame;
}

template <class Message>
std::vector<char> encodeFrame(const Message& message)
{
    return encodeFrame(message.channel, message);
}

}  // namespace Protocol
