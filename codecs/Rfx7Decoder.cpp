#include "codecs/Rfx7Decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The alpha stream starts at the first multiple of 64 bits after the colour
// stream (64 bits on when it ends on one); none starts at or past the end.
std::uint64_t alphaStreamStart(std::uint64_t colourBits)
{
    return (colourBits / 64 + 1) * 64;
}

std::uint64_t bitsIn(unsigned long length)
{
    const auto bytes = std::min<std::uint64_t>(length, Codecs::ReadBitStream<const unsigned char*>::MaxBytes);
    return 8 * bytes;
}

// The coefficients of a place plus its correction, modulo 2^16, into both.
// The two never overlap, which lets the compiler run the loop on vectors.
void addCorrection(std::int16_t* __restrict cached, std::int16_t* __restrict correction)
{
    for (int i = 0; i < Codecs::TileColourValues; ++i) {
        cached[i] = Codecs::wrap16(cached[i] + correction[i]);
        correction[i] = cached[i];
    }
}

// A tile's coefficients into its cache entry, around the caches where the
// processor allows: the entry is read again only by a correction in a later
// frame, if ever, when it has long left the caches, and a frame's entries
// are far larger than they are. Streamed, the entry's lines are not read
// before they are overwritten, and the decode keeps its own data cached.
void storeInEntry(std::int16_t* entry, const std::int16_t* coefficients)
{
#if defined(__SSE2__)
    constexpr int Lanes = 8;
    static_assert(Codecs::TileColourValues % Lanes == 0);
    // An allocator may give less than the entry asks for.
    if (reinterpret_cast<std::uintptr_t>(entry) % 16 != 0) {
        std::memcpy(entry, coefficients, sizeof(std::int16_t) * Codecs::TileColourValues);
        return;
    }
    for (int i = 0; i < Codecs::TileColourValues; i += Lanes)
        _mm_stream_si128(reinterpret_cast<__m128i*>(entry + i),
                         _mm_load_si128(reinterpret_cast<const __m128i*>(coefficients + i)));
    // Streamed stores are ordered with no other: they are all done before
    // the task that made them ends.
    _mm_sfence();
#else
    std::memcpy(entry, coefficients, sizeof(std::int16_t) * Codecs::TileColourValues);
#endif
}

}  // namespace

QImage Rfx7Decoder::decodeTile(const std::vector<char>& data, const QuantValues& quantY, const QuantValues& quantCb,
                               const QuantValues& quantCr, tilecache_t* entry)
{
    return decode_tile_data(reinterpret_cast<const unsigned char*>(data.data()), data.size(), quantY.data(),
                            quantCb.data(), quantCr.data(), entry);
}

QImage Rfx7Decoder::decodeTile(const std::vector<char>& data, const Quants& quants)
{
    return decodeTile(data, quants.y, quants.cb, quants.cr, nullptr);
}

QImage Rfx7Decoder::decode_tile_data(const unsigned char* data, unsigned long length, const unsigned char* quantY,
                                     const unsigned char* quantCb, const unsigned char* quantCr, tilecache_t* entry)
{
    return decode_tile_data(data, length, quantY, quantCb, quantCr, entry, Codecs::defaultKernels());
}

QImage Rfx7Decoder::decode_tile_data(const unsigned char* data, unsigned long length, const unsigned char* quantY,
                                     const unsigned char* quantCb, const unsigned char* quantCr, tilecache_t* entry,
                                     const Codecs::Rfx7Kernels& kernels)
{
    const Planes planes = decodePlanes(data, length, quantY, quantCb, quantCr, entry, kernels);
    QImage image(Codecs::TileSize, Codecs::TileSize, planes.hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    kernels.ycca2bgra(planes.y, planes.cb, planes.cr, planes.ralpha, image.bits(), Codecs::TileSize, Codecs::TileSize,
                      static_cast<std::uint16_t>(image.bytesPerLine()));
    return image;
}

bool Rfx7Decoder::decodeTileInto(std::string_view data, const Quants& quants, tilecache_t* entry, unsigned char* pixels,
                                 std::uint16_t stride, Writing writing)
{
    const Codecs::Rfx7Kernels& kernels = Codecs::defaultKernels();
    const Planes planes = decodePlanes(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                       quants.y.data(), quants.cb.data(), quants.cr.data(), entry, kernels);
    const auto convert = writing == Writing::AroundTheCaches ? kernels.ycca2bgraUncached : kernels.ycca2bgra;
    convert(planes.y, planes.cb, planes.cr, planes.ralpha, pixels, Codecs::TileSize, Codecs::TileSize, stride);
    return planes.hasAlpha;
}

void Rfx7Decoder::updateCache(std::string_view data, const Quants& quants, tilecache_t* entry)
{
    if (entry != nullptr)
        decodeCoefficients(reinterpret_cast<const unsigned char*>(data.data()), data.size(), quants.y.data(),
                           quants.cb.data(), quants.cr.data(), entry, Codecs::defaultKernels());
}

Rfx7Decoder::Planes Rfx7Decoder::decodePlanes(const unsigned char* data, unsigned long length,
                                              const unsigned char* quantY, const unsigned char* quantCb,
                                              const unsigned char* quantCr, tilecache_t* entry,
                                              const Codecs::Rfx7Kernels& kernels)
{
    const Alpha alpha = decodeCoefficients(data, length, quantY, quantCb, quantCr, entry, kernels);
    for (int i = 0; i < 3; ++i)
        kernels.idwt(colour.data() + i * Codecs::TilePixels, samples.data() + i * Codecs::TilePixels);

    return {samples.data(), samples.data() + Codecs::TilePixels, samples.data() + 2 * Codecs::TilePixels, alpha.ralpha,
            alpha.present};
}

Rfx7Decoder::Alpha Rfx7Decoder::decodeCoefficients(const unsigned char* data, unsigned long length,
                                                   const unsigned char* quantY, const unsigned char* quantCb,
                                                   const unsigned char* quantCr, tilecache_t* entry,
                                                   const Codecs::Rfx7Kernels& kernels)
{
    // Reversed alpha: zero is opaque.
    alignas(32) static const std::array<unsigned char, Codecs::TilePixels> opaque{};

    const std::uint64_t colourBits = kernels.rlgr3(data, length, 0, colour.data(), Codecs::TileColourValues);

    const bool correction = entry != nullptr && entry->valid;
    bool hasAlpha = false;
    const unsigned char* alpha = opaque.data();
    if (correction) {
        // A correction is the colour stream alone; the place keeps the alpha
        // of the tile that started it, read where the entry holds it.
        hasAlpha = entry->hasAlpha;
        if (hasAlpha)
            alpha = entry->ralpha.data();
    } else {
        const std::uint64_t alphaStart = alphaStreamStart(colourBits);
        hasAlpha = alphaStart < bitsIn(length);
        if (hasAlpha) {
            kernels.rlgr3Bytes(data, length, alphaStart, ralpha.data(), Codecs::TilePixels);
            alpha = ralpha.data();
        }
    }

    const unsigned char* quants[] = {quantY, quantCb, quantCr};
    for (int i = 0; i < 3; ++i) {
        std::int16_t* plane = colour.data() + i * Codecs::TilePixels;
        kernels.undiff(plane);
        kernels.dequant(plane, quants[i]);
    }

    if (correction) {
        addCorrection(entry->coeffs.data(), colour.data());
    } else if (entry != nullptr) {
        storeInEntry(entry->coeffs.data(), colour.data());
        entry->valid = true;
        entry->hasAlpha = hasAlpha;
        if (hasAlpha)
            entry->ralpha = ralpha;
    }
    return {alpha, hasAlpha};
}
