/*
 * Builds the control channel's pointer messages: each function starts a FrameBuilder with channel
 * 0 and the message id, appends its fields in wire order and takes the finished frame.
 */
#include "tests/peer/PointerFrames.h"

#include "protocol/ids.h"

namespace Peer {

using namespace Protocol;

Frame encodePointerCreate(Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY, const Blob& png)
{
    FrameBuilder b{0, ControlId::PointerCreate};
    writeByte(b.writer, id);
    writeInteger(b.writer, hotspotX);
    writeInteger(b.writer, hotspotY);
    writeBlob(b.writer, png);
    return b.take();
}

Frame encodePointerSetCachedPointer(Byte id)
{
    FrameBuilder b{0, ControlId::PointerSetCachedPointer};
    writeByte(b.writer, id);
    return b.take();
}

Frame encodePointerHide()
{
    // This message has no fields, so the frame is taken as soon as it is begun.
    return FrameBuilder{0, ControlId::PointerHide}.take();
}

Frame encodePointerSetSystemPointer()
{
    return FrameBuilder{0, ControlId::PointerSetSystemPointer}.take();
}

Frame encodePointerPositionUpdate(std::uint16_t x, std::uint16_t y)
{
    FrameBuilder b{0, ControlId::PointerPositionUpdate};
    writeInteger(b.writer, x);
    writeInteger(b.writer, y);
    return b.take();
}

}  // namespace Peer
