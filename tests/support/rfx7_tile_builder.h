#pragma once

// Builds coded Rfx7 tiles from 64x64 images with the codec's forward routines
// and the test RLGR3 encoder: key tiles (with or without alpha) and
// progressive corrections against the tile sent before at the same place.

#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"

#include <QImage>

#include <array>
#include <cstdint>
#include <vector>

namespace TestSupport {

struct Rfx7Tile {
    std::vector<char> data;        // trimmed to the last bit written
    std::uint64_t colourBits = 0;  // length of the colour stream
    std::uint64_t alphaStart = 0;  // first bit of the alpha stream; 0 when there is none
    // Filled by Rfx7TileBuilder: the dequantised coefficients a decoder's cache
    // entry holds after this tile, the reference of the next correction.
    std::array<std::int16_t, Codecs::TileColourValues> coefficients{};
};

// A tile from its 12,288 entropy-coded colour values (quantised, LL3
// differenced, Y then Cb then Cr) and an optional reversed-alpha plane, laid
// out as the decoder expects: the alpha stream at the first multiple of 64
// bits after the colour stream.
Rfx7Tile assembleRfx7Tile(const std::int16_t* colourValues, const unsigned char* ralpha = nullptr);

// A 64x64 picture like screen content: smooth colours, a sharp edge and some
// texture; variants differ everywhere. With alpha, a straight alpha gradient.
QImage sampleTileImage(int variant, bool withAlpha = false);

class Rfx7TileBuilder {
public:
    explicit Rfx7TileBuilder(const Rfx7Decoder::Quants& quants) : quants(quants) {}

    // A tile that starts its place. With alpha the image's alpha channel
    // (straight, not premultiplied) goes along as the alpha stream.
    Rfx7Tile build(const QImage& image, bool withAlpha = false) const;
    // A correction that takes the place from `previous` towards `image`.
    Rfx7Tile buildCorrection(const QImage& image, const Rfx7Tile& previous) const;

private:
    Rfx7Tile encode(const QImage& image, const std::int16_t* previous, bool withAlpha) const;

    Rfx7Decoder::Quants quants;
};

}  // namespace TestSupport
