/*
 * Takes a 64x64 image through colour conversion, wavelet transform, quantisation and entropy
 * coding to a finished tile. Key tiles and corrections share encode; a correction differs by
 * subtracting the coefficients of the previous tile before quantising. The tile also carries the
 * coefficients as they come out of dequantising, so corrections chain: pass the tile returned by
 * one call as the reference of the next.
 */
#include "tests/support/rfx7_tile_builder.h"

#include "tests/support/rfx7_encoder.h"

#include <stdexcept>

namespace TestSupport {

Rfx7Tile assembleRfx7Tile(const std::int16_t* colourValues, const unsigned char* ralpha)
{
    BitWriter bits = encodeRlgr3(colourValues, Codecs::TileColourValues);
    Rfx7Tile tile;
    tile.colourBits = bits.bitCount();
    if (ralpha != nullptr) {
        // Values are kept modulo 256, so the bytes go as signed values: a
        // transparent 255 costs what -1 costs.
        std::array<std::int16_t, Codecs::TilePixels> alphaValues;
        for (int i = 0; i < Codecs::TilePixels; ++i)
            alphaValues[i] = static_cast<std::int8_t>(ralpha[i]);
        // The padding moves to the next multiple even when the colour stream already ends on one:
        // 130 bits and 128 bits both put alpha at 192. alphaStart is therefore at least 64 here,
        // which leaves 0 free to mean no alpha.
        bits.padTo((tile.colourBits / 64 + 1) * 64);
        tile.alphaStart = bits.bitCount();
        bits.append(encodeRlgr3(alphaValues.data(), alphaValues.size()));
    }
    tile.data = bits.bytes();
    return tile;
}

QImage sampleTileImage(int variant, bool withAlpha)
{
    QImage image(Codecs::TileSize, Codecs::TileSize, QImage::Format_ARGB32);
    for (int y = 0; y < Codecs::TileSize; ++y) {
        for (int x = 0; x < Codecs::TileSize; ++x) {
            const int r = (x * 4 + variant * 40) % 256;
            // For variant 0 green climbs to 93 at row 31 and jumps to 188 at row 32; the variant
            // moves this edge down.
            const int g = y < 32 + variant ? y * 3 : 220 - y;
            const int b = ((x ^ y) & 8) ? 200 : 60 + variant * 10;
            const int a = withAlpha ? (x * 4 + y) % 256 : 255;
            image.setPixel(x, y, qRgba(r, g, b, a));
        }
    }
    return image;
}

Rfx7Tile Rfx7TileBuilder::build(const QImage& image, bool withAlpha) const
{
    return encode(image, nullptr, withAlpha);
}

Rfx7Tile Rfx7TileBuilder::buildCorrection(const QImage& image, const Rfx7Tile& previous) const
{
    return encode(image, previous.coefficients.data(), false);
}

Rfx7Tile Rfx7TileBuilder::encode(const QImage& image, const std::int16_t* previous, bool withAlpha) const
{
    if (image.width() != Codecs::TileSize || image.height() != Codecs::TileSize)
        throw std::invalid_argument("an Rfx7 tile is 64x64 pixels");
    // Gives straight alpha at four bytes a pixel whatever the input format, and must outlive the
    // constBits() calls below.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    const auto stride = static_cast<std::uint16_t>(pixels.bytesPerLine());

    std::array<std::int16_t, Codecs::TileColourValues> values;
    std::array<std::int16_t, Codecs::TilePixels> scratch;
    std::int16_t* planes[] = {values.data(), values.data() + Codecs::TilePixels,
                              values.data() + 2 * Codecs::TilePixels};
    const unsigned char* planeQuants[] = {quants.y.data(), quants.cb.data(), quants.cr.data()};
    Codecs::bgra2ycc_default(pixels.constBits(), Codecs::TileSize, Codecs::TileSize, stride, planes[0], planes[1],
                             planes[2]);

    std::array<std::int16_t, Codecs::TileColourValues> reconstructed;
    for (int i = 0; i < 3; ++i) {
        Codecs::dwt_default(planes[i], scratch.data());
        // The reference is what the decoder holds, not the exact earlier coefficients, so
        // quantisation errors do not build up over a chain of corrections.
        if (previous != nullptr)
            Codecs::delta_default(planes[i], previous + i * Codecs::TilePixels);
        Codecs::quant_default(planes[i], planeQuants[i]);

        std::int16_t* restored = reconstructed.data() + i * Codecs::TilePixels;
        // Copied before diff_default, because the differencing serves only the entropy coder and
        // the restored coefficients must not contain it.
        std::copy_n(planes[i], Codecs::TilePixels, restored);
        Codecs::dequant_default(restored, planeQuants[i]);
        Codecs::diff_default(planes[i]);
    }
    // A correction holds only the difference, so the reference is added back to get the full
    // coefficients.
    if (previous != nullptr) {
        for (int i = 0; i < Codecs::TileColourValues; ++i)
            reconstructed[i] = Codecs::wrap16(reconstructed[i] + previous[i]);
    }

    // Left unset without alpha; assembleRfx7Tile then gets a null pointer instead.
    std::array<unsigned char, Codecs::TilePixels> ralpha;
    if (withAlpha)
        Codecs::xxxa2ralpha_default(pixels.constBits(), Codecs::TileSize, Codecs::TileSize, stride, ralpha.data());
    Rfx7Tile tile = assembleRfx7Tile(values.data(), withAlpha ? ralpha.data() : nullptr);
    tile.coefficients = reconstructed;
    return tile;
}

}  // namespace TestSupport
