/*
 * Encodes the session messages of channel 0. Each function starts a FrameBuilder with the channel
 * and message id, appends the fields in wire order and moves the bytes out with take(), so the
 * builder is spent after that.
 */
#include "tests/peer/ControlFrames.h"

#include "protocol/ids.h"

namespace Peer {

using namespace Protocol;

Frame encodeDisconnect(const String& reason, Byte code)
{
    FrameBuilder b{0, ControlId::Disconnect};
    writeString(b.writer, reason);
    writeByte(b.writer, code);
    return b.take();
}

Frame encodeIdentity(Byte version, const String& name)
{
    FrameBuilder b{0, ControlId::Identity};
    writeByte(b.writer, version);
    writeString(b.writer, name);
    return b.take();
}

Frame encodeCapabilities(const std::list<Blob>& granted)
{
    FrameBuilder b{0, ControlId::Capabilities};
    // No count is written before the blobs, so an empty list leaves just the two leading bytes.
    for (const auto& blob : granted)
        writeBlob(b.writer, blob);
    return b.take();
}

Frame encodeSettings(const std::list<Blob>& settings)
{
    FrameBuilder b{0, ControlId::Settings};
    for (const auto& blob : settings)
        writeBlob(b.writer, blob);
    return b.take();
}

// The result comes before the channel number; both are single bytes, so swapping them would go
// unnoticed here.
Frame encodeChannelOpen(const String& name, Byte result, Byte number)
{
    FrameBuilder b{0, ControlId::ChannelOpen};
    writeString(b.writer, name);
    writeByte(b.writer, result);
    writeByte(b.writer, number);
    return b.take();
}

Frame encodeChannelClose(Byte number)
{
    FrameBuilder b{0, ControlId::ChannelClose};
    writeByte(b.writer, number);
    return b.take();
}

}  // namespace Peer
