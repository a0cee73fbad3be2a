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

TEST_P(Rfx7FastEntropy, EntropyDecodingOfShortAndEmptyStreams)
{
    // Every length up to 24 bytes, every start within them and past them,
    // and counts that end inside, at and past a plane: the decoding runs
    // out of data in every state it can be in.
    std::mt19937 random(47);
    const std::uint32_t counts[] = {1, 2, 3, 4, 5, 4095, 4096, 4097, Codecs::TileColourValues};
    for (std::size_t length = 0; length <= 24; ++length) {
        for (int round = 0; round < 40; ++round) {
            StreamCase c;
            c.data.resize(length);
            for (auto& b : c.data)
                b = static_cast<unsigned char>(round % 4 == 0 ? random() & random() : random());
            c.startBit = round % 2 == 0 ? 0 : random() % (8 * length + 9);
            c.count = counts[static_cast<std::size_t>(round) % std::size(counts)];
            SCOPED_TRACE(round);
            expectSameDecoding(fast(), c);
        }
    }
}

VARNO_RFX7_FOR_EVERY_FAST_TABLE(Rfx7FastEntropy);

// What every table writes once the data has run out: each step then reads
// nothing, so a run-length step writes the value 1 and lowers kp by 6, a
// pair step writes 0, 0 and raises kp by 6.
struct EndCase {
    const char* name;
    std::vector<unsigned char> data;
    std::vector<int> before;  // the values the bits themselves decode to
    // Written after them while kp settles, then 1, 0, 0 for ever.
    std::vector<int> settling;
};

std::vector<int> withOne(std::vector<int> values)
{
    values.push_back(1);
    return values;
}

std::vector<int> valuesAfterTheEnd(const EndCase& c, std::size_t count)
{
    std::vector<int> values = c.before;
    values.insert(values.end(), c.settling.begin(), c.settling.end());
    for (std::size_t i = 0; values.size() < count; ++i)
        values.push_back(i % 3 == 0 ? 1 : 0);
    values.resize(count);
    return values;
}

TEST(Rfx7EntropyEnd, EveryTableWritesTheValuesThatFollowTheEnd)
{
    const EndCase cases[] = {
        // From the initial kp of 8: 1, then a pair of zeros brings kp back.
        {"no data", {}, {}, {}},
        // Eight full runs (2, 2, 4, 4, 8, 8, 16, 16 zeros) take kp to 40;
        // the run's rest and the sign and code that end the step read
        // nothing: 60 zeros, then 1, and kp is 34, which five steps of 1
        // take down to 4.
        {"one zero byte", {0x00}, withOne(std::vector<int>(60, 0)), {1, 1, 1, 1, 1, 0, 0}},
        // 4 zeros and 1 (kp 10), 1 (kp 4), then a pair of sum 2 whose first
        // magnitude is cut to the one bit left: -1, -1 take kp to 0, below
        // which two pairs of zeros pass before the run-length step.
        {"a pair cut by the end", {0x20, 0x8D}, {0, 0, 0, 0, 1, 1, -1, -1}, {0, 0, 0, 0}},
    };
    for (const Codecs::Rfx7Kernels* kernels : Codecs::supportedKernels()) {
        for (const EndCase& c : cases) {
            SCOPED_TRACE(std::string(kernels->name) + ": " + c.name);
            for (std::uint32_t count : {1u, 2u, 7u, 64u, 4096u, static_cast<std::uint32_t>(Codecs::TileColourValues)}) {
                const std::vector<int> expected = valuesAfterTheEnd(c, count);
                // Values past those of the bits read every bit.
                const std::uint64_t allBits = 8 * c.data.size();
                std::vector<std::int16_t> values(count);
                const std::uint64_t end = kernels->rlgr3(c.data.data(), c.data.size(), 0, values.data(), count);
                EXPECT_EQ(std::vector<int>(values.begin(), values.end()), expected) << count << " values";
                std::vector<unsigned char> bytes(count);
                const std::uint64_t bytesEnd =
                    kernels->rlgr3Bytes(c.data.data(), c.data.size(), 0, bytes.data(), count);
                if (count > c.before.size()) {
                    EXPECT_EQ(end, allBits);
                    EXPECT_EQ(bytesEnd, allBits);
                }
                std::vector<int> expectedBytes;
                for (int v : expected)
                    expectedBytes.push_back(v & 0xFF);
                EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.end()), expectedBytes) << count << " values";
            }
        }
    }
}

}  // namespace
