/*
 * Builds the two channel 0 frames around a network measurement: a bare id to begin, an id and a
 * 64-bit value to end.
 */
#include "tests/peer/NetworkDetectFrames.h"

#include "protocol/ids.h"

namespace Peer {

using namespace Protocol;

Frame encodeNetworkDetectBegin()
{
    return FrameBuilder{0, ControlId::NetworkDetectBegin}.take();
}

Frame encodeNetworkDetectEnd(std::uint64_t value)
{
    FrameBuilder b{0, ControlId::NetworkDetectEnd};
    writeInteger(b.writer, value);
    return b.take();
}

}  // namespace Peer
