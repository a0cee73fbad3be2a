#pragma once

// Server-to-client surface messages of the control channel.

#include "tests/peer/FrameBuilder.h"

#include <array>
#include <cstdint>
#include <list>

namespace Peer {

// Ten values per plane in the codec's sub-band order (LL3 ... HH1).
struct Rfx7Quantisation {
    std::array<Protocol::Byte, 10> y{};
    std::array<Protocol::Byte, 10> cb{};
    std::array<Protocol::Byte, 10> cr{};

    // The usual RemoteFX values, coarser towards the high sub-bands.
    static Rfx7Quantisation usual()
    {
        const std::array<Protocol::Byte, 10> values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
        return {values, values, values};
    }
};

Frame encodeSurfaceCreate(Protocol::Word surface, std::uint16_t width, std::uint16_t height);
Frame encodeSurfaceDestroy(Protocol::Word surface);
Frame encodeSurfaceResize(Protocol::Word surface, std::uint16_t width, std::uint16_t height);
// Codec 2, or 7 when `progressive`.
Frame encodeRfx7SurfaceBits(Protocol::Word surface, bool progressive, const Rfx7Quantisation& quantisation,
                            const std::vector<Protocol::Rect>& rects, const std::list<Protocol::Tile>& tiles);
// Codecs 3 to 6. Any other byte is written as given, so that a scenario can
// send a message the client must refuse.
Frame encodeImageSurfaceBits(Protocol::Word surface, Protocol::Byte codec, const std::vector<Protocol::Rect>& rects,
                             const std::list<Protocol::Tile>& tiles);
Frame encodeSurfaceCopy(Protocol::Word source, const std::vector<Protocol::Rect>& rects, Protocol::Word destination,
                        Protocol::Point offset);
Frame encodeSurfaceFrameBegin(std::uint16_t frame);
Frame encodeSurfaceFrameEnd(std::uint16_t frame);

}  // namespace Peer
