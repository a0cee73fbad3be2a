/*
 * Carries a pointer position and a signed wheel delta, written and read in that same order.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// A wheel rotation; `delta` is the local delta with its sign reversed.
class MouseWheelMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::MouseWheel;

    MouseWheelMessage() = default;
    MouseWheelMessage(Byte channel, Point position, std::int16_t delta)
        : MessageBase(channel), position(position), delta(delta)
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readPoint(reader, position) && readInteger(reader, delta);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writePoint(writer, position);
        // The delta is a signed 16-bit value, so it goes through writeInteger; a single byte could
        // not hold a delta such as -240.
        writeInteger(writer, delta);
    }

    Point position;
    std::int16_t delta = 0;
};

}  // namespace Protocol
