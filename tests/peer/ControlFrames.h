#pragma once

// Server-to-client session messages of the control channel.

#include "tests/peer/FrameBuilder.h"

#include <list>

namespace Peer {

Frame encodeDisconnect(const Protocol::String& reason, Protocol::Byte code);
Frame encodeIdentity(Protocol::Byte version, const Protocol::String& name);
// The granted capabilities: one Blob each, to the end of the frame.
Frame encodeCapabilities(const std::list<Protocol::Blob>& granted);
// The server's settings: one Blob each, to the end of the frame.
Frame encodeSettings(const std::list<Protocol::Blob>& settings);
Frame encodeChannelOpen(const Protocol::String& name, Protocol::Byte result, Protocol::Byte number);
Frame encodeChannelClose(Protocol::Byte number);

}  // namespace Peer
