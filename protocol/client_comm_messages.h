#pragma once

// Messages of the "clientcomm" channel: numbered, typed messages with an
// opaque payload, their answers, and the lists of types each side handles.

#include "protocol/channel_capabilities_message.h"
#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"
#include "protocol/types.h"

#include <cstdint>

namespace Protocol::ClientComm {

namespace MessageId {
constexpr Byte Capabilities = 1;
constexpr Byte Settings = 2;
constexpr Byte Message = 3;
constexpr Byte Response = 4;
constexpr Byte Nack = 5;
}  // namespace MessageId

using CapabilitiesMessage = ChannelCapabilitiesMessage<MessageId::Capabilities>;

// The message types a side handles. Unlike every other list of the channel
// it has no count: a kind byte, then strings to the end of the frame.
class SettingsMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Settings;
    // The only kind there is: the strings are type names.
    static constexpr Byte TypeNamesKind = 1;

    SettingsMessage() = default;
    SettingsMessage(Byte channel, PackedList<String> settings) : MessageBase(channel), settings(std::move(settings)) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        Byte kind = 0;
        if (!readInteger(reader, kind) || kind != TypeNamesKind)
            return false;
        return readItemsToEnd(reader, settings);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, TypeNamesKind);
        writeItemsToEnd(writer, settings);
    }

    PackedList<String> settings;
};

// Number 0 wants no answer; any other may get one Response or one Nack
// carrying the same number.
class MessageMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Message;

    MessageMessage() = default;
    MessageMessage(Byte channel, std::uint16_t number, String type, Blob payload)
        : MessageBase(channel), number(number), type(std::move(type)), payload(std::move(payload))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, number) && readString(reader, type) && readBlob(reader, payload);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, number);
        writeString(writer, type);
        writeBlob(writer, payload);
    }

    std::uint16_t number = 0;
    String type;
    Blob payload;
};

// A Message as the client reads it: its type and payload are views of the
// frame they stand in, so a payload is copied only where it is kept.
struct MessageMessageView {
    std::uint16_t number = 0;
    BytesView type;
    BytesView payload;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, number) && readSizedView(reader, type) && readSizedView(reader, payload);
    }
};

class ResponseMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Response;

    ResponseMessage() = default;
    ResponseMessage(Byte channel, std::uint16_t number, Blob payload)
        : MessageBase(channel), number(number), payload(std::move(payload))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, number) && readBlob(reader, payload);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, number);
        writeBlob(writer, payload);
    }

    std::uint16_t number = 0;
    Blob payload;
};

// A Response as the client reads it, its payload a view of its frame.
struct ResponseMessageView {
    std::uint16_t number = 0;
    BytesView payload;

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, number) && readSizedView(reader, payload);
    }
};

// A refusal of the message with the same number, with the reason as text.
class NackMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Nack;

    NackMessage() = default;
    NackMessage(Byte channel, std::uint16_t number, String reason)
        : MessageBase(channel), number(number), reason(std::move(reason))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, number) && readString(reader, reason);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeInteger(writer, number);
        writeString(writer, reason);
    }

    std::uint16_t number = 0;
    String reason;
};

}  // namespace Protocol::ClientComm
