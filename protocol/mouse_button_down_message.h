#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// A button went down or up: `buttons` holds those still held after the event
// (there is no button-up message).
class MouseButtonDownMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::MouseButtonDown;

    MouseButtonDownMessage() = default;
    MouseButtonDownMessage(Byte channel, Point position, Byte buttons)
        : MessageBase(channel), position(position), buttons(buttons)
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readPoint(reader, position) && readInteger(reader, buttons);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writePoint(writer, position);
        writeByte(writer, buttons);
    }

    Point position;
    Byte buttons = 0;
};

}  // namespace Protocol
