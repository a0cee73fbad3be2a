#include "connection/VnRfx7DecoderRunnable.h"

VnRfx7DecoderRunnable::VnRfx7DecoderRunnable(const Rfx7Decoder::Quants& quants, Rfx7Decoder::tilecache_t* cacheEntry,
                                             bool progressive, const VnUpdatePicture* picture,
                                             VnDecodedTile* const* tiles, std::size_t count)
    : quants(quants), cacheEntry(cacheEntry), progressive(progressive), picture(picture), tiles(tiles), count(count)
{
    setAutoDelete(false);
}

namespace {

// The decoder is a work area whose contents do not matter between tiles:
// one per pool thread instead of one per task.
thread_local Rfx7Decoder decoder;

}  // namespace

void VnRfx7DecoderRunnable::decodeIntoOwnImage(VnDecodedTile& tile) const
{
    // An image handed on from a tile drawn before is written over, not
    // allocated again.
    QImage& image = tile.image;
    if (image.size() != QSize(Codecs::TileSize, Codecs::TileSize) || image.format() != QImage::Format_ARGB32 ||
        !image.isDetached())
        image = QImage(Codecs::TileSize, Codecs::TileSize, QImage::Format_ARGB32);
    if (image.isNull())
        return;
    decoder.decodeTileInto(tile.data, quants, cacheEntry, image.bits(), std::uint16_t(image.bytesPerLine()));
}

void VnRfx7DecoderRunnable::run()
{
    // Takes the pixels of a tile the picture's edge cuts; one per thread too.
    static thread_local QImage cutTile(Codecs::TileSize, Codecs::TileSize, QImage::Format_ARGB32);
    for (VnDecodedTile* const* next = tiles; next != tiles + count; ++next) {
        VnDecodedTile* tile = *next;
        // A plain tile starts its place again, also after an earlier tile of
        // the same cell in this message.
        if (cacheEntry && !progressive)
            cacheEntry->valid = false;
        if (!tile->shown) {
            decoder.updateCache(tile->data, quants, cacheEntry);
            continue;
        }
        if (!picture) {
            decodeIntoOwnImage(*tile);
            continue;
        }
        // Straight into the picture where the whole tile fits; through a
        // tile of this thread's own where the picture's edge cuts it.
        if (uchar* pixels = picture->tilePixels(tile->topLeft())) {
            const auto writing = picture->writtenAroundTheCaches() ? Rfx7Decoder::Writing::AroundTheCaches
                                                                   : Rfx7Decoder::Writing::Cached;
            if (decoder.decodeTileInto(tile->data, quants, cacheEntry, pixels, picture->tileStride(), writing))
                picture->markTranslucent();
        } else if (!cutTile.isNull()) {
            if (decoder.decodeTileInto(tile->data, quants, cacheEntry, cutTile.bits(),
                                       std::uint16_t(cutTile.bytesPerLine())))
                picture->markTranslucent();
            picture->draw(cutTile, tile->topLeft());
        } else {
            picture->clear(QRect(tile->topLeft(), QSize(Codecs::TileSize, Codecs::TileSize)));
        }
    }
}
