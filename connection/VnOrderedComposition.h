#pragma once

#include "connection/VnDecodedTile.h"
#include "connection/VnUpdatePicture.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <vector>

// Whether the tile's picture writes all of its place.
inline bool fillsItsPlace(const VnDecodedTile& tile)
{
    return !tile.image.isNull() && tile.image.width() >= tile.size.width() && tile.image.height() >= tile.size.height();
}

// The places of the drawn tiles from tiles[first] on that no drawn tile
// before it covers, cleared: `picture`, whose memory is written only where
// tiles and clears have written it, then holds nothing else.
void clearUnwrittenPlaces(const VnUpdatePicture& picture, const std::vector<VnDecodedTile*>& tiles, std::size_t first);

// Tiles that may overlap, drawn into the update's picture in message order,
// a later tile's pixels winning as with one painter drawing them one after
// another. They are decoded a batch at a time, each batch on the pool while
// this thread waits, and drawn once their batch is done: a message of any
// number of tiles holds its picture and one batch of tile pictures, never a
// picture per tile. With `reuse`, the pictures of one batch are handed to
// the next one's tiles to decode into (a decoder that writes into an image
// it is given does not allocate one per tile); without, each is let go as
// soon as it is drawn. A tile that fails to decode draws nothing, and one
// whose picture is smaller than its place (as its headers gave it) draws what
// it has: either way the rest of its place shows the tiles before it, or is
// transparent, as if one painter drew the pictures one after another into a
// transparent picture. A tile that a later one replaces is not drawn.
//
// batchEnd(first) says where the batch that starts at tiles[first] ends (past
// first); decode(first, end) decodes tiles[first] to tiles[end - 1] into their
// images. `picture` may be null: the tiles are then decoded and dropped.
template <class BatchEnd, class DecodeBatch>
void composeInOrder(const std::vector<VnDecodedTile*>& tiles, const VnUpdatePicture* picture, bool reuse,
                    BatchEnd&& batchEnd, DecodeBatch&& decode)
{
    // A picture whose memory is not cleared leaves each tile's place to its
    // tile, and clears only the rest: as long as every tile fills its place,
    // nothing is written twice. Once one does not, what no tile has written
    // yet is cleared, and from then on the memory holds nothing unwritten.
    bool unwrittenCleared = !picture || picture->unwrittenIsTransparent();
    std::vector<QImage> spare;
    for (std::size_t first = 0; first < tiles.size();) {
        const std::size_t end = std::clamp<std::size_t>(batchEnd(first), first + 1, tiles.size());
        spare.resize(std::max(spare.size(), end - first));
        for (std::size_t i = first; i < end; ++i)
            tiles[i]->image = std::move(spare[i - first]);
        decode(first, end);
        for (std::size_t i = first; i < end; ++i) {
            if (picture && tiles[i]->drawn()) {
                if (!unwrittenCleared && !fillsItsPlace(*tiles[i])) {
                    clearUnwrittenPlaces(*picture, tiles, i);
                    unwrittenCleared = true;
                }
                if (!tiles[i]->image.isNull())
                    picture->draw(*tiles[i]);
            }
            spare[i - first] = reuse ? std::move(tiles[i]->image) : QImage();
            tiles[i]->image = QImage();
        }
        first = end;
    }
}
