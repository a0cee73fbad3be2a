#pragma once

// Server-to-client pointer messages of the control channel.

#include "tests/peer/FrameBuilder.h"

#include <cstdint>

namespace Peer {

// `png` is the pointer picture as a PNG file.
Frame encodePointerCreate(Protocol::Byte id, std::uint16_t hotspotX, std::uint16_t hotspotY, const Protocol::Blob& png);
Frame encodePointerSetCachedPointer(Protocol::Byte id);
Frame encodePointerHide();
Frame encodePointerSetSystemPointer();
Frame encodePointerPositionUpdate(std::uint16_t x, std::uint16_t y);

}  // namespace Peer
