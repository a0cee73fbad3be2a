#pragma once

#include "protocol/channel.h"
#include "protocol/clipboard_messages.h"
#include "protocol/types.h"

#include <string>
#include <vector>

namespace Protocol::Clipboard {

// Client end of the "clipboard" channel. It knows nothing of the local
// clipboard: it decodes the five messages into callbacks and sends them;
// the subclass decides what to offer and what to take.
//
// Callback arguments refer to the decoded message, which is gone when the
// callback returns: a subclass copies what it keeps.
class ClipboardClientChannel : public Channel {
public:
    ClipboardClientChannel(std::string name, Byte number);

    void handleBytes(std::vector<char> bytes) override;

    virtual void gotCapabilities(const PackedList<Blob>& capabilities) = 0;
    virtual void gotSettings(const PackedList<Blob>& settings) = 0;
    virtual void gotFormats(ClipboardIds clipboard, const PackedList<String>& formats) = 0;
    virtual void gotDataRequest(ClipboardIds clipboard, const String& format) = 0;
    virtual void gotDataResponse(RequestStatus status, ClipboardIds clipboard, const String& format,
                                 const Blob& data) = 0;

    void sendCapabilities(PackedList<Blob> capabilities);
    void sendSettings(PackedList<Blob> settings);
    void sendFormats(ClipboardIds clipboard, PackedList<String> formats);
    void sendDataRequest(ClipboardIds clipboard, String format);
    void sendDataResponse(RequestStatus status, ClipboardIds clipboard, String format, Blob data);

private:
    template <class Reader>
    void handleCapabilitiesMessage(Reader& reader);
    template <class Reader>
    void handleSettingsMessage(Reader& reader);
    template <class Reader>
    void handleFormatsMessage(Reader& reader);
    template <class Reader>
    void handleDataRequestMessage(Reader& reader);
    template <class Reader>
    void handleDataResponseMessage(Reader& reader);
};

}  // namespace Protocol::Clipboard
