/*
 * Implements the client side of a clipboard channel as a translation between message bytes and
 * typed calls. Incoming bytes enter at handleBytes, which reads the message id and picks a
 * decoder; the decoder fills a local message and passes its fields to a got callback. The senders
 * go the other way, building a message on this channel's number and giving it to sendMessage. No
 * state is checked or changed here in either direction, so any ordering of messages is left to the
 * callers.
 */
#include "protocol/clipboard_channel.h"

#include "protocol/channel_decoding.h"

namespace Protocol::Clipboard {

ClipboardClientChannel::ClipboardClientChannel(std::string name, Byte number) : Channel(std::move(name), number) {}

template <class Reader>
void ClipboardClientChannel::handleCapabilitiesMessage(Reader& reader)
{
    // The message takes this channel's own number, where the control channel's messages use 0.
    CapabilitiesMessage message(number, {});
    // The callback runs only when readMessage returns true. The message is local to this call, so
    // a reference to its fields must not be kept after the callback returns.
    if (readMessage(*this, reader, message, "capabilities"))
        gotCapabilities(message.capabilities);
}

template <class Reader>
void ClipboardClientChannel::handleSettingsMessage(Reader& reader)
{
    SettingsMessage message(number, {});
    if (readMessage(*this, reader, message, "settings"))
        gotSettings(message.settings);
}

// The id and status bytes pass to the callbacks as they are, without a range
// test: the enumerations hold any byte.
template <class Reader>
void ClipboardClientChannel::handleFormatsMessage(Reader& reader)
{
    FormatsMessage message(number, ClipboardId, {});
    if (readMessage(*this, reader, message, "formats"))
        gotFormats(static_cast<ClipboardIds>(message.clipboard), message.formats);
}

template <class Reader>
void ClipboardClientChannel::handleDataRequestMessage(Reader& reader)
{
    DataRequestMessage message(number, ClipboardId, {});
    if (readMessage(*this, reader, message, "data request"))
        gotDataRequest(static_cast<ClipboardIds>(message.clipboard), message.format);
}

template <class Reader>
void ClipboardClientChannel::handleDataResponseMessage(Reader& reader)
{
    // The arguments are only starting values for the read; RequestFailed here does not mean that a
    // request failed.
    DataResponseMessage message(number, RequestFailed, ClipboardId, {}, {});
    // A response is passed on whatever its status and is not matched against an earlier request,
    // so the callback has to look at the status before using the data.
    if (readMessage(*this, reader, message, "data response"))
        gotDataResponse(static_cast<RequestStatus>(message.status), static_cast<ClipboardIds>(message.clipboard),
                        message.format, message.data);
}

void ClipboardClientChannel::handleBytes(std::vector<char> bytes)
{
    // The reader works on iterators into the by-value vector, which lives until the decoder
    // returns. The channel number has already been taken off by the machine: of a frame that
    // begins 5, id, channel 5 gets the bytes from the id on.
    auto reader = makeReader(bytes.begin(), bytes.end());
    Byte id = 0;
    if (!readMessageId(*this, reader, id))
        return;
    switch (id) {
        case MessageId::Capabilities:
            return handleCapabilitiesMessage(reader);
        case MessageId::Settings:
            return handleSettingsMessage(reader);
        case MessageId::Formats:
            return handleFormatsMessage(reader);
        case MessageId::DataRequest:
            return handleDataRequestMessage(reader);
        case MessageId::DataResponse:
            return handleDataResponseMessage(reader);
        default:
            return reportInvalidMessageId(*this);
    }
}

void ClipboardClientChannel::sendCapabilities(PackedList<Blob> capabilities)
{
    sendMessage(CapabilitiesMessage(number, std::move(capabilities)));
}

void ClipboardClientChannel::sendSettings(PackedList<Blob> settings)
{
    sendMessage(SettingsMessage(number, std::move(settings)));
}

void ClipboardClientChannel::sendFormats(ClipboardIds clipboard, PackedList<String> formats)
{
    sendMessage(FormatsMessage(number, static_cast<Byte>(clipboard), std::move(formats)));
}

void ClipboardClientChannel::sendDataRequest(ClipboardIds clipboard, String format)
{
    sendMessage(DataRequestMessage(number, static_cast<Byte>(clipboard), std::move(format)));
}

void ClipboardClientChannel::sendDataResponse(RequestStatus status, ClipboardIds clipboard, String format, Blob data)
{
    // No request number goes into the response; the clipboard and format are what relate it to a
    // request.
    sendMessage(DataResponseMessage(number, static_cast<Byte>(status), static_cast<Byte>(clipboard), std::move(format),
                                    std::move(data)));
}

}  // namespace Protocol::Clipboard
