#pragma once

#include "protocol/field_codec.h"
#include "protocol/ids.h"
#include "protocol/message_base.h"

#include <cstdint>

namespace Protocol {

// The answer to a network measurement: the server's value unchanged, the
// milliseconds between Begin and End, and the bytes received in that time.
class NetworkDetectResultsMessage : public MessageBase {
public:
    static constexpr Byte messageId = ControlId::NetworkDetectResults;

    NetworkDetectResultsMessage() = default;
    NetworkDetectResultsMessage(Byte channel, std::uint64_t value, std::uint64_t elapsedMs, std::uint64_t bytesReceived)
        : MessageBase(channel), value(value), elapsedMs(elapsedMs), bytesReceived(bytesReceived)
    {
    }

    void accept(MessageVisitor& visitor) const override;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, value) && readInteger(reader, elapsedMs) && readInteger(reader, bytesReceived);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, value);
        writeInteger(writer, elapsedMs);
        writeInteger(writer, bytesReceived);
    }

    std::uint64_t value = 0;
    std::uint64_t elapsedMs = 0;
    std::uint64_t bytesReceived = 0;
};

}  // namespace Protocol
