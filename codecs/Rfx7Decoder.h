#pragma once

// Decodes one coded Rfx7 tile into a 64x64 image, optionally as a progressive
// correction against the cache entry of its place.
//
// One Rfx7Decoder is the work area of one decoding task: tiles may be decoded
// one after another with the same decoder, but never two at a time. It keeps
// nothing from one tile to the next, so its initial contents do not matter.
// It is some 52 KB: keep one per thread rather than one per tile.

#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class Rfx7Decoder {
public:
    using QuantValues = std::array<unsigned char, 10>;

    struct Quants {
        QuantValues y{};
        QuantValues cb{};
        QuantValues cr{};
    };

    // The progressive cache entry of one tile place. A new entry is invalid;
    // the decoder makes it valid, only the caller invalidates it again.
    struct tilecache_t {
        bool valid = false;
        bool hasAlpha = false;  // the tile that started the entry carried alpha
        // Dequantised Y, Cb, Cr; on 16 bytes, where the decoder streams them.
        alignas(16) std::array<std::int16_t, Codecs::TileColourValues> coeffs;
        std::array<unsigned char, Codecs::TilePixels> ralpha;  // meaningful while hasAlpha
    };

    // The image is Format_ARGB32 when the tile (or the entry that started its
    // place) carried alpha, Format_RGB32 otherwise; null only when it cannot
    // be allocated. Any data, damaged or empty, decodes to some image.
    QImage decodeTile(const std::vector<char>& data, const QuantValues& quantY, const QuantValues& quantCb,
                      const QuantValues& quantCr, tilecache_t* entry);
    QImage decodeTile(const std::vector<char>& data, const Quants& quants);
    QImage decode_tile_data(const unsigned char* data, unsigned long length, const unsigned char* quantY,
                            const unsigned char* quantCb, const unsigned char* quantCr, tilecache_t* entry);
    // The same with the stages of the given table; the forms above use
    // Codecs::defaultKernels(). For comparing implementations.
    QImage decode_tile_data(const unsigned char* data, unsigned long length, const unsigned char* quantY,
                            const unsigned char* quantCb, const unsigned char* quantCr, tilecache_t* entry,
                            const Codecs::Rfx7Kernels& kernels);

    // How decodeTileInto writes: through the caches, for pixels read soon;
    // or around them where the pixels and the stride allow it, for a
    // picture far larger than the caches.
    enum class Writing { Cached, AroundTheCaches };

    // The same decode written straight into 64x64 pixels of a larger
    // picture: `pixels` is the tile's top-left pixel and rows lie `stride`
    // bytes apart. The bytes are those of the image above, in
    // Format_ARGB32's order (opaque where the tile carries no alpha), so
    // either format's picture receives the same pixels; every one of the
    // 64x64 is written. Returns whether the tile carried alpha.
    bool decodeTileInto(std::string_view data, const Quants& quants, tilecache_t* entry, unsigned char* pixels,
                        std::uint16_t stride, Writing writing = Writing::Cached);
    bool decodeTileInto(const std::vector<char>& data, const Quants& quants, tilecache_t* entry, unsigned char* pixels,
                        std::uint16_t stride, Writing writing = Writing::Cached)
    {
        return decodeTileInto(std::string_view(data.data(), data.size()), quants, entry, pixels, stride, writing);
    }

    // What decoding the tile does to the cache entry of its place, and
    // nothing else: for a tile that is not drawn, whose place a later
    // correction may still build on. Without an entry there is nothing to do.
    void updateCache(std::string_view data, const Quants& quants, tilecache_t* entry);
    void updateCache(const std::vector<char>& data, const Quants& quants, tilecache_t* entry)
    {
        updateCache(std::string_view(data.data(), data.size()), quants, entry);
    }

private:
    // A decoded tile's planes, in this work area or the cache entry: valid
    // until the next decode or the next change of the entry.
    struct Planes {
        const std::int16_t* y;
        const std::int16_t* cb;
        const std::int16_t* cr;
        const unsigned char* ralpha;
        bool hasAlpha;
    };
    Planes decodePlanes(const unsigned char* data, unsigned long length, const unsigned char* quantY,
                        const unsigned char* quantCb, const unsigned char* quantCr, tilecache_t* entry,
                        const Codecs::Rfx7Kernels& kernels);
    // The entropy decoding, dequantisation and cache step of decodePlanes:
    // the tile's coefficients are left in `colour`. Whether the tile (or
    // the entry that started its place) carries alpha, and where that
    // alpha is.
    struct Alpha {
        const unsigned char* ralpha;
        bool present;
    };
    Alpha decodeCoefficients(const unsigned char* data, unsigned long length, const unsigned char* quantY,
                             const unsigned char* quantCb, const unsigned char* quantCr, tilecache_t* entry,
                             const Codecs::Rfx7Kernels& kernels);

    // Y, Cb and Cr back to back: one entropy run fills all three, and one
    // pass over them serves the cache.
    alignas(32) std::array<std::int16_t, Codecs::TileColourValues> colour;
    // The inverse transform's output, plane by plane, which the colour
    // conversion reads where it is.
    alignas(32) std::array<std::int16_t, Codecs::TileColourValues> samples;
    alignas(32) std::array<unsigned char, Codecs::TilePixels> ralpha;
};
