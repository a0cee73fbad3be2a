#pragma once

// The "clipboard" channel as the server speaks it: its five messages, which
// have the same layouts both ways, and what the client's frames say.

#include "tests/peer/FrameBuilder.h"

#include <QByteArray>
#include <QJsonObject>

#include <list>

namespace Peer {

// `channel` is the number the server gave the channel.
Frame encodeClipboardCapabilities(Protocol::Byte channel, const std::list<Protocol::Blob>& capabilities);
Frame encodeClipboardSettings(Protocol::Byte channel, const std::list<Protocol::Blob>& settings);
Frame encodeClipboardFormats(Protocol::Byte channel, Protocol::Byte clipboard,
                             const std::list<Protocol::String>& formats);
Frame encodeClipboardDataRequest(Protocol::Byte channel, Protocol::Byte clipboard, const Protocol::String& format);
Frame encodeClipboardDataResponse(Protocol::Byte channel, Protocol::Byte status, Protocol::Byte clipboard,
                                  const Protocol::String& format, const Protocol::Blob& data);

// {"message":"Formats","clipboard":0,"formats":["text/plain"]} and so on;
// data travels as "data" (hex) and, decoded as UTF-8, "text".
QJsonObject summariseClipboardFrame(const QByteArray& frame);

}  // namespace Peer
