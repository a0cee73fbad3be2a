#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// A key went down: PC set 1 make code, 0x100 added for extended keys.
class KeyDownMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::KeyDown;

    KeyDownMessage() = default;
    KeyDownMessage(Byte channel, std::uint16_t scancode) : MessageBase(channel), scancode(scancode) {}

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, scancode);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, scancode);
    }

    std::uint16_t scancode = 0;
};

}  // namespace Protocol
