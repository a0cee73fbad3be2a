#pragma once

#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"
#include "protocol/types.h"

namespace Protocol {

// The Capabilities message of a channel: each capability a blob whose first
// byte is its id. Unlike the control channel's, the list is counted.
template <Byte id>
class ChannelCapabilitiesMessage : public MessageBase {
public:
    static constexpr Byte messageId = id;

    ChannelCapabilitiesMessage() = default;
    ChannelCapabilitiesMessage(Byte channel, PackedList<Blob> capabilities)
        : MessageBase(channel), capabilities(std::move(capabilities))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readList(reader, capabilities);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeList(writer, capabilities);
    }

    PackedList<Blob> capabilities;
};

}  // namespace Protocol
