#pragma once

#include "connection/VnDecodedTile.h"
#include "connection/VnUpdatePicture.h"

#include "codecs/Rfx7Decoder.h"

#include <QRunnable>

#include <cstddef>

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
//
// What a tile costs follows what it can change. A shown tile whose whole
// place a later tile of the task writes is replaced (see VnDecodedTile):
// like a tile that is not shown, it is decoded only as far as the cell's
// cache place needs. In a progressive update that is the correction it adds
// to the place; in a plain one nothing at all, as every plain tile starts
// the place again and only the cell's last one leaves anything there. A
// task of thousands of plain tiles at one place decodes one of them.
class VnRfx7DecoderRunnable : public QRunnable {
public:
    // `quants`, `cacheEntry`, `picture` and the `count` tiles from `tiles`
    // on outlive the task; the entry and the picture may be null. Without a
    // picture each tile is decoded into its own `image` (an ARGB32 image of
    // 64x64 that the tile holds already is written over).
    VnRfx7DecoderRunnable(const Rfx7Decoder::Quants& quants, Rfx7Decoder::tilecache_t* cacheEntry, bool progressive,
                          const VnUpdatePicture* picture, VnDecodedTile* const* tiles, std::size_t count);

    void run() override;

private:
    // Marks each shown tile whose place a later one of the task writes whole.
    void markReplaced() const;
    // Whether the tile, shown and not replaced, writes its whole place: into
    // the picture always (its pixels or a clear); into an image of its own
    // once that image is had, which this makes sure of.
    bool writesItsPlace(VnDecodedTile& tile) const;
    void decodeIntoOwnImage(VnDecodedTile& tile) const;

    const Rfx7Decoder::Quants& quants;
    Rfx7Decoder::tilecache_t* const cacheEntry;
    const bool progressive;
    const VnUpdatePicture* const picture;
    VnDecodedTile* const* const tiles;
    const std::size_t count;
};
