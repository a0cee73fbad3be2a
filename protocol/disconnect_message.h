#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

namespace Protocol {

// Either side ends the session. `code` is the level the receiver reports;
// it is optional on the wire and defaults to 255.
class DisconnectMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::Disconnect;
    static constexpr Byte DefaultCode = 255;

    DisconnectMessage() = default;
    DisconnectMessage(Byte channel, String reason, Byte code = DefaultCode)
        : MessageBase(channel), reason(std::move(reason)), code(code)
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        if (!readString(reader, reason))
            return false;
        code = DefaultCode;
        if (!reader.atEnd())
            return readInteger(reader, code);
        return true;
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeString(writer, reason);
        writeByte(writer, code);
    }

    String reason;
    Byte code = DefaultCode;
};

}  // namespace Protocol
