/*
 * Carries a channel name from the client to the server; the name is the only field, and it is read
 * and written as one string.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

namespace Protocol {

// The client asks the server to open the channel called `name`.
class ChannelOpenRequestMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::ChannelOpenRequest;

    ChannelOpenRequestMessage() = default;
    ChannelOpenRequestMessage(Byte channel, String name) : MessageBase(channel), name(std::move(name)) {}

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readString(reader, name);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        // Must stay the mirror of read(), since both ends rely on the same encoding.
        writeString(writer, name);
    }

    String name;
};

}  // namespace Protocol
