// The fast entropy decoders against the reference, bit for bit: random and
// truncated streams, builder-made tiles, and very long runs and quotients.
#include "tests/codecs/rfx7_fast_paths.h"

#include "codecs/Rfx7Decoder.h"

#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <algorithm>

namespace {

using namespace Rfx7FastPathsTest;

class Rfx7FastEntropy : public FastTable {};

struct StreamCase {
    std::vector<unsigned char> data;
    std::uint64_t startBit;
    std::uint32_t count;
};

// Both output widths, into buffers with a guard after the last value.
template <class T>
void expectSameDecoding(const Rfx7Kernels& fast, const StreamCase& c)
{
    constexpr std::size_t guard = 16;
    std::vector<T> expected(c.count + guard, static_cast<T>(0x5A));
    std::vector<T> actual(c.count + guard, static_cast<T>(0x5A));
    std::uint64_t expectedEnd, actualEnd;
    if constexpr (sizeof(T) == 2) {
        expectedEnd = reference().rlgr3(c.data.data(), c.data.size(), c.startBit, expected.data(), c.count);
        actualEnd = fast.rlgr3(c.data.data(), c.data.size(), c.startBit, actual.data(), c.count);
    } else {
        expectedEnd = reference().rlgr3Bytes(c.data.data(), c.data.size(), c.startBit, expected.data(), c.count);
        actualEnd = fast.rlgr3Bytes(c.data.data(), c.data.size(), c.startBit, actual.data(), c.count);
    }
    ASSERT_EQ(actualEnd, expectedEnd) << c.data.size() << " bytes from bit " << c.startBit << ", " << c.count
                                      << " values";
    ASSERT_EQ(actual, expected) << c.data.size() << " bytes from bit " << c.startBit << ", " << c.count << " values";
}

void expectSameDecoding(const Rfx7Kernels& fast, const StreamCase& c)
{
    expectSameDecoding<std::int16_t>(fast, c);
    expectSameDecoding<unsigned char>(fast, c);
}

TEST_P(Rfx7FastEntropy, EntropyDecodingOfRandomStreams)
{
    std::mt19937 random(41);
    for (int round = 0; round < 600; ++round) {
        StreamCase c;
        c.data.resize(random() % (round % 10 == 0 ? 6000 : 400));
        const int style = round % 5;
        for (auto& b : c.data) {
            const auto r = static_cast<unsigned char>(random());
            switch (style) {
                case 0:  // noise
                    b = r;
                    break;
                case 1:  // long runs of zeros, the run-length mode's ground
                    b = random() % 12 == 0 ? r : 0;
                    break;
                case 2:  // long runs of ones: long quotients
                    b = random() % 12 == 0 ? r : 0xFF;
                    break;
                case 3:  // few bits set
                    b = static_cast<unsigned char>(r & static_cast<unsigned char>(random()) &
                                                   static_cast<unsigned char>(random()));
                    break;
                default:  // many bits set
                    b = static_cast<unsigned char>(r | static_cast<unsigned char>(random()));
            }
        }
        c.startBit = round % 3 == 0 ? 0 : random() % (8 * c.data.size() + 24);
        c.count = round % 4 == 0 ? Codecs::TileColourValues : static_cast<std::uint32_t>(random() % 5000);
        SCOPED_TRACE(round);
        expectSameDecoding(fast(), c);
    }
}

TEST_P(Rfx7FastEntropy, EntropyDecodingOfTilesAndTheirTruncations)
{
    std::mt19937 random(43);
    const Rfx7Decoder::QuantValues values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder({values, values, values});
    for (TestSupport::Rfx7Content kind : TestSupport::allRfx7Contents) {
        SCOPED_TRACE(TestSupport::contentName(kind));
        int index = 0;
        for (const QImage& image : TestSupport::contentTiles(kind, 2)) {
            const TestSupport::Rfx7Tile tile = builder.build(image, index++ % 2 == 1);
            const std::vector<unsigned char> data = bytesOf(tile.data);
            // Whole, cut at every length near either end and at random lengths.
            std::vector<std::size_t> lengths;
            for (std::size_t cut = 0; cut <= std::min<std::size_t>(data.size(), 9); ++cut) {
                lengths.push_back(cut);
                lengths.push_back(data.size() - cut);
            }
            for (int i = 0; i < 6; ++i)
                lengths.push_back(random() % (data.size() + 1));
            for (std::size_t length : lengths) {
                StreamCase colour{std::vector<unsigned char>(data.begin(), data.begin() + length), 0,
                                  Codecs::TileColourValues};
                expectSameDecoding(fast(), colour);
                if (tile.alphaStart != 0) {
                    StreamCase alpha{colour.data, tile.alphaStart, Codecs::TilePixels};
                    expectSameDecoding(fast(), alpha);
                }
            }
        }
    }
}

TEST_P(Rfx7FastEntropy, EntropyDecodingOfLongRunsAndQuotients)
{
    const std::vector<unsigned char> patterns[] = {
        std::vector<unsigned char>(70000, 0x00),  // millions of zero bits: kp at its limit
        std::vector<unsigned char>(9000, 0xFF),   // quotients far beyond 64 bits
        std::vector<unsigned char>(5000, 0x55),   // alternating bits
        std::vector<unsigned char>(5000, 0x01),   // runs of seven zeros
        std::vector<unsigned char>(5000, 0xFE),   // runs of seven ones
    };
    for (const auto& data : patterns) {
        for (std::uint64_t start : {0u, 1u, 7u, 63u, 64u, 65u}) {
            for (std::uint32_t count : {0u, 1u, 2u, 3u, 4096u, 12288u}) {
                SCOPED_TRACE(static_cast<int>(data[0]));
                expectSameDecoding(fast(), {data, start, count});
            }
        }
    }
    // A run of zeros that ends exactly at a multiple of 64 bits, and one
    // that ends one bit before the data does.
    for (std::size_t zeros : {7u, 8u, 15u, 16u, 63u}) {
        std::vector<unsigned char> data(zeros + 9, 0x00);
        data[zeros] = 0x80;
        data.back() = 0x01;
        expectSameDecoding(fast(), {data, 0, Codecs::TileColourValues});
    }
}

VARNO_RFX7_FOR_EVERY_FAST_TABLE(Rfx7FastEntropy);

}  // namespace
