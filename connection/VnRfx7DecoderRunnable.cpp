#include "connection/VnRfx7DecoderRunnable.h"

#include <bitset>
#include <cstdint>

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

bool VnRfx7DecoderRunnable::writesItsPlace(VnDecodedTile& tile) const
{
    if (picture)
        return true;
    // An image handed on from a tile drawn before is written over, not
    // allocated again.
    QImage& image = tile.image;
    if (image.size() != QSize(Codecs::TileSize, Codecs::TileSize) || image.format() != QImage::Format_ARGB32 ||
        !image.isDetached())
        image = QImage(Codecs::TileSize, Codecs::TileSize, QImage::Format_ARGB32);
    return !image.isNull();
}

void VnRfx7DecoderRunnable::decodeIntoOwnImage(VnDecodedTile& tile) const
{
    if (writesItsPlace(tile))
        decoder.decodeTileInto(tile.data, quants, cacheEntry, tile.image.bits(),
                               std::uint16_t(tile.image.bytesPerLine()));
}

void VnRfx7DecoderRunnable::markReplaced() const
{
    // The tiles share one cell: where each lies in it tells their places
    // apart. Walked from the last, each learns whether one after it writes
    // its place. One whose image cannot be had draws nothing, and leaves
    // the tiles before it showing, as in-order drawing would.
    std::bitset<Codecs::TilePixels> written;
    for (std::size_t i = count; i-- > 0;) {
        VnDecodedTile* tile = tiles[i];
        tile->replaced = false;
        if (!tile->shown)
            continue;
        const std::size_t inCell = std::size_t(std::uint16_t(tile->position.y) % Codecs::TileSize) * Codecs::TileSize +
                                   std::uint16_t(tile->position.x) % Codecs::TileSize;
        if (written.test(inCell))
            tile->replaced = true;
        else if (writesItsPlace(*tile))
            written.set(inCell);
    }
}

void VnRfx7DecoderRunnable::run()
{
    // Takes the pixels of a tile the picture's edge cuts; one per thread too.
    static thread_local QImage cutTile(Codecs::TileSize, Codecs::TileSize, QImage::Format_ARGB32);
    if (count > 1)
        markReplaced();
    for (VnDecodedTile* const* next = tiles; next != tiles + count; ++next) {
        VnDecodedTile* tile = *next;
        // A plain tile starts its place again, also after an earlier tile of
        // the same cell in this message.
        if (cacheEntry && !progressive)
            cacheEntry->valid = false;
        // A tile that is not drawn changes only its cache place: a
        // progressive one adds to it; of plain ones, only the cell's last
        // one leaves anything there.
        if (!tile->drawn()) {
            if (progressive || next + 1 == tiles + count)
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
