#pragma once

#include "protocol/clipboard_channel.h"
#include "protocol/types.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <list>
#include <string>

class RdpMaster;

// The only clipboard format the client handles.
extern const Protocol::String FORMAT_TEXT_PLAIN;

// The session's end of the "clipboard" channel. Built on the connection
// thread when the server opens the channel, it lives on the controller's
// thread from the end of its constructor; the protocol callbacks run on the
// connection thread and post their work there.
class VnClipboardChannel : public QObject, public Protocol::Clipboard::ClipboardClientChannel {
    Q_OBJECT

public:
    static const QString Name;

    VnClipboardChannel(std::string name, Protocol::Byte number, RdpMaster* master, QObject* parent = nullptr);
    ~VnClipboardChannel() override;

    QString name() const { return Name; }

    // Offers transfers both ways.
    void sendCapabilities();

    void gotCapabilities(const std::list<Protocol::Blob>& capabilities) override;
    void gotSettings(const std::list<Protocol::Blob>& settings) override;
    void gotFormats(Protocol::Clipboard::ClipboardIds clipboard, const std::list<Protocol::String>& formats) override;
    void gotDataRequest(Protocol::Clipboard::ClipboardIds clipboard, const Protocol::String& format) override;
    void gotDataResponse(Protocol::Clipboard::RequestStatus status, Protocol::Clipboard::ClipboardIds clipboard,
                         const Protocol::String& format, const Protocol::Blob& data) override;

private:
    void handleSettings(const std::list<Protocol::Blob>& settings);
    void handleFormats(Protocol::Clipboard::ClipboardIds clipboard, const std::list<Protocol::String>& formats);
    void handleDataRequest(Protocol::Clipboard::ClipboardIds clipboard, const Protocol::String& format);
    void handleDataResponse(Protocol::Clipboard::RequestStatus status, Protocol::Clipboard::ClipboardIds clipboard,
                            const Protocol::String& format, const Protocol::Blob& data);

    QPointer<RdpMaster> master;
};
