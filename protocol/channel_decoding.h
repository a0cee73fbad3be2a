#pragma once

// The decode pattern every client channel shares: a frame is a message id and
// the message's fields; an empty frame, an unknown id and unreadable fields
// each get one report with the channel error code, and the frame is dropped.

#include "protocol/channel.h"
#include "protocol/field_codec.h"
#include "protocol/types.h"

#include <string>

namespace Protocol {

// Every decoding failure on a channel ends the session as a protocol error.
constexpr Byte ChannelErrorCode = 4;

// Reads the message id; reports an empty frame and returns false.
template <class Reader>
bool readMessageId(Channel& channel, Reader& reader, Byte& id)
{
    if (readInteger(reader, id))
        return true;
    channel.handleError("Failed to read message id", ChannelErrorCode);
    return false;
}

inline void reportInvalidMessageId(Channel& channel)
{
    channel.handleError("Invalid message id", ChannelErrorCode);
}

// `what` is the message's name as the error text gives it ("update window").
inline void reportUnreadableMessage(Channel& channel, const char* what)
{
    channel.handleError(std::string("failed to read the ") + what + " message", ChannelErrorCode);
}

// Reads a message's fields; a failure is reported under the message's name.
template <class Message, class Reader>
bool readMessage(Channel& channel, Reader& reader, Message& message, const char* what)
{
    if (message.read(reader))
        return true;
    reportUnreadableMessage(channel, what);
    return false;
}

// Reads a one-field message that has no class of its own.
template <class Value, class Reader>
bool readField(Channel& channel, Reader& reader, Value& value, const char* what)
{
    if (readInteger(reader, value))
        return true;
    reportUnreadableMessage(channel, what);
    return false;
}

}  // namespace Protocol
