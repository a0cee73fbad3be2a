// Decodes arbitrary tile data with every implementation table the CPU runs
// and aborts on any difference from the scalar reference: the tile images,
// the cache entries, and the tile data read as one entropy stream from a bit
// position of its own. The data sits in a buffer of exactly its size, so the
// address sanitizer also sees any read past its end.
#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"
#include "fuzz/rfx7_tile_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Decoding {
    QImage image;
    std::unique_ptr<Rfx7Decoder::tilecache_t> entry = std::make_unique<Rfx7Decoder::tilecache_t>();
};

// The input's entry mode decides whether a cache entry takes part and
// whether the tile is decoded a second time as a correction.
Decoding decode(const Codecs::Rfx7Kernels& kernels, unsigned mode, const unsigned char* quant,
                const unsigned char* tile, unsigned long length)
{
    auto decoder = std::make_unique<Rfx7Decoder>();
    Decoding d;
    Rfx7Decoder::tilecache_t* entry = mode == Rfx7Fuzz::NoEntry ? nullptr : d.entry.get();
    d.image = decoder->decode_tile_data(tile, length, quant, quant + 10, quant + 20, entry, kernels);
    if (mode == Rfx7Fuzz::Correction || mode == Rfx7Fuzz::CorrectionWithAlpha) {
        if (mode == Rfx7Fuzz::CorrectionWithAlpha)
            d.entry->hasAlpha = true;
        d.image = decoder->decode_tile_data(tile, length, quant, quant + 10, quant + 20, entry, kernels);
    }
    return d;
}

void checkSame(const Decoding& a, const Decoding& b)
{
    check(a.image.format() == b.image.format() && a.image.size() == b.image.size());
    for (int row = 0; row < a.image.height(); ++row)
        check(std::equal(a.image.constScanLine(row), a.image.constScanLine(row) + a.image.bytesPerLine(),
                         b.image.constScanLine(row)));
    check(a.entry->valid == b.entry->valid && a.entry->hasAlpha == b.entry->hasAlpha);
    check(!a.entry->valid || a.entry->coeffs == b.entry->coeffs);
    check(!a.entry->hasAlpha || a.entry->ralpha == b.entry->ralpha);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < Rfx7Fuzz::HeaderBytes)
        return 0;
    const unsigned mode = data[0] % 4;
    const unsigned char* quant = data + 1;
    const std::vector<unsigned char> tile(data + Rfx7Fuzz::HeaderBytes, data + size);
    // The tile in a buffer of exactly its size (none at all when empty).
    const auto exact = std::make_unique<unsigned char[]>(tile.size());
    std::copy(tile.begin(), tile.end(), exact.get());
    const unsigned char* bytes = tile.empty() ? nullptr : exact.get();

    const Decoding expected = decode(Codecs::referenceKernels(), mode, quant, bytes, tile.size());
    const std::uint64_t startBit = (data[0] >> 2) * 3;
    const auto count = static_cast<std::uint32_t>(quant[0] * 64 + quant[1]);
    std::vector<std::int16_t> values(count), expectedValues(count);
    std::vector<unsigned char> octets(count), expectedOctets(count);
    const std::uint64_t expectedEnd =
        Codecs::reference::rlgr3(bytes, tile.size(), startBit, expectedValues.data(), count);
    Codecs::reference::rlgr3Bytes(bytes, tile.size(), startBit, expectedOctets.data(), count);

    for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
        checkSame(decode(*kernels, mode, quant, bytes, tile.size()), expected);
        check(kernels->rlgr3(bytes, tile.size(), startBit, values.data(), count) == expectedEnd);
        check(values == expectedValues);
        check(kernels->rlgr3Bytes(bytes, tile.size(), startBit, octets.data(), count) == expectedEnd);
        check(octets == expectedOctets);
    }
    return 0;
}
