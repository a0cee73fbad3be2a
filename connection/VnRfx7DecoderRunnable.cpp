#include "connection/VnRfx7DecoderRunnable.h"

VnRfx7DecoderRunnable::VnRfx7DecoderRunnable(const Rfx7Decoder::Quants& quants, Rfx7Decoder::tilecache_t* cacheEntry,
                                             bool progressive, const VnUpdatePicture* picture)
    : quants(quants), cacheEntry(cacheEntry), progressive(progressive), picture(picture)
{
    setAutoDelete(false);
}

void VnRfx7DecoderRunnable::run()
{
    // The decoder is a 36 KB work area whose contents do not matter between
    // tiles: one per pool thread instead of one per task.
    static thread_local Rfx7Decoder decoder;
    for (VnDecodedTile* tile : tiles) {
        // A plain tile starts its place again, also after an earlier tile of
        // the same cell in this message.
        if (cacheEntry && !progressive)
            cacheEntry->valid = false;
        tile->image = decoder.decodeTile(tile->data, quants.y, quants.cb, quants.cr, cacheEntry);
        if (!picture)
            continue;
        if (tile->image.isNull())
            picture->clear(QRect(tile->topLeft(), QSize(Codecs::TileSize, Codecs::TileSize)));
        else
            picture->draw(*tile);
        tile->image = QImage();
    }
}
