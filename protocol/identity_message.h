/*
 * Carries one version byte and one string as a control message, with read and write taking the two
 * fields in the same order so that either end can decode the other's output.
 */
#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

namespace Protocol {

// The sender's protocol version and name; the client sends version 1, "Varno".
class IdentityMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::Identity;

    IdentityMessage() = default;
    IdentityMessage(Byte channel, Byte version, String name)
        : MessageBase(channel), version(version), name(std::move(name))
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        // The && stops at the first field that fails, so a false return can leave version already
        // overwritten.
        return readInteger(reader, version) && readString(reader, name);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, version);
        writeString(writer, name);
    }

    Byte version = 0;
    String name;
};

}  // namespace Protocol
