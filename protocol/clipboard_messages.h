#pragma once

// Messages of the "clipboard" channel. The five have the same ids and
// layouts in both directions, and every list is counted.

#include "protocol/channel_capabilities_message.h"
#include "protocol/field_codec.h"
#include "protocol/message_base.h"
#include "protocol/packed_list.h"
#include "protocol/types.h"

namespace Protocol::Clipboard {

namespace MessageId {
constexpr Byte Capabilities = 1;
constexpr Byte Settings = 2;
constexpr Byte Formats = 3;
constexpr Byte DataRequest = 4;
constexpr Byte DataResponse = 5;
}  // namespace MessageId

// Which clipboard a message concerns. A byte on the wire that reaches the
// callbacks unchecked, so the type is int-sized with every value valid.
enum ClipboardIds : int {
    ClipboardId = 0,  // the system clipboard
    SelectionId = 1,  // the primary selection
};

// The outcome a DataResponse carries; any byte passes through, as above.
enum RequestStatus : int {
    RequestFailed = 0,     // the format was not available; the data is empty
    RequestSucceeded = 1,  // the data follows
};

// A capability is a blob whose first byte is one of these.
constexpr Byte ServerToClientCapability = 1;  // the client may take the server's data
constexpr Byte ClientToServerCapability = 2;  // the client may offer its own data

using CapabilitiesMessage = ChannelCapabilitiesMessage<MessageId::Capabilities>;

class SettingsMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Settings;

    SettingsMessage() = default;
    SettingsMessage(Byte channel, PackedList<Blob> settings) : MessageBase(channel), settings(std::move(settings)) {}

    template <class Reader>
    bool read(Reader& reader)
    {
        return readList(reader, settings);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeList(writer, settings);
    }

    PackedList<Blob> settings;
};

// The formats a clipboard now offers, such as "text/plain".
class FormatsMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::Formats;

    FormatsMessage() = default;
    FormatsMessage(Byte channel, Byte clipboard, PackedList<String> formats)
        : MessageBase(channel), clipboard(clipboard), formats(std::move(formats))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, clipboard) && readList(reader, formats);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, clipboard);
        writeList(writer, formats);
    }

    Byte clipboard = ClipboardId;
    PackedList<String> formats;
};

class DataRequestMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::DataRequest;

    DataRequestMessage() = default;
    DataRequestMessage(Byte channel, Byte clipboard, String format)
        : MessageBase(channel), clipboard(clipboard), format(std::move(format))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, clipboard) && readString(reader, format);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, clipboard);
        writeString(writer, format);
    }

    Byte clipboard = ClipboardId;
    String format;
};

class DataResponseMessage : public MessageBase {
public:
    static constexpr Byte messageId = MessageId::DataResponse;

    DataResponseMessage() = default;
    DataResponseMessage(Byte channel, Byte status, Byte clipboard, String format, Blob data)
        : MessageBase(channel), status(status), clipboard(clipboard), format(std::move(format)), data(std::move(data))
    {
    }

    template <class Reader>
    bool read(Reader& reader)
    {
        return readInteger(reader, status) && readInteger(reader, clipboard) && readString(reader, format) &&
               readBlob(reader, data);
    }

    template <class Writer>
    void write(Writer& writer) const
    {
        writeByte(writer, status);
        writeByte(writer, clipboard);
        writeString(writer, format);
        writeBlob(writer, data);
    }

    Byte status = RequestFailed;
    Byte clipboard = ClipboardId;
    String format;
    Blob data;
};

}  // namespace Protocol::Clipboard
