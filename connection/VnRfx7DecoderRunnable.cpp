#include "connection/VnRfx7DecoderRunnable.h"

VnRfx7DecoderRunnable::VnRfx7DecoderRunnable(const Rfx7Decoder::Quants& quants, Rfx7Decoder::tilecache_t* cacheEntry,
                                             bool progressive, const VnUpdatePicture* picture,
                                             VnDecodedTile* const* tiles, std::size_t count)
    : quants(quants), cacheEntry(cacheEntry), progressive(progressive), picture(picture), tiles(tiles), count(count)
{
    setAutoDelete(false);
}

void VnRfx7DecoderRunnable::run()
{
    // The decoder is a work area whose contents do not matter between tiles:
    // one per pool thread instead of one per task; so is the tile that
    // takes the pixels of a tile the picture's edge cuts.
    static thread_local Rfx7Decoder decoder;
    static thread_local QImage cutTile(Codecs::TileSize, Codecs::TileSize, QImage::Format_ARGB32);
    for (VnDecodedTile* const* next = tiles; next != tiles + count; ++next) {
        VnDecodedTile* tile = *next;
        // A plain tile starts its place again, also after an earlier tile of
        // the same cell in this message.
        if (cacheEntry && !progressive)
            cacheEntry->valid = false;
        if (!picture) {
            tile->image = decoder.decodeTile(tile->data, quants.y, quants.cb, quants.cr, cacheEntry);
            continue;
        }
        // Straight into the picture where the whole tile fits; through a
        // tile of this thread's own where the picture's edge cuts it.
        if (uchar* pixels = picture->tilePixels(tile->topLeft())) {
            decoder.decodeTileInto(tile->data, quants, cacheEntry, pixels, picture->tileStride(),
                                   Rfx7Decoder::Writing::AroundTheCaches);
        } else if (!cutTile.isNull()) {
            decoder.decodeTileInto(tile->data, quants, cacheEntry, cutTile.bits(),
                                   std::uint16_t(cutTile.bytesPerLine()));
            picture->draw(cutTile, tile->topLeft());
        } else {
            picture->clear(QRect(tile->topLeft(), QSize(Codecs::TileSize, Codecs::TileSize)));
        }
    }
}
