#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// Sent on focus gain with the lock keys that are on, and on focus loss with 0.
class KeyboardResetMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::KeyboardReset;

    KeyboardResetMessage() = default;
    KeyboardResetMessage(Byte channel, Byte flags) : MessageBase(channel), flags(flags) {}

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, flags);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, flags);
    }

    Byte flags = 0;
};

}  // namespace Protocol
