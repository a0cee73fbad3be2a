// Decoding a tile allocates nothing but its image, and decoding it into a
// picture nothing at all: the planes live in the decoder, the fast paths
// work on the stack.
#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7_kernels.h"

#include "tests/support/largest_allocation.h"
#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>

namespace {

struct Requests {
    std::size_t count;
    std::size_t largest;
};

Requests requestsOfAnImage(QImage::Format format)
{
    TestSupport::LargestAllocation allocation;
    const QImage image(64, 64, format);
    return {allocation.count(), allocation.bytes()};
}

// A desktop tile coded plain and with alpha, at the usual quantisation.
struct DesktopTiles {
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder{{typical, typical, typical}};
    const QImage picture = TestSupport::contentTiles(TestSupport::Rfx7Content::DesktopMix, 12).back();
    const TestSupport::Rfx7Tile plain = builder.build(picture);
    const TestSupport::Rfx7Tile withAlpha = builder.build(picture, true);
};

TEST(Rfx7DecoderAllocation, ATileAllocatesWhatItsImageDoes)
{
    const DesktopTiles tiles;
    const auto& [typical, builder, picture, plain, withAlpha] = tiles;
    const Requests rgb = requestsOfAnImage(QImage::Format_RGB32);
    const Requests argb = requestsOfAnImage(QImage::Format_ARGB32);

    ASSERT_GE(rgb.count, 1u);  // the image data object itself
    auto decoder = std::make_unique<Rfx7Decoder>();
    auto entry = std::make_unique<Rfx7Decoder::tilecache_t>();
    for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
        SCOPED_TRACE(kernels->name);
        Codecs::supportedKernels();  // any first-use work of the tables happens outside the count
        for (const TestSupport::Rfx7Tile* tile : {&plain, &withAlpha, &plain}) {
            const bool alpha = tile == &withAlpha;
            const auto* data = reinterpret_cast<const unsigned char*>(tile->data.data());
            TestSupport::LargestAllocation allocation;
            const QImage image = decoder->decode_tile_data(data, tile->data.size(), typical.data(), typical.data(),
                                                           typical.data(), entry.get(), *kernels);
            EXPECT_EQ(allocation.count(), (alpha ? argb : rgb).count);
            EXPECT_EQ(allocation.bytes(), (alpha ? argb : rgb).largest);
            entry->valid = false;
        }
    }
}

TEST(Rfx7DecoderAllocation, DecodingIntoAPictureAllocatesNothing)
{
    const DesktopTiles tiles;
    const auto& [typical, builder, picture, plain, withAlpha] = tiles;
    const TestSupport::Rfx7Tile correction = builder.buildCorrection(picture, withAlpha);
    auto decoder = std::make_unique<Rfx7Decoder>();
    auto entry = std::make_unique<Rfx7Decoder::tilecache_t>();
    QImage target(128, 128, QImage::Format_ARGB32);
    uchar* pixels = target.bits() + 32 * target.bytesPerLine() + 4 * 16;
    Codecs::defaultKernels();  // any first-use work of the tables happens outside the count
    const Rfx7Decoder::Quants quants{typical, typical, typical};
    for (const TestSupport::Rfx7Tile* tile : {&plain, &withAlpha, &correction}) {
        TestSupport::LargestAllocation allocation;
        decoder->decodeTileInto(tile->data, quants, entry.get(), pixels, std::uint16_t(target.bytesPerLine()));
        EXPECT_EQ(allocation.count(), 0u);
    }
}

}  // namespace
