// Every implementation table this CPU runs against the scalar reference, bit
// for bit: random full-range planes, random and truncated entropy streams,
// builder-made tiles of every content kind, and the inputs where a fast path
// most easily goes wrong.
#include "codecs/Rfx7Decoder.h"
#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"

#include "tests/support/rfx7_content.h"
#include "tests/support/rfx7_tile_builder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Codecs::Rfx7Kernels;
using Plane = std::array<std::int16_t, Codecs::TilePixels>;

const Rfx7Kernels& reference()
{
    return Codecs::referenceKernels();
}

// Relies on the reference being the first entry, which a test at the end of the file checks. On a
// CPU with no other table the result is empty.
std::vector<const Rfx7Kernels*> fastKernels()
{
    std::vector<const Rfx7Kernels*> tables = Codecs::supportedKernels();
    tables.erase(tables.begin());  // the reference itself
    return tables;
}

// Each test of this fixture runs once per fast table. The parameter is a pointer to the table, so
// a test gets the table itself and not a copy.
class Rfx7FastPaths : public ::testing::TestWithParam<const Rfx7Kernels*> {
protected:
    const Rfx7Kernels& fast() const { return *GetParam(); }
};

// GoogleTest builds test names from this, so table names must be unique and made of letters,
// digits and underscores.
std::string tableName(const ::testing::TestParamInfo<const Rfx7Kernels*>& info)
{
    return info.param->name;
}

std::int16_t anyValue(std::mt19937& random)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(random()));
}

// Makes one plane in one of six styles; two of the six are flat or nearly flat, since a shortcut
// for constant planes must also notice the single value that breaks the pattern.
Plane randomPlane(std::mt19937& random)
{
    Plane plane;
    const int style = static_cast<int>(random() % 6);
    if (style >= 4) {
        // A flat plane (LL3 alone, all equal), or one that is flat but for one value.
        plane.fill(0);
        // The last 64 values, 4032 to 4095, are the LL3 band; the rest of the plane stays 0.
        std::fill(plane.begin() + 4032, plane.end(), anyValue(random));
        if (style == 5)
            plane[random() % Codecs::TilePixels] = anyValue(random);
        return plane;
    }
    for (auto& v : plane) {
        switch (style) {
        case 0:  // the whole 16-bit range
            v = anyValue(random);
            break;
        case 1:  // the ends of the range only
            // The arithmetic is unsigned, so the lower branch passes through a wrapped value; the
            // cast to 16 bits brings it back to -32768 to -32765. The upper branch gives 32764 to
            // 32767.
            v = static_cast<std::int16_t>(random() % 2 ? 32767 - random() % 4 : -32768 + random() % 4);
            break;
        case 2:  // mostly zero, like coefficients
            v = random() % 8 == 0 ? anyValue(random) : 0;
            break;
        default:  // small values
            // The draw becomes int before 256 is taken off, so the result runs from -256 to 255
            // without unsigned wrapping.
            v = static_cast<std::int16_t>(static_cast<int>(random() % 512) - 256);
        }
    }
    return plane;
}

// ---------------------------------------------------------------------------
// Entropy decoding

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
    // Both buffers start with the same fill and are compared whole, so a write into the guard by
    // one decoder shows up as a difference.
    std::vector<T> expected(c.count + guard, static_cast<T>(0x5A));
    std::vector<T> actual(c.count + guard, static_cast<T>(0x5A));
    std::uint64_t expectedEnd, actualEnd;
    // The output width selects the table entry: two bytes for the 16-bit decoder, one for the
    // decoder that keeps low bytes.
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

// Calls without a template argument land here, because T cannot be deduced from the parameters;
// the explicit arguments below then pick the template, so this does not call itself.
void expectSameDecoding(const Rfx7Kernels& fast, const StreamCase& c)
{
    expectSameDecoding<std::int16_t>(fast, c);
    expectSameDecoding<unsigned char>(fast, c);
}

std::vector<unsigned char> bytesOf(const std::vector<char>& data)
{
    return std::vector<unsigned char>(data.begin(), data.end());
}

TEST_P(Rfx7FastPaths, EntropyDecodingOfRandomStreams)
{
    std::mt19937 random(41);
    for (int round = 0; round < 1500; ++round) {
        StreamCase c;
        // Every tenth round may reach 5999 bytes and the others 399. A size of 0 can occur as
        // well.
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
                // Three random bytes combined with AND leave each bit set one time in eight; the
                // OR of two in the next style sets three bits out of four.
                b = static_cast<unsigned char>(r & static_cast<unsigned char>(random()) & static_cast<unsigned char>(random()));
                break;
            default:  // many bits set
                b = static_cast<unsigned char>(r | static_cast<unsigned char>(random()));
            }
        }
        // Two rounds in three draw the start, up to 23 bits past the end of the data. The 24 also
        // keeps the divisor above zero when the data is empty.
        c.startBit = round % 3 == 0 ? 0 : random() % (8 * c.data.size() + 24);
        c.count = round % 4 == 0 ? Codecs::TileColourValues : static_cast<std::uint32_t>(random() % 5000);
        SCOPED_TRACE(round);
        expectSameDecoding(fast(), c);
    }
}

TEST_P(Rfx7FastPaths, EntropyDecodingOfTilesAndTheirTruncations)
{
    std::mt19937 random(43);
    const Rfx7Decoder::QuantValues values{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7TileBuilder builder({values, values, values});
    for (TestSupport::Rfx7Content kind : TestSupport::allRfx7Contents) {
        SCOPED_TRACE(TestSupport::contentName(kind));
        int index = 0;
        for (const QImage& image : TestSupport::contentTiles(kind, 6)) {
            const TestSupport::Rfx7Tile tile = builder.build(image, index++ % 2 == 1);
            const std::vector<unsigned char> data = bytesOf(tile.data);
            // Whole, cut at every length near either end and at random lengths.
            std::vector<std::size_t> lengths;
            // Gives the lengths 0 to 40 and the 41 longest ones. The minimum keeps the subtraction
            // from wrapping when a tile is shorter than 40 bytes, in which case some lengths
            // repeat.
            for (std::size_t cut = 0; cut <= std::min<std::size_t>(data.size(), 40); ++cut) {
                lengths.push_back(cut);
                lengths.push_back(data.size() - cut);
            }
            for (int i = 0; i < 20; ++i)
                lengths.push_back(random() % (data.size() + 1));
            for (std::size_t length : lengths) {
                StreamCase colour{std::vector<unsigned char>(data.begin(), data.begin() + length), 0,
                                  Codecs::TileColourValues};
                expectSameDecoding(fast(), colour);
                // Colour begins at bit 0, so an alphaStart of 0 can only mean that there is no
                // alpha. In a shortened copy the start may lie beyond the data, and the decoders
                // must agree there too.
                if (tile.alphaStart != 0) {
                    StreamCase alpha{colour.data, tile.alphaStart, Codecs::TilePixels};
                    expectSameDecoding(fast(), alpha);
                }
            }
        }
    }
}

TEST_P(Rfx7FastPaths, EntropyDecodingOfLongRunsAndQuotients)
{
    const std::vector<unsigned char> patterns[] = {
        std::vector<unsigned char>(70000, 0x00),  // millions of zero bits: kp at its limit
        std::vector<unsigned char>(9000, 0xFF),   // quotients far beyond 64 bits
        std::vector<unsigned char>(5000, 0x55),   // alternating bits
        std::vector<unsigned char>(5000, 0x01),   // runs of seven zeros
        std::vector<unsigned char>(5000, 0xFE),   // runs of seven ones
    };
    for (const auto& data : patterns) {
        // These starts lie on and around byte and 64-bit word boundaries, where a decoder that
        // loads whole words has to change its refill or shift.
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
        // With 8 zero bytes the first one bit is bit 64, and with 16 it is bit 128; 7, 15 and 63
        // bytes put it eight bits before such a boundary. The final 0x01 sets the very last bit of
        // the data.
        std::vector<unsigned char> data(zeros + 9, 0x00);
        data[zeros] = 0x80;
        data.back() = 0x01;
        expectSameDecoding(fast(), {data, 0, Codecs::TileColourValues});
    }
}

// ---------------------------------------------------------------------------
// Quantisation, prediction and the wavelet

TEST_P(Rfx7FastPaths, DequantisationOfRandomPlanes)
{
    std::mt19937 random(47);
    const unsigned char interesting[] = {0, 1, 2, 15, 16, 17, 18, 200, 255};
    for (int round = 0; round < 300; ++round) {
        const Plane plane = randomPlane(random);
        std::array<unsigned char, 10> quant;
        // Odd rounds draw from the values around the limits of the valid range, where the handling
        // changes; even rounds take any byte. The sizeof is also the element count, as the
        // elements are single bytes.
        for (auto& q : quant)
            q = round % 2 ? interesting[random() % sizeof interesting] : static_cast<unsigned char>(random());
        // The functions work in place, so each table needs its own copy of the same input.
        Plane expected = plane, actual = plane;
        reference().dequant(expected.data(), quant.data());
        fast().dequant(actual.data(), quant.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

// Compares with fixed numbers instead of the reference, so a mistake shared by both
// implementations would still show. A quant q from 1 to 16 shifts left by q - 1.
TEST_P(Rfx7FastPaths, DequantisationWithQuantZeroOrAbove16ClearsTheBand)
{
    // One value per band, in the order of the quantisation values.
    const std::array<unsigned char, 10> quant{0, 17, 18, 255, 16, 1, 2, 100, 0, 17};
    Plane plane;
    plane.fill(3);
    fast().dequant(plane.data(), quant.data());
    struct Band {
        int first, count, expected;
    };
    // Listed in the order of the quantisation values, which is not the order in memory; together
    // the bands cover all 4096 coefficients. For quant 16, 3 << 15 is 98304, whose low 16 bits
    // read as -32768. Quants 1 and 2 give 3 and 6.
    const Band bands[] = {{4032, 64, 0},    {3904, 64, 0},   {3840, 64, 0},     {3968, 64, 0}, {3328, 256, -32768},
                          {3072, 256, 3},   {3584, 256, 6},  {1024, 1024, 0},   {0, 1024, 0},  {2048, 1024, 0}};
    for (const Band& band : bands)
        for (int i = band.first; i < band.first + band.count; ++i)
            ASSERT_EQ(plane[i], band.expected) << "coefficient " << i;
}

TEST_P(Rfx7FastPaths, PredictionOfRandomPlanes)
{
    std::mt19937 random(53);
    for (int round = 0; round < 300; ++round) {
        const Plane plane = randomPlane(random);
        // Prediction is undone in place as well. The full-range planes make the running sums
        // overflow 16 bits, so both tables must wrap alike.
        Plane expected = plane, actual = plane;
        reference().undiff(expected.data());
        fast().undiff(actual.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

TEST_P(Rfx7FastPaths, InverseWaveletOfRandomPlanes)
{
    std::mt19937 random(59);
    for (int round = 0; round < 300; ++round) {
        const Plane plane = randomPlane(random);
        // The transform takes its coefficients as a writable buffer, so each table gets its own.
        // Only the samples are compared; what is left in the work buffers is not.
        Plane expectedWork = plane, actualWork = plane, expected, actual;
        // The two outputs start with different fills, so a sample that neither table writes fails
        // the comparison instead of matching by chance.
        expected.fill(0x1234);
        actual.fill(-0x4321);
        reference().idwt(expectedWork.data(), expected.data());
        fast().idwt(actualWork.data(), actual.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

TEST_P(Rfx7FastPaths, InverseWaveletKeepsSeventeenBitEvenValues)
{
    // 32767 - (-32768) = 65535 between the lifting steps: 16-bit lanes
    // that wrap it to -1 early would give row 0 a different start.
    Plane coefficients{};
    coefficients[4032] = 32767;   // LL3 (0, 0)
    coefficients[3840] = -32768;  // HL3 (0, 0)
    Plane samples;
    fast().idwt(coefficients.data(), samples.data());
    // Column 4 shows the difference. It is 2 * -32768 + ((65535 + 16384) >> 1) = -24577, where
    // 16384 is the next even value, seen in column 8. If the first value had wrapped to -1, the
    // sum would come out as 8191 in 16 bits. Column 0 is -1 either way, since only the stored
    // result is cut.
    const std::int16_t row0[] = {-1, -6145, -12289, -18433, -24577, -14337, -4097, 6143, 16384, 14336, 12288};
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(samples[c], row0[c]) << "column " << c;

    // The same at every place of every level where a lane boundary falls.
    std::mt19937 random(61);
    for (int round = 0; round < 200; ++round) {
        Plane extreme{};
        // Places up to 40 extreme values, fewer when positions repeat, in a plane of zeros.
        for (int i = 0; i < 40; ++i)
            extreme[random() % Codecs::TilePixels] = static_cast<std::int16_t>(random() % 2 ? 32767 : -32768);
        Plane expectedWork = extreme, actualWork = extreme, expected, actual;
        reference().idwt(expectedWork.data(), expected.data());
        fast().idwt(actualWork.data(), actual.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

// ---------------------------------------------------------------------------
// Colour conversion

// Converts n pixels (n up to 4096, as 64-pixel rows) with both byte orders
// and compares every byte.
void expectSameColours(const Rfx7Kernels& fast, const std::vector<std::int16_t>& y, const std::vector<std::int16_t>& cb,
                       const std::vector<std::int16_t>& cr, const std::vector<unsigned char>& ralpha)
{
    // Height is derived from the sample count, so the caller must pass whole rows of 64; the next
    // check enforces it.
    const auto n = static_cast<std::uint16_t>(y.size());
    ASSERT_EQ(n % 64, 0);
    std::vector<unsigned char> expected(4 * n), actual(4 * n);
    // The loop runs over pointers to table members, which lets the same code call both byte orders
    // on either table. The stride of 256 is 64 pixels of 4 bytes, so these rows have no gap.
    for (auto convert : {&Rfx7Kernels::ycca2bgra, &Rfx7Kernels::ycca2rgba}) {
        (reference().*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), expected.data(), 64, n / 64, 256);
        (fast.*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), actual.data(), 64, n / 64, 256);
        // Compared byte by byte so that a failure can name the pixel and the three samples that
        // produced it.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << "pixel " << i / 4 << " byte " << i % 4 << ": y " << y[i / 4]
                                              << " cb " << cb[i / 4] << " cr " << cr[i / 4];
    }
}

TEST_P(Rfx7FastPaths, ColourConversionOverTheWhole16BitRange)
{
    // Each of the three samples takes every 16-bit value against others at
    // the points where the reference's 32-bit intermediates wrap (beyond
    // +-10350), at the limits and near zero.
    const std::int16_t others[] = {-32768, -20000, -10351, -4096, 0, 4064, 10351, 32767};
    std::vector<std::int16_t> y(4096), cb(4096), cr(4096);
    std::vector<unsigned char> ralpha(4096);
    // Picks the sample that runs through all values, while a and b hold the other two. Sweeping y
    // puts a in cb and b in cr; sweeping cb leaves a in y and b in cr; sweeping cr leaves a in y
    // and b in cb.
    for (int swept = 0; swept < 3; ++swept) {
        for (std::int16_t a : others) {
            for (std::int16_t b : others) {
                // Sixteen blocks of 4096 pixels cover all 65536 values. Block 8 starts at 32768,
                // which the casts turn into -32768.
                for (int block = 0; block < 16; ++block) {
                    for (int i = 0; i < 4096; ++i) {
                        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(block * 4096 + i));
                        y[i] = swept == 0 ? v : a;
                        cb[i] = swept == 1 ? v : (swept == 0 ? a : b);
                        cr[i] = swept == 2 ? v : b;
                        // 13 is odd, so any 256 neighbouring pixels take all 256 alpha values.
                        ralpha[i] = static_cast<unsigned char>(i * 13 + block);
                    }
                    expectSameColours(fast(), y, cb, cr, ralpha);
                    // An ASSERT in the helper returns only from the helper. Without this check the
                    // sweep would go on and report the same fault thousands of times.
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST_P(Rfx7FastPaths, ColourConversionOfRandomSamples)
{
    std::mt19937 random(67);
    std::vector<std::int16_t> y(4096), cb(4096), cr(4096);
    std::vector<unsigned char> ralpha(4096);
    for (int round = 0; round < 100; ++round) {
        // Even rounds stay within -4500 to 4499, odd rounds use -32768 to 32767.
        const int range = round % 2 ? 65536 : 9000;  // the whole range, or samples of real pictures
        for (int i = 0; i < 4096; ++i) {
            y[i] = static_cast<std::int16_t>(static_cast<int>(random() % range) - range / 2);
            cb[i] = static_cast<std::int16_t>(static_cast<int>(random() % range) - range / 2);
            cr[i] = static_cast<std::int16_t>(static_cast<int>(random() % range) - range / 2);
            ralpha[i] = static_cast<unsigned char>(random());
        }
        expectSameColours(fast(), y, cb, cr, ralpha);
        if (HasFatalFailure())
            return;
    }
}

TEST_P(Rfx7FastPaths, ColourConversionOfAnyWidthLeavesTheRowGaps)
{
    std::mt19937 random(71);
    // The widths from 0 to 40 leave different remainders for code that converts several pixels at
    // a time, including rows too short for one such group.
    for (std::uint16_t width = 0; width <= 40; ++width) {
        for (std::uint16_t height : {0, 1, 3}) {
            // Adds 0 to 8 spare bytes to each row, so the next row need not start at a multiple of
            // four.
            const auto stride = static_cast<std::uint16_t>(4 * width + random() % 9);
            const std::size_t n = std::size_t{width} * height;
            // One element more than needed keeps the vectors from being empty when width or height
            // is 0.
            std::vector<std::int16_t> y(n + 1), cb(n + 1), cr(n + 1);
            std::vector<unsigned char> ralpha(n + 1);
            for (std::size_t i = 0; i < n; ++i) {
                y[i] = anyValue(random);
                cb[i] = anyValue(random);
                cr[i] = anyValue(random);
                ralpha[i] = static_cast<unsigned char>(random());
            }
            const std::size_t bytes = std::size_t{stride} * height + 8;
            for (auto convert : {&Rfx7Kernels::ycca2bgra, &Rfx7Kernels::ycca2rgba}) {
                // The whole buffer is compared, including the row gaps and the 8 bytes after the
                // last row, so a store that runs past the end of a row is seen even where the next
                // row would not hide it.
                std::vector<unsigned char> expected(bytes, 0xEE), actual(bytes, 0xEE);
                (reference().*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), expected.data(), width, height,
                                       stride);
                (fast().*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), actual.data(), width, height, stride);
                ASSERT_EQ(actual, expected) << width << " x " << height << ", stride " << stride;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Whole tiles

void expectSameTile(const Rfx7Kernels& fast, const std::vector<char>& data, const Rfx7Decoder::Quants& quants,
                    Rfx7Decoder::tilecache_t* expectedEntry, Rfx7Decoder::tilecache_t* actualEntry)
{
    // Each table works in a decoder of its own, so no state inside a decoder can carry results
    // from one table to the other.
    auto referenceDecoder = std::make_unique<Rfx7Decoder>();
    auto fastDecoder = std::make_unique<Rfx7Decoder>();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const QImage expected = referenceDecoder->decode_tile_data(bytes, data.size(), quants.y.data(), quants.cb.data(),
                                                               quants.cr.data(), expectedEntry, reference());
    const QImage actual = fastDecoder->decode_tile_data(bytes, data.size(), quants.y.data(), quants.cb.data(),
                                                        quants.cr.data(), actualEntry, fast);
    ASSERT_EQ(actual.format(), expected.format());
    ASSERT_EQ(actual.size(), expected.size());
    // Compares the 256 bytes that hold 64 pixels of each row and stays away from any padding
    // behind them.
    for (int row = 0; row < 64; ++row)
        ASSERT_TRUE(std::equal(actual.constScanLine(row), actual.constScanLine(row) + 256, expected.constScanLine(row)))
            << "row " << row;
    // The entries are the starting point of a later correction, so a difference that does not show
    // in this picture would surface in the next one.
    if (expectedEntry != nullptr) {
        ASSERT_EQ(actualEntry->valid, expectedEntry->valid);
        ASSERT_EQ(actualEntry->hasAlpha, expectedEntry->hasAlpha);
        ASSERT_EQ(actualEntry->coeffs, expectedEntry->coeffs);
        // The alpha plane is compared only when the entry says it has one; otherwise its content
        // carries no meaning.
        if (expectedEntry->hasAlpha) {
            ASSERT_EQ(actualEntry->ralpha, expectedEntry->ralpha);
        }
    }
}

TEST_P(Rfx7FastPaths, TilesOfEveryContentKind)
{
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const Rfx7Decoder::QuantValues fine{1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
    for (const Rfx7Decoder::Quants& quants : {Rfx7Decoder::Quants{typical, typical, typical},
                                              Rfx7Decoder::Quants{fine, typical, fine}}) {
        const TestSupport::Rfx7TileBuilder builder(quants);
        for (TestSupport::Rfx7Content kind : TestSupport::allRfx7Contents) {
            SCOPED_TRACE(TestSupport::contentName(kind));
            const std::vector<QImage> images = TestSupport::contentTiles(kind, 8);
            // Takes each image with its successor, first as a key tile and then as the target of
            // the correction, so the loop stops one short of the end.
            for (std::size_t i = 0; i + 1 < images.size(); ++i) {
                const TestSupport::Rfx7Tile key = builder.build(images[i], i % 2 == 0);
                expectSameTile(fast(), key.data, quants, nullptr, nullptr);
                // A place started by the key tile, then corrected.
                Rfx7Decoder::tilecache_t expectedEntry, actualEntry;
                // The key tile has to go in first, because the correction is built against it and
                // adds to what the entry then holds. Each table keeps its own entry through both
                // steps.
                expectSameTile(fast(), key.data, quants, &expectedEntry, &actualEntry);
                const TestSupport::Rfx7Tile correction = builder.buildCorrection(images[i + 1], key);
                expectSameTile(fast(), correction.data, quants, &expectedEntry, &actualEntry);
                if (HasFatalFailure())
                    return;
            }
        }
    }
}

TEST_P(Rfx7FastPaths, TilesOfAnyData)
{
    std::mt19937 random(73);
    const QImage image = TestSupport::contentTiles(TestSupport::Rfx7Content::DesktopMix, 20).back();
    const Rfx7Decoder::QuantValues typical{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    const TestSupport::Rfx7Tile tile = TestSupport::Rfx7TileBuilder({typical, typical, typical}).build(image, true);
    // Kept across the rounds on purpose: tiles are decoded on top of whatever the earlier, often
    // broken, data left behind.
    Rfx7Decoder::tilecache_t expectedEntry, actualEntry;
    for (int round = 0; round < 200; ++round) {
        std::vector<char> data;
        if (round % 2 == 0) {
            data.assign(tile.data.begin(), tile.data.begin() + random() % (tile.data.size() + 1));
        } else {
            data.resize(random() % 3000);
            // Only odd rounds come here. Those divisible by 3 are mostly zero bytes, with one in
            // six random; the others are noise.
            for (auto& b : data)
                b = static_cast<char>(round % 3 ? random() : (random() % 6 ? 0 : random()));
        }
        Rfx7Decoder::Quants quants;
        // Draws 0 to 19, which includes 0 and the values above 16 that clear a band.
        for (auto* values : {&quants.y, &quants.cb, &quants.cr})
            for (auto& q : *values)
                q = static_cast<unsigned char>(random() % 20);
        // Both entries are reset together, so the next tile that uses them starts from the same
        // state on both sides.
        if (round % 5 == 0)
            expectedEntry.valid = actualEntry.valid = false;
        expectSameTile(fast(), data, quants, round % 3 == 0 ? nullptr : &expectedEntry,
                       round % 3 == 0 ? nullptr : &actualEntry);
        // Once the two entries differ, later rounds would fail for that reason alone, so the test
        // stops here.
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTable, Rfx7FastPaths, ::testing::ValuesIn(fastKernels()), tableName);
// Without this, GoogleTest reports a failure on a CPU where fastKernels() is empty and the suite
// has no instances.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Rfx7FastPaths);

// ---------------------------------------------------------------------------
// The choice of table

TEST(Rfx7Kernels, TheDefaultIsTheFastestSupportedTableForEveryThread)
{
    // The list runs from the reference to the fastest table; fastKernels() depends on the first
    // place and the default on the last.
    const std::vector<const Rfx7Kernels*> tables = Codecs::supportedKernels();
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(tables.front(), &Codecs::referenceKernels());
    EXPECT_EQ(&Codecs::defaultKernels(), tables.back());

    std::vector<const Rfx7Kernels*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector that is not resized, so no lock is
    // needed; the results are read after all threads have been joined.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Codecs::defaultKernels(); });
    for (auto& t : threads)
        t.join();
    for (const Rfx7Kernels* table : seen)
        EXPECT_EQ(table, tables.back());
}

TEST(Rfx7Kernels, EntryPointsUseTheDefaultTable)
{
    std::mt19937 random(79);
    Plane plane = randomPlane(random), viaTable = plane;
    const std::array<unsigned char, 10> quant{6, 6, 6, 6, 7, 7, 8, 8, 8, 9};
    Codecs::dequant_default(plane.data(), quant.data());
    Codecs::defaultKernels().dequant(viaTable.data(), quant.data());
    EXPECT_EQ(plane, viaTable);

    const std::vector<unsigned char> data{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    std::vector<std::int16_t> a(300), b(300);
    // The default decoder is compared directly with the reference, from a start inside a byte, on
    // its end position and then on its values.
    EXPECT_EQ(Codecs::decode_rlgr3_default(data.data(), data.size(), 3, a.data(), 300),
              Codecs::reference::rlgr3(data.data(), data.size(), 3, b.data(), 300));
    EXPECT_EQ(a, b);
}

}  // namespace
