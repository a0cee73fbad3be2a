/*
 * Checks the inverse and forward wavelet transforms of a tile value by value. A plane holds either
 * 64 x 64 samples by row or ten bands of coefficients one after another; at() and sample() turn
 * rows and columns into indexes for these two layouts. inverse() and forward() work on their own
 * copy of a plane, so a test can pass the same one to both. Expected results are formulas, listed
 * values or hashes.
 */
#include "codecs/rfx7.h"

#include "tests/codecs/checksums.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using Plane = std::array<std::int16_t, Codecs::TilePixels>;

// First index of each band in the coefficient plane, and its size.
struct Band {
    int first;
    int size;
};
constexpr Band HL1{0, 32}, LH1{1024, 32}, HH1{2048, 32};
constexpr Band HL2{3072, 16}, LH2{3328, 16}, HH2{3584, 16};
constexpr Band HL3{3840, 8}, LH3{3904, 8}, HH3{3968, 8}, LL3{4032, 8};

// For example, at(LL3, 7, 7) = 4032 + 7 * 8 + 7 = 4095, the last place in the plane.
int at(Band band, int row, int column)
{
    return band.first + row * band.size + column;
}

int sample(int row, int column)
{
    return row * Codecs::TileSize + column;
}

Plane inverse(Plane coefficients)
{
    Plane scratch;
    // The filler is not zero, so a transform that used the scratch array before writing it would
    // give wrong samples.
    scratch.fill(0x5A5A);
    Codecs::idwt_default_copy(coefficients.data(), scratch.data());
    return coefficients;
}

Plane forward(Plane samples)
{
    Plane scratch;
    scratch.fill(-0x1234);
    Codecs::dwt_default(samples.data(), scratch.data());
    return samples;
}

void expectSamples(const Plane& samples, const std::function<int(int, int)>& expected)
{
    for (int r = 0; r < Codecs::TileSize; ++r)
        for (int c = 0; c < Codecs::TileSize; ++c)
            ASSERT_EQ(samples[sample(r, c)], expected(r, c)) << "row " << r << " column " << c;
}

TEST(Rfx7Wavelet, ZerosStayZeros)
{
    EXPECT_EQ(inverse(Plane{}), Plane{});
    EXPECT_EQ(forward(Plane{}), Plane{});
}

TEST(Rfx7Wavelet, AFlatTileIsItsLowestBand)
{
    std::vector<int> levels;
    // Steps of 257 run from -32768 to 32510. The next would be 32767, which the loop bound leaves
    // out and the line after the loop adds.
    for (int v = -32768; v < 32767; v += 257)
        levels.push_back(v);
    levels.push_back(32767);
    for (int v : levels) {
        SCOPED_TRACE(v);
        Plane coefficients{};
        std::fill_n(coefficients.begin() + LL3.first, 64, static_cast<std::int16_t>(v));
        Plane flat;
        flat.fill(static_cast<std::int16_t>(v));
        EXPECT_EQ(inverse(coefficients), flat);
        EXPECT_EQ(forward(flat), coefficients);
    }
}

// One lowest-band value stands for 8 x 8 samples and fades linearly towards its neighbours, here
// zeros. The 64 in the corner gives 8 * 8 = 64 at (0, 0) and 5 * 3 = 15 at (3, 5).
TEST(Rfx7Wavelet, FirstLowestBandValueSpreadsOverTheTopLeftCorner)
{
    Plane coefficients{};
    coefficients[at(LL3, 0, 0)] = 64;
    expectSamples(inverse(coefficients), [](int r, int c) { return r < 8 && c < 8 ? (8 - r) * (8 - c) : 0; });
}

TEST(Rfx7Wavelet, LastLowestBandValueRepeatsIntoTheLastRowsAndColumns)
{
    Plane coefficients{};
    coefficients[at(LL3, 7, 7)] = 64;
    // Band index 7 sits at sample 56. The factor climbs from 0 at 48 to 8 at 56 and, with no
    // further neighbour to fade to, stays there: sample (52, 60) is 4 * 8 = 32.
    const auto a = [](int k) { return k <= 48 ? 0 : (k <= 56 ? k - 48 : 8); };
    expectSamples(inverse(coefficients), [&](int r, int c) { return a(r) * a(c); });
}

// The first even value of level 3 is 32767 + 32768 = 65,535, stored as -1. The odd value after it
// is 2 * -32768 + ((65,535 + 16,384) >> 1) = -24,577, seen at column 4; computed from the stored
// -1 it would come out as 8191.
TEST(Rfx7Wavelet, EvenValuesBeyondSixteenBitsEnterTheirNeighboursUnwrapped)
{
    Plane coefficients{};
    coefficients[at(LL3, 0, 0)] = 32767;
    coefficients[at(HL3, 0, 0)] = -32768;
    const Plane samples = inverse(coefficients);
    const std::vector<int> row0{-1,    -6145, -12289, -18433, -24577, -14337, -4097, 6143,
                                16384, 14336, 12288,  10240,  8192,   6144,   4096,  2048};
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(samples[sample(0, c)], c < 16 ? row0[c] : 0) << "column " << c;
    for (int r = 8; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(samples[sample(r, c)], 0) << "row " << r << " column " << c;
}

// Column 12 tells the difference here: 2 * -32768 + ((65,535 + 16,384) >> 1) = -24,577 uses the
// second even value unwrapped, although column 8 shows it as -1.
TEST(Rfx7Wavelet, EvenValuesInsideARowAlsoStayUnwrapped)
{
    // The level-3 even values 32768 and 65535 at the start of row 0.
    Plane coefficients{};
    coefficients[at(LL3, 0, 1)] = 32767;
    coefficients[at(HL3, 0, 0)] = -32768;
    coefficients[at(HL3, 0, 1)] = -32768;
    const Plane samples = inverse(coefficients);
    const std::vector<int> row0{-32768, -28673, -24577, -20481, -16385, -12289, -8193, -4097,
                                -1,     -6145,  -12289, -18433, -24577, -14337, -4097, 6143,
                                16384,  14336,  12288,  10240,  8192,   6144,   4096,  2048};
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(samples[sample(0, c)], c < 24 ? row0[c] : 0) << "column " << c;
}

// Pseudo-random planes, full range or scaled down, whose transforms were
// computed by an independent model of the lifting steps.
TEST(Rfx7Wavelet, MatchesAnIndependentModelOnRandomPlanes)
{
    struct Case {
        std::uint32_t seed;
        int shift;
        std::uint32_t inverseHash;
        std::uint32_t forwardHash;
    };
    const Case cases[] = {
        {1, 0, 0xebd83e3fu, 0x65f95fe7u},
        {2, 4, 0x948515b7u, 0x5e2bceffu},
        {3, 10, 0x16836b06u, 0xb01f3504u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        CodecChecksums::Lcg random{c.seed};
        const Plane input = CodecChecksums::plane(random, c.shift);
        EXPECT_EQ(CodecChecksums::fnv1a(inverse(input)), c.inverseHash);
        EXPECT_EQ(CodecChecksums::fnv1a(forward(input)), c.forwardHash);
    }
}

TEST(Rfx7Wavelet, ForwardTransformOfASinglePixel)
{
    Plane samples{};
    samples[sample(0, 0)] = 64;
    // Starting from zeros makes the comparison fail for an unexpected coefficient outside the list
    // as well.
    Plane expected{};
    const std::pair<int, int> values[] = {
        {at(HL1, 0, 0), -12}, {at(HL1, 1, 0), 2},  {at(LH1, 0, 0), -12}, {at(LH1, 0, 1), 2}, {at(HH1, 0, 0), 4},
        {at(HL2, 0, 0), -8},  {at(HL2, 1, 0), 2},  {at(LH2, 0, 0), -8},  {at(LH2, 0, 1), 2}, {at(HH2, 0, 0), 4},
        {at(HL3, 0, 0), -4},  {at(HL3, 1, 0), 1},  {at(LH3, 0, 0), -4},  {at(LH3, 0, 1), 1}, {at(HH3, 0, 0), 2},
        {at(LL3, 0, 0), 6},   {at(LL3, 0, 1), -2}, {at(LL3, 1, 0), -2},
    };
    for (const auto& [index, value] : values)
        expected[index] = static_cast<std::int16_t>(value);
    const Plane coefficients = forward(samples);
    EXPECT_EQ(coefficients, expected);

    // The two transforms are close, not exact inverses.
    expectSamples(inverse(coefficients), [](int r, int c) {
        // The two squares overlap, so the order of the tests decides: (4, 4) fits both and takes
        // -2. Row 0 and column 0 are 0 apart from the first sample.
        if (r == 0 && c == 0)
            return 64;
        if (r >= 3 && r <= 7 && c >= 3 && c <= 7)
            return -2;
        if (r >= 1 && r <= 15 && c >= 1 && c <= 15)
            return -1;
        return 0;
    });
}

TEST(Rfx7Wavelet, IgnoresWhatTheSecondArrayHeldAndLeavesTheSamplesInBoth)
{
    std::mt19937 random(5);
    Plane coefficients;
    for (auto& c : coefficients)
        c = static_cast<std::int16_t>(random());

    Plane first = coefficients;
    Plane zeroScratch{};
    Codecs::idwt_default_copy(first.data(), zeroScratch.data());
    EXPECT_EQ(first, zeroScratch);

    Plane second = coefficients;
    Plane dirtyScratch;
    for (auto& c : dirtyScratch)
        c = static_cast<std::int16_t>(random());
    // This variant is checked through its second array, against the samples that the other one
    // produced with a zeroed scratch array.
    Codecs::idwt_default(second.data(), dirtyScratch.data());
    EXPECT_EQ(dirtyScratch, zeroScratch);

    Plane samples = coefficients;
    Plane forwardScratch{};
    Codecs::dwt_default(samples.data(), forwardScratch.data());
    EXPECT_EQ(forward(coefficients), samples);
}

}  // namespace
