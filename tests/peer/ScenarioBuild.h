#pragma once

#include "protocol/types.h"
#include "tests/support/rfx7_tile_builder.h"

#include <cstdint>
#include <map>
#include <tuple>

namespace Peer {

// What the steps of one scenario know of each other while it is loaded: the
// last Rfx7 tile coded at each 64-pixel place of each surface, which a
// progressive tile corrects. It follows the client's tile cache: a surface
// created or destroyed starts afresh, a resize drops the places outside.
class ScenarioBuild {
public:
    const TestSupport::Rfx7Tile* lastRfx7Tile(Protocol::Word surface, Protocol::Point position) const;
    void setLastRfx7Tile(Protocol::Word surface, Protocol::Point position, const TestSupport::Rfx7Tile& tile);
    void forgetSurface(Protocol::Word surface);
    void trimSurface(Protocol::Word surface, std::uint16_t width, std::uint16_t height);

private:
    using Place = std::tuple<Protocol::Word, std::uint16_t, std::uint16_t>;  // surface, y and x of the cell
    static Place place(Protocol::Word surface, Protocol::Point position);

    std::map<Place, TestSupport::Rfx7Tile> places;
};

}  // namespace Peer
