/*
 * Carries the outcome of opening a channel as name, result and number, with reading and writing in
 * that same order.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

namespace Protocol {

// The server's answer to a ChannelOpenRequest: `result` 1 means open, under
// the channel number `number`.
class ChannelOpenMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::ChannelOpen;
    static constexpr Byte Opened = 1;

    ChannelOpenMessage() = default;
    ChannelOpenMessage(Byte channel, String name, Byte result, Byte number)
        : MessageBase(channel), name(std::move(name)), result(result), number(number)
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        // Stops at the first field that fails, so earlier fields may already be overwritten when
        // this returns false.
        return readString(reader, name) && readInteger(reader, result) && readInteger(reader, number);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeString(writer, name);
        writeByte(writer, result);
        writeByte(writer, number);
    }

    String name;
    // Starts at a value other than Opened, so a message not yet read doesn't claim success.
    Byte result = 0;
    Byte number = 0;
};

}  // namespace Protocol
