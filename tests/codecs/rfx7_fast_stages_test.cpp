// The fast dequantisation, prediction, inverse wavelet and colour conversion
// against the reference, bit for bit, over random full-range planes and the
// inputs that trap 16-bit shortcuts.
#include "tests/codecs/rfx7_fast_paths.h"

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace Rfx7FastPathsTest;

// Except for the two checks against written-out numbers, the tests here follow one pattern: give
// the reference and the fast table identical input, then compare everything they wrote. Each test
// seeds its own generator with a constant, so a failing round, printed in the message, comes back
// with the same input on the next run. Adding or removing a draw from the generator changes the
// input of all later rounds of that test.
class Rfx7FastStages : public FastTable {};

// ---------------------------------------------------------------------------
// Quantisation, prediction and the wavelet

TEST_P(Rfx7FastStages, DequantisationOfRandomPlanes)
{
    std::mt19937 random(47);
    // Quantisation value q shifts left by q - 1, so 1 leaves a coefficient as it is and 16 shifts
    // by 15, the last shift that can leave a bit in 16 bits. 0 and 17 upwards clear the band. Even
    // rounds draw from all 256 byte values, of which 240 clear the band, so odd rounds pick from
    // this list to reach real shifts and both sides of the limit more often.
    const unsigned char interesting[] = {0, 1, 2, 15, 16, 17, 18, 200, 255};
    for (int round = 0; round < 300; ++round) {
        const Plane plane = randomPlane(random);
        std::array<unsigned char, 10> quant;
        for (auto& q : quant)
            q = round % 2 ? interesting[random() % sizeof interesting] : static_cast<unsigned char>(random());
        // The kernels work in place, so each side needs its own copy of the plane.
        Plane expected = plane, actual = plane;
        reference().dequant(expected.data(), quant.data());
        fast().dequant(actual.data(), quant.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

TEST_P(Rfx7FastStages, DequantisationWithQuantZeroOrAbove16ClearsTheBand)
{
    // One value per band, in the order of the quantisation values.
    const std::array<unsigned char, 10> quant{0, 17, 18, 255, 16, 1, 2, 100, 0, 17};
    Plane plane;
    // 3 has its two lowest bits set, so a shift by 15 gives 0x18000. The upper bit falls out of 16
    // bits and 0x8000 stays, which is the -32768 expected for quantisation value 16.
    plane.fill(3);
    fast().dequant(plane.data(), quant.data());
    struct Band {
        int first, count, expected;
    };
    // Entry k belongs to quant[k], and the offsets show that this order is not the order in
    // memory. The value 1 at index 5 leaves 3 at 3072, and the 2 at index 6 doubles it to 6 at
    // 3584. The ten bands add up to 4 * 64 + 3 * 256 + 3 * 1024 = 4096 coefficients, so the loop
    // below checks the whole plane.
    const Band bands[] = {{4032, 64, 0},  {3904, 64, 0},  {3840, 64, 0},   {3968, 64, 0}, {3328, 256, -32768},
                          {3072, 256, 3}, {3584, 256, 6}, {1024, 1024, 0}, {0, 1024, 0},  {2048, 1024, 0}};
    for (const Band& band : bands)
        for (int i = band.first; i < band.first + band.count; ++i)
            ASSERT_EQ(plane[i], band.expected) << "coefficient " << i;
}

TEST_P(Rfx7FastStages, PredictionOfRandomPlanes)
{
    std::mt19937 random(53);
    for (int round = 0; round < 300; ++round) {
        const Plane plane = randomPlane(random);
        // Comparing the whole plane also catches a fast table that changes a coefficient the
        // reference leaves alone.
        Plane expected = plane, actual = plane;
        reference().undiff(expected.data());
        fast().undiff(actual.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

TEST_P(Rfx7FastStages, InverseWaveletOfRandomPlanes)
{
    std::mt19937 random(59);
    for (int round = 0; round < 300; ++round) {
        const Plane plane = randomPlane(random);
        // The input plane is handed over as a writable work buffer, so both sides get a copy. Only
        // the samples are compared afterwards; what is left in the work buffers may differ.
        Plane expectedWork = plane, actualWork = plane, expected, actual;
        // The two outputs start with different values, so a sample that neither side writes shows
        // up as a difference instead of passing by chance.
        expected.fill(0x1234);
        actual.fill(-0x4321);
        reference().idwt(expectedWork.data(), expected.data());
        fast().idwt(actualWork.data(), actual.data());
        ASSERT_EQ(actual, expected) << round;
    }
}

TEST_P(Rfx7FastStages, InverseWaveletKeepsSeventeenBitEvenValues)
{
    // 32767 - (-32768) = 65535 between the lifting steps: 16-bit lanes
    // that wrap it to -1 early would give row 0 a different start.
    Plane coefficients{};
    coefficients[4032] = 32767;   // LL3 (0, 0)
    coefficients[3840] = -32768;  // HL3 (0, 0)
    Plane samples;
    fast().idwt(coefficients.data(), samples.data());
    // Column 0 is 65535 stored in 16 bits, which is -1 with either width. The columns after it
    // tell the widths apart: column 8 is 16384, and column 4 is 2 * -32768 + ((65535 + 16384) >>
    // 1) = -24577. Starting from an early -1, column 4 would become 8191 after wrapping. The
    // columns between are halfway values, such as (-1 - 24577) >> 1 = -12289 at column 2.
    const std::int16_t row0[] = {-1, -6145, -12289, -18433, -24577, -14337, -4097, 6143, 16384, 14336, 12288};
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(samples[c], row0[c]) << "column " << c;

    // The same at every place of every level where a lane boundary falls.
    std::mt19937 random(61);
    for (int round = 0; round < 200; ++round) {
        Plane extreme{};
        // Up to 40 places, since a place may be drawn twice, hold one of the two limits and the
        // rest stay zero, so large steps meet both each other and flat surroundings.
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
    // The size must be a multiple of 64, or n / 64 rows would leave out the last pixels. The
    // stride passed below counts bytes: 64 pixels of 4 bytes make 256, so the rows follow each
    // other without gaps.
    const auto n = static_cast<std::uint16_t>(y.size());
    ASSERT_EQ(n % 64, 0);
    std::vector<unsigned char> expected(4 * n), actual(4 * n);
    for (auto convert : {&Rfx7Kernels::ycca2bgra, &Rfx7Kernels::ycca2rgba}) {
        (reference().*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), expected.data(), 64, n / 64, 256);
        (fast.*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), actual.data(), 64, n / 64, 256);
        // The bytes are compared one at a time so that the message can name the three samples
        // behind a wrong pixel. ASSERT_EQ leaves only this function, which is why callers look at
        // HasFatalFailure() afterwards.
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << "pixel " << i / 4 << " byte " << i % 4 << ": y " << y[i / 4] << " cb "
                                              << cb[i / 4] << " cr " << cr[i / 4];
    }
}

TEST_P(Rfx7FastStages, ColourConversionOverTheWhole16BitRange)
{
    // Each of the three samples takes every 16-bit value against others at
    // the points where the reference's 32-bit intermediates wrap (beyond
    // +-10350), at the limits and near zero.
    const std::int16_t others[] = {-32768, -4096, 10351, 32767};
    std::vector<std::int16_t> y(4096), cb(4096), cr(4096);
    std::vector<unsigned char> ralpha(4096);
    for (int swept = 0; swept < 3; ++swept) {
        for (std::int16_t a : others) {
            for (std::int16_t b : others) {
                // 16 blocks of 4096 pixels make up the 65536 values of the swept sample.
                for (int block = 0; block < 16; ++block) {
                    for (int i = 0; i < 4096; ++i) {
                        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(block * 4096 + i));
                        y[i] = swept == 0 ? v : a;
                        // The two samples that are not swept take a and b: cb and cr get them when
                        // y is swept, y and cr when cb is, y and cb when cr is. All 16 pairs of
                        // the listed values therefore occur in each sweep.
                        cb[i] = swept == 1 ? v : (swept == 0 ? a : b);
                        cr[i] = swept == 2 ? v : b;
                        // 13 is odd, so 256 pixels in a row take each byte value once.
                        ralpha[i] = static_cast<unsigned char>(i * 13 + block);
                    }
                    expectSameColours(fast(), y, cb, cr, ralpha);
                    if (HasFatalFailure())
                        return;
                }
            }
        }
    }
}

TEST_P(Rfx7FastStages, ColourConversionOfRandomSamples)
{
    std::mt19937 random(67);
    std::vector<std::int16_t> y(4096), cb(4096), cr(4096);
    std::vector<unsigned char> ralpha(4096);
    for (int round = 0; round < 100; ++round) {
        // The draws below run from -32768 to 32767 in odd rounds and from -4500 to 4499 in even
        // ones.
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

TEST_P(Rfx7FastStages, ColourConversionOfAnyWidthLeavesTheRowGaps)
{
    std::mt19937 random(71);
    for (std::uint16_t width = 0; width <= 40; ++width) {
        for (std::uint16_t height : {0, 1, 3}) {
            // The stride is 0 to 8 bytes longer than a row, so it need not be a multiple of 4 and
            // rows can start at odd addresses. Widths up to 40 leave every possible remainder
            // after groups of 8 or 16 pixels.
            const auto stride = static_cast<std::uint16_t>(4 * width + random() % 9);
            const std::size_t n = std::size_t{width} * height;
            // The spare element keeps the vectors from being empty when width or height is 0, so
            // data() still points at an element.
            std::vector<std::int16_t> y(n + 1), cb(n + 1), cr(n + 1);
            std::vector<unsigned char> ralpha(n + 1);
            for (std::size_t i = 0; i < n; ++i) {
                y[i] = anyValue(random);
                cb[i] = anyValue(random);
                cr[i] = anyValue(random);
                ralpha[i] = static_cast<unsigned char>(random());
            }
            // The 8 bytes after the last row show a write that runs past the end of the picture.
            const std::size_t bytes = std::size_t{stride} * height + 8;
            for (auto convert : {&Rfx7Kernels::ycca2bgra, &Rfx7Kernels::ycca2rgba}) {
                std::vector<unsigned char> expected(bytes, 0xEE), actual(bytes, 0xEE);
                (reference().*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), expected.data(), width, height,
                                       stride);
                (fast().*convert)(y.data(), cb.data(), cr.data(), ralpha.data(), actual.data(), width, height, stride);
                ASSERT_EQ(actual, expected) << width << " x " << height << ", stride " << stride;
            }
        }
    }
}

// Around the caches or not, the same bytes as the reference: a tile into a
// wider picture at places on the vectors' boundaries (streamed) and off
// them (stored as usual), leaving the rest of the picture alone.
TEST_P(Rfx7FastStages, UncachedColourConversionWritesTheReferencesBytes)
{
    std::mt19937 random(83);
    std::vector<std::int16_t> y(4096), cb(4096), cr(4096);
    std::vector<unsigned char> ralpha(4096);
    for (int i = 0; i < 4096; ++i) {
        y[i] = anyValue(random);
        cb[i] = anyValue(random);
        cr[i] = anyValue(random);
        ralpha[i] = static_cast<unsigned char>(random());
    }
    constexpr std::uint16_t stride = 512;  // two tiles wide
    constexpr std::size_t bytes = std::size_t{stride} * 64 + 64;
    // The buffers are static and outlive one run of the test, so they are filled afresh for each
    // offset. The furthest tile, at offset 256, ends at 256 + 63 * 512 + 256 = 32768, inside the
    // 32832 bytes.
    alignas(64) static std::array<unsigned char, bytes> expected, actual;
    // The stride is a multiple of 64, so all rows share the alignment of the first. 0 and 256 lie
    // on 64-byte boundaries, 16 on a 16-byte but not a 32-byte one, and 4 on neither.
    for (const std::size_t offset : {std::size_t{0}, std::size_t{256}, std::size_t{4}, std::size_t{16}}) {
        SCOPED_TRACE(offset);
        expected.fill(0xEE);
        actual.fill(0xEE);
        reference().ycca2bgra(y.data(), cb.data(), cr.data(), ralpha.data(), expected.data() + offset, 64, 64, stride);
        fast().ycca2bgraUncached(y.data(), cb.data(), cr.data(), ralpha.data(), actual.data() + offset, 64, 64, stride);
        ASSERT_EQ(actual, expected);
    }
}

VARNO_RFX7_FOR_EVERY_FAST_TABLE(Rfx7FastStages);

}  // namespace
