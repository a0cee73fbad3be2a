#pragma once

#include "codecs/Rfx7Decoder.h"

#include <QSize>

#include <cstddef>
#include <memory>
#include <vector>

// The progressive tile cache of one surface: an entry for each 64x64 place
// a tile reached, found by the place's index on the surface's grid. Finding
// the entries of a frame reads one small table, not a tree whose nodes lie
// apart; the table costs a pointer a place.
class VnTileCache {
public:
    using Entry = Rfx7Decoder::tilecache_t;

    explicit VnTileCache(QSize surfaceSize);

    // The entry of the place whose tile key (Codecs::tileKey) is `key`,
    // found or made (a new one is invalid); null for a place off the grid.
    Entry* entry(unsigned int key);
    // The surface takes this size: entries of places outside it go.
    void resize(QSize surfaceSize);
    // How many places have an entry.
    std::size_t entries() const;

private:
    static int placesAlong(int side);

    int columns = 0;
    int rows = 0;
    std::vector<std::unique_ptr<Entry>> places;  // row by row
};
