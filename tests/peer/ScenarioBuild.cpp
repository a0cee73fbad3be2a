/*
 * Keeps tiles in an ordered map keyed by surface, then row, then column, with positions first cut
 * down to their cell. That order puts a surface's tiles side by side, so dropping or trimming one
 * surface walks a single range.
 */
#include "tests/peer/ScenarioBuild.h"

namespace Peer {

namespace {

// Tile places are cells of 64 pixels, coordinates taken as unsigned 16 bits.
std::uint16_t cell(std::int16_t coordinate)
{
    // 100 becomes 64, and -1 is taken as 65535 and becomes 65472.
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(coordinate) & 0xFFC0u);
}

std::uint16_t roundUp(std::uint16_t size)
{
    return static_cast<std::uint16_t>((size + 63u) & 0xFFC0u);
}

}  // namespace

ScenarioBuild::Place ScenarioBuild::place(Protocol::Word surface, Protocol::Point position)
{
    return {surface, cell(position.y), cell(position.x)};
}

const TestSupport::Rfx7Tile* ScenarioBuild::lastRfx7Tile(Protocol::Word surface, Protocol::Point position) const
{
    const auto it = places.find(place(surface, position));
    return it == places.end() ? nullptr : &it->second;
}

void ScenarioBuild::setLastRfx7Tile(Protocol::Word surface, Protocol::Point position, const TestSupport::Rfx7Tile& tile)
{
    places[place(surface, position)] = tile;
}

void ScenarioBuild::forgetSurface(Protocol::Word surface)
{
    places.erase(places.lower_bound({surface, 0, 0}), places.upper_bound({surface, 0xFFFF, 0xFFFF}));
}

void ScenarioBuild::trimSurface(Protocol::Word surface, std::uint16_t width, std::uint16_t height)
{
    for (auto it = places.lower_bound({surface, 0, 0}); it != places.end() && std::get<0>(it->first) == surface;) {
        // A cell stays if the surface covers any part of it: width 100 rounds up to 128, so column
        // 64 is kept and column 128 goes.
        if (std::get<2>(it->first) >= roundUp(width) || std::get<1>(it->first) >= roundUp(height))
            it = places.erase(it);
        else
            ++it;
    }
}

}  // namespace Peer
