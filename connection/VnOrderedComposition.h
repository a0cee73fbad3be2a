#pragma once

#include "connection/VnDecodedTile.h"
#include "connection/VnUpdatePicture.h"

#include <QImage>

#include <algorithm>
#include <cstddef>
#include <vector>

// Tiles that may overlap, drawn into the update's picture in message order,
// a later tile's pixels winning as with one painter drawing them one after
// another. They are decoded a batch at a time, each batch on the pool while
// this thread waits, and drawn once their batch is done: a message of any
// number of tiles holds its picture and one batch of tile pictures, never a
// picture per tile. With `reuse`, the pictures of one batch are handed to
// the next one's tiles to decode into (a decoder that writes into an image
// it is given does not allocate one per tile); without, each is let go as
// soon as it is drawn. A tile that fails to decode leaves its place
// transparent.
//
// batchEnd(first) says where the batch that starts at tiles[first] ends (past
// first); decode(first, end) decodes tiles[first] to tiles[end - 1] into their
// images. `picture` may be null: the tiles are then decoded and dropped.
template <class BatchEnd, class DecodeBatch>
void composeInOrder(const std::vector<VnDecodedTile*>& tiles, const VnUpdatePicture* picture, bool reuse,
                    BatchEnd&& batchEnd, DecodeBatch&& decode)
{
    std::vector<QImage> spare;
    for (std::size_t first = 0; first < tiles.size();) {
        const std::size_t end = std::clamp<std::size_t>(batchEnd(first), first + 1, tiles.size());
        spare.resize(std::max(spare.size(), end - first));
        for (std::size_t i = first; i < end; ++i)
            tiles[i]->image = std::move(spare[i - first]);
        decode(first, end);
        for (std::size_t i = first; i < end; ++i) {
            if (picture && tiles[i]->shown) {
                if (tiles[i]->image.isNull())
                    picture->clear(tiles[i]->place());
                else
                    picture->draw(*tiles[i]);
            }
            spare[i - first] = reuse ? std::move(tiles[i]->image) : QImage();
            tiles[i]->image = QImage();
        }
        first = end;
    }
}
