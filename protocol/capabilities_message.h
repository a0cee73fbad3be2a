#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"

namespace Protocol {

// From the client: what it offers; from the server: what it grants.
// One Blob per entry, repeated to the end of the frame, without a count.
class CapabilitiesMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::Capabilities;

    CapabilitiesMessage() = default;
    CapabilitiesMessage(Byte channel, PackedList<Blob> capabilities)
        : MessageBase(channel), capabilities(std::move(capabilities))
    {
    }

    void accept(MessageVisitor& visitor) const override;

    // Empties the list, then reads blobs until the reader is exactly at the end.
    template <class Reader>
    bool read(Reader& reader)
    {
        return readItemsToEnd(reader, capabilities);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeItemsToEnd(writer, capabilities);
    }

    PackedList<Blob> capabilities;
};

}  // namespace Protocol
