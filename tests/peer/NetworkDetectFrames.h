#pragma once

// Server-to-client network-detection brackets of the control channel.

#include "tests/peer/FrameBuilder.h"

#include <cstdint>

namespace Peer {

Frame encodeNetworkDetectBegin();
// The client returns `value` unchanged in its NetworkDetectResults.
Frame encodeNetworkDetectEnd(std::uint64_t value);

}  // namespace Peer
