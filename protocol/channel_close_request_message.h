#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

namespace Protocol {

// The client asks the server to close channel `number`. (The server's
// ChannelClose, id 9, has no class: the machine reads its one byte itself.)
class ChannelCloseRequestMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::ChannelCloseRequest;

    ChannelCloseRequestMessage() = default;
    ChannelCloseRequestMessage(Byte channel, Byte number) : MessageBase(channel), number(number) {}

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, number);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, number);
    }

    Byte number = 0;
};

}  // namespace Protocol
