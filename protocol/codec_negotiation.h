#pragma once

#include "protocol/types.h"

namespace Protocol {

// Whether one capability blob that the server granted grants `codec`.
// Rfx7 and JPEG have capabilities of their own; every codec can also be
// granted through the multi-codec capability's list of codec ids.
bool codecNegotiated(BytesView capability, Byte codec);
bool codecNegotiated(const Blob& capability, Byte codec);

}  // namespace Protocol
