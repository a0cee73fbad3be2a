#include "codecs/Rfx7Decoder.h"

#include <algorithm>

namespace {

using Reader = Codecs::ReadBitStream<const unsigned char*>;

// The alpha stream starts at the first multiple of 64 after the colour
// stream (64 bits on when it ends on one), or at the end of the data.
void skipToAlphaStream(Reader& reader)
{
    const std::uint64_t consumed = reader.bitsRead();
    const std::uint64_t aligned = (consumed / 64 + 1) * 64;
    reader.read<true>(static_cast<std::uint32_t>(aligned - consumed));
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
    Reader reader(data, data + length);
    Codecs::decode_rlgr3(reader, colour.data(), Codecs::TileColourValues);

    const bool correction = entry != nullptr && entry->valid;
    bool hasAlpha = false;
    if (correction) {
        // A correction is the colour stream alone; the place keeps the alpha
        // of the tile that started it.
        hasAlpha = entry->hasAlpha;
        if (hasAlpha)
            ralpha = entry->ralpha;
        else
            ralpha.fill(0);
    } else {
        skipToAlphaStream(reader);
        ralpha.fill(0);
        if (reader.bitsLeft > 0) {
            Codecs::decode_rlgr3(reader, ralpha.data(), Codecs::TilePixels);
            hasAlpha = true;
        }
    }

    const unsigned char* quants[] = {quantY, quantCb, quantCr};
    std::int16_t* planes[] = {y(), cb(), cr()};
    for (int i = 0; i < 3; ++i) {
        Codecs::undiff_default(planes[i]);
        Codecs::dequant_default(planes[i], quants[i]);
    }

    if (correction) {
        for (int i = 0; i < Codecs::TileColourValues; ++i) {
            entry->coeffs[i] = Codecs::wrap16(entry->coeffs[i] + colour[i]);
            colour[i] = entry->coeffs[i];
        }
    } else if (entry != nullptr) {
        entry->coeffs = colour;
        entry->valid = true;
        entry->hasAlpha = hasAlpha;
        if (hasAlpha)
            entry->ralpha = ralpha;
    }

    for (std::int16_t* plane : planes)
        Codecs::idwt_default_copy(plane, scratch.data());

    QImage image(Codecs::TileSize, Codecs::TileSize, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    Codecs::ycca2bgra_default(y(), cb(), cr(), ralpha.data(), image.bits(), Codecs::TileSize, Codecs::TileSize,
                              static_cast<std::uint16_t>(image.bytesPerLine()));
    return image;
}
