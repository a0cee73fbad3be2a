#pragma once

#include "connection/VnDecodedTile.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <vector>

// Tiles that may overlap, drawn into the update's picture in message order,
// a later tile's pixels winning as with one painter drawing them one after
// another. They are decoded `batch` at a time, each batch on the pool while
// this thread waits, and drawn once their batch is done: a message of any
// number of tiles holds its picture and one batch of tile pictures, never a
// picture per tile. The pictures of one batch are handed to the next one's
// tiles to decode into (a decoder that writes into an image it is given
// does not allocate one per tile).
//
// decode(first, end) decodes tiles[first] to tiles[end - 1] into their
// images. `picture` may be null: the tiles are then decoded and dropped.
template <class DecodeBatch>
void composeInOrder(const std::vector<VnDecodedTile*>& tiles, const VnUpdatePicture* picture, std::size_t batch,
                    DecodeBatch&& decode)
{
    batch = std::max<std::size_t>(batch, 1);
    std::vector<QImage> spare(std::min(batch, tiles.size()));
    for (std::size_t first = 0; first < tiles.size(); first += batch) {
        const std::size_t end = std::min(first + batch, tiles.size());
        for (std::size_t i = first; i < end; ++i)
            tiles[i]->image = std::move(spare[i - first]);
        decode(first, end);
        for (std::size_t i = first; i < end; ++i) {
            if (picture && !tiles[i]->image.isNull())
                picture->draw(*tiles[i]);
            spare[i - first] = std::move(tiles[i]->image);
        }
    }
}
