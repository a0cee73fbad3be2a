/*
 * Carries one frame number as the whole body of an acknowledgement, read and written as a single
 * integer.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// Acknowledges a SurfaceFrameEnd once its commands were handed on for applying.
class SurfaceFrameAckMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::SurfaceFrameAck;

    SurfaceFrameAckMessage() = default;
    SurfaceFrameAckMessage(Byte channel, std::uint16_t frameId) : MessageBase(channel), frameId(frameId) {}

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, frameId);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, frameId);
    }

    // Sixteen bits give 65536 different values, so a sender that counts past 65535 has to use
    // numbers again.
    std::uint16_t frameId = 0;
};

}  // namespace Protocol
