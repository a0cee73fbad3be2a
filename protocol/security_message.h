#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

namespace Protocol {

// User name and password bytes, sent once when the server grants the
// password capability. Never log an instance or its frame.
class SecurityMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::Security;

    SecurityMessage() = default;
    SecurityMessage(Byte channel, String user, Blob password)
        : MessageBase(channel), user(std::move(user)), password(std::move(password))
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readString(reader, user) && readBlob(reader, password);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeString(writer, user);
        writeBlob(writer, password);
    }

    String user;
    Blob password;
};

}  // namespace Protocol
