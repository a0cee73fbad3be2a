#pragma once

#include "connection/VnDecodedTile.h"

#include "codecs/Rfx7Decoder.h"

#include <QRunnable>

#include <vector>

// Decodes Rfx7 tiles on the decode pool: every tile of one message that
// falls into the same 64-pixel cell, one after another in message order, with
// the cell's cache entry or none, so that no two decodes ever share an entry
// or a place of the picture at the same time and the last tile of the cell
// wins.
//
// With a picture, each tile is decoded straight into it (a tile that the
// picture's edge cuts is decoded aside and its visible part copied in), and
// no tile keeps an image of its own: the caller gives a picture only when
// the tiles of different tasks cannot overlap.
class VnRfx7DecoderRunnable : public QRunnable {
public:
    // `quants`, `cacheEntry` and `picture` outlive the task; the entry and
    // the picture may be null.
    VnRfx7DecoderRunnable(const Rfx7Decoder::Quants& quants, Rfx7Decoder::tilecache_t* cacheEntry, bool progressive,
                          const VnUpdatePicture* picture);

    // The tile is decoded into its own `image`; it must outlive the task.
    void add(VnDecodedTile* tile) { tiles.push_back(tile); }
    void run() override;

private:
    const Rfx7Decoder::Quants& quants;
    Rfx7Decoder::tilecache_t* const cacheEntry;
    const bool progressive;
    const VnUpdatePicture* const picture;
    std::vector<VnDecodedTile*> tiles;
};
