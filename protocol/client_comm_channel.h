#pragma once

#include "protocol/channel.h"
#include "protocol/client_comm_messages.h"
#include "protocol/types.h"

#include <string>
#include <vector>

namespace Protocol::ClientComm {

// Client end of the "clientcomm" channel. It gives no meaning to numbers,
// types or payloads: the subclass routes messages to the handlers of their
// types and matches answers to requests.
//
// Callback arguments refer to the decoded message, which is gone when the
// callback returns: a subclass copies what it keeps.
class ClientCommClientChannel : public Channel {
public:
    ClientCommClientChannel(std::string name, Byte number);

    void handleBytes(std::vector<char> bytes) override;

    virtual void gotCapabilities(const PackedList<Blob>& capabilities) = 0;
    // The type names the server enables.
    virtual void gotSettings(const PackedList<String>& settings) = 0;
    // The type and payload are views of the frame.
    virtual void gotMessage(unsigned short number, BytesView type, BytesView payload) = 0;
    virtual void gotResponse(unsigned short number, BytesView payload) = 0;
    virtual void gotNack(unsigned short number, const String& reason) = 0;

    // The client never sends Capabilities on this channel.
    void sendSettings(PackedList<String> typeNames);
    // `messageNumber` is the client-comm number, not the channel's.
    void sendMessageMessage(unsigned short messageNumber, String type, Blob payload);
    void sendResponse(unsigned short messageNumber, Blob payload);
    void sendNack(unsigned short messageNumber, String reason);

private:
    template <class Reader>
    void handleCapabilitiesMessage(Reader& reader);
    template <class Reader>
    void handleSettingsMessage(Reader& reader);
    template <class Reader>
    void handleMessageMessage(Reader& reader);
    template <class Reader>
    void handleResponseMessage(Reader& reader);
    template <class Reader>
    void handleNackMessage(Reader& reader);
};

}  // namespace Protocol::ClientComm
