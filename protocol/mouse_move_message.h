/*
 * Carries a pointer position as its only field. The channel and message id are put in front by
 * encodeFrame, so write emits just the point, and read expects a reader that is already past those
 * two bytes.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// The pointer moved; at most one per mouse-quantum interval.
class MouseMoveMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::MouseMove;

    MouseMoveMessage() = default;
    MouseMoveMessage(Byte channel, Point position) : MessageBase(channel), position(position) {}

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readPoint(reader, position);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writePoint(writer, position);
    }

    Point position;
};

}  // namespace Protocol
