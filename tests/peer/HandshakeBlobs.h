#pragma once

// Capability and setting blobs that the server sends in its Capabilities and
// Settings messages. A blob's first byte is its id; numbers little-endian.

#include "protocol/types.h"

#include <cstdint>
#include <list>
#include <vector>

namespace Peer {

// The capability id byte followed by a Blob of codec ids.
Protocol::Blob multiCodecCapability(const std::vector<Protocol::Byte>& codecs);
// Which codecs a list of granted capability blobs grants, as the client reads
// them: 2 and 3 by their own id, 2 to 7 inside a multi-codec blob.
std::vector<Protocol::Byte> grantedCodecs(const std::list<Protocol::Blob>& granted);
bool grantsPassword(const std::list<Protocol::Blob>& granted);

Protocol::Blob keyboardSetting(std::uint32_t layout, std::uint32_t type);
// The millimetre values are written only when both are given (non-zero).
Protocol::Blob geometrySetting(std::uint16_t width, std::uint16_t height, std::uint32_t widthMM = 0,
                               std::uint32_t heightMM = 0);
Protocol::Blob automaticAdjustSetting(bool enabled);
// Compression (4), frame rate (5) and frame window (6): value, minimum, maximum.
Protocol::Blob rangeSetting(Protocol::Byte id, Protocol::Byte value, Protocol::Byte minimum, Protocol::Byte maximum);
// Small (7) or big (8) block image format: one codec id.
Protocol::Blob imageFormatSetting(Protocol::Byte id, Protocol::Byte codec);
Protocol::Blob bigBlockMinimumSizeSetting(std::uint16_t width, std::uint16_t height);
Protocol::Blob highQualityUpgradesSetting(bool enabled);

}  // namespace Peer
