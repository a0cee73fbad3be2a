/*
 * Decodes incoming frames into callbacks and turns send calls into framed messages. handleBytes
 * reads the id, and the matching handler decodes the fields and calls its got... method only if
 * that succeeds; otherwise the failure is reported through handleError. Sending goes the other
 * way, through sendMessage, which frames the message and passes it to sendBytes.
 */
#include "protocol/client_comm_channel.h"

#include "protocol/channel_decoding.h"

namespace Protocol::ClientComm {

ClientCommClientChannel::ClientCommClientChannel(std::string name, Byte number) : Channel(std::move(name), number) {}

template <class Reader>
void ClientCommClientChannel::handleCapabilitiesMessage(Reader& reader)
{
    CapabilitiesMessage message(number, {});
    if (readMessage(*this, reader, message, "capabilities"))
        gotCapabilities(message.capabilities);
}

template <class Reader>
void ClientCommClientChannel::handleSettingsMessage(Reader& reader)
{
    SettingsMessage message(number, {});
    if (readMessage(*this, reader, message, "settings"))
        gotSettings(message.settings);
}

template <class Reader>
void ClientCommClientChannel::handleMessageMessage(Reader& reader)
{
    // The view's type and payload point into the frame held by handleBytes, so they are valid only
    // during the callback.
    MessageMessageView message;
    if (readMessage(*this, reader, message, "message"))
        gotMessage(message.number, message.type, message.payload);
}

template <class Reader>
void ClientCommClientChannel::handleResponseMessage(Reader& reader)
{
    ResponseMessageView message;
    if (readMessage(*this, reader, message, "response"))
        gotResponse(message.number, message.payload);
}

template <class Reader>
void ClientCommClientChannel::handleNackMessage(Reader& reader)
{
    // The 0 and the empty reason are placeholders that a successful read replaces.
    NackMessage message(number, 0, {});
    if (readMessage(*this, reader, message, "nack"))
        gotNack(message.number, message.reason);
}

void ClientCommClientChannel::handleBytes(std::vector<char> bytes)
{
    // The reader walks `bytes` in place, so the vector must stay alive and unchanged until the
    // handler returns.
    auto reader = makeReader(bytes.begin(), bytes.end());
    Byte id = 0;
    // An empty frame has already been reported by readMessageId, so a second report here would be
    // a duplicate.
    if (!readMessageId(*this, reader, id))
        return;
    switch (id) {
        case MessageId::Capabilities:
            return handleCapabilitiesMessage(reader);
        case MessageId::Settings:
            return handleSettingsMessage(reader);
        case MessageId::Message:
            return handleMessageMessage(reader);
        case MessageId::Response:
            return handleResponseMessage(reader);
        case MessageId::Nack:
            return handleNackMessage(reader);
        default:
            return reportInvalidMessageId(*this);
    }
}

void ClientCommClientChannel::sendSettings(PackedList<String> typeNames)
{
    // Built with this channel's own number, so it passes the mismatch check in sendMessage.
    sendMessage(SettingsMessage(number, std::move(typeNames)));
}

void ClientCommClientChannel::sendMessageMessage(unsigned short messageNumber, String type, Blob payload)
{
    // The first argument addresses the channel; the second travels as a field, for matching
    // answers to requests.
    sendMessage(MessageMessage(number, messageNumber, std::move(type), std::move(payload)));
}

void ClientCommClientChannel::sendResponse(unsigned short messageNumber, Blob payload)
{
    sendMessage(ResponseMessage(number, messageNumber, std::move(payload)));
}

void ClientCommClientChannel::sendNack(unsigned short messageNumber, String reason)
{
    sendMessage(NackMessage(number, messageNumber, std::move(reason)));
}

}  // namespace Protocol::ClientComm
