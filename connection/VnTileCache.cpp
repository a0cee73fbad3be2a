/*
 * Keeps tile entries in a flat table of owning pointers, sized from the surface. Lookups allocate
 * an entry on first use; a resize rebuilds the table, since each index depends on the column
 * count.
 */
#include "connection/VnTileCache.h"

#include <algorithm>

namespace {

constexpr int PlaceSide = 64;

}  // namespace

VnTileCache::VnTileCache(QSize surfaceSize)
    : columns(placesAlong(surfaceSize.width()))
    , rows(placesAlong(surfaceSize.height()))
    , places(std::size_t(columns) * std::size_t(rows))
{
}

int VnTileCache::placesAlong(int side)
{
    // Rounds up so a partial tile at the edge gets a place: 65 gives 128 / 64 = 2; zero or
    // negative gives 0.
    return (std::max(side, 0) + PlaceSide - 1) / PlaceSide;
}

VnTileCache::Entry* VnTileCache::entry(unsigned int key)
{
    // Key 0x00800041 holds x 65 and y 128: column 1, row 2. Neither can be negative, so upper
    // bounds suffice.
    const int column = int(key & 0xFFFFu) / PlaceSide;
    const int row = int(key >> 16) / PlaceSide;
    if (column >= columns || row >= rows)
        return nullptr;
    std::unique_ptr<Entry>& place = places[std::size_t(row) * std::size_t(columns) + std::size_t(column)];
    if (!place)
        place = std::make_unique<Entry>();
    return place.get();
}

void VnTileCache::resize(QSize surfaceSize)
{
    const int newColumns = placesAlong(surfaceSize.width());
    const int newRows = placesAlong(surfaceSize.height());
    if (newColumns == columns && newRows == rows)
        return;
    std::vector<std::unique_ptr<Entry>> kept(std::size_t(newColumns) * std::size_t(newRows));
    for (int row = 0; row < std::min(rows, newRows); ++row) {
        for (int column = 0; column < std::min(columns, newColumns); ++column)
            kept[std::size_t(row) * std::size_t(newColumns) + std::size_t(column)] =
                std::move(places[std::size_t(row) * std::size_t(columns) + std::size_t(column)]);
    }
    // Destroys the entries not moved; moved ones keep their addresses.
    places = std::move(kept);
    columns = newColumns;
    rows = newRows;
}

std::size_t VnTileCache::entries() const
{
    return std::size_t(std::count_if(places.begin(), places.end(), [](const auto& place) { return bool(place); }));
}
