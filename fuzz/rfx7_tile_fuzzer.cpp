// Decodes arbitrary tile data with arbitrary quantisation values, alone, into
// a new cache entry, and as a correction against a valid entry, and checks
// that every decode yields a 64x64 tile of the format its entry implies.
#include "codecs/Rfx7Decoder.h"
#include "fuzz/rfx7_tile_input.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkTile(const QImage& image)
{
    check(!image.isNull());
    check(image.width() == 64 && image.height() == 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < Rfx7Fuzz::HeaderBytes)
        return 0;
    const unsigned mode = data[0] % 4;
    const unsigned char* quantY = data + 1;
    const unsigned char* quantCb = data + 11;
    const unsigned char* quantCr = data + 21;
    const unsigned char* tile = data + Rfx7Fuzz::HeaderBytes;
    const unsigned long length = size - Rfx7Fuzz::HeaderBytes;

    auto decoder = std::make_unique<Rfx7Decoder>();
    if (mode == Rfx7Fuzz::NoEntry) {
        checkTile(decoder->decode_tile_data(tile, length, quantY, quantCb, quantCr, nullptr));
        return 0;
    }

    auto entry = std::make_unique<Rfx7Decoder::tilecache_t>();
    const QImage key = decoder->decode_tile_data(tile, length, quantY, quantCb, quantCr, entry.get());
    checkTile(key);
    check(entry->valid);
    check(key.hasAlphaChannel() == entry->hasAlpha);
    if (mode == Rfx7Fuzz::NewEntry)
        return 0;

    if (mode == Rfx7Fuzz::CorrectionWithAlpha)
        entry->hasAlpha = true;
    const auto alpha = entry->ralpha;
    const QImage corrected = decoder->decode_tile_data(tile, length, quantY, quantCb, quantCr, entry.get());
    checkTile(corrected);
    check(corrected.hasAlphaChannel() == entry->hasAlpha);
    check(!entry->hasAlpha || entry->ralpha == alpha);
    return 0;
}
