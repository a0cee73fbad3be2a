/*
 * Decides whether one capability blob grants a codec: its first byte settles the matter, or
 * announces a list of codec ids to search.
 */
#include "protocol/codec_negotiation.h"

#include "protocol/field_codec.h"
#include "protocol/ids.h"

#include <algorithm>

namespace Protocol {

bool codecNegotiated(const Blob& capability, Byte codec)
{
    return codecNegotiated(BytesView(capability.data(), capability.size()), codec);
}

bool codecNegotiated(BytesView capability, Byte codec)
{
    if (capability.empty())
        return false;
    const auto id = static_cast<Byte>(capability.front());
    if ((codec == Rfx7Codec || codec == JpegCodec) && id == codec)
        return true;
    if (id != MultiCodecCapabilityId)
        return false;
    // A Length running past the blob's end makes readBlob fail, so a truncated list grants
    // nothing.
    auto reader = makeReader(capability.data() + 1, capability.data() + capability.size());
    Blob codecs;
    if (!readBlob(reader, codecs))
        return false;
    return std::find(codecs.begin(), codecs.end(), static_cast<char>(codec)) != codecs.end();
}

}  // namespace Protocol
