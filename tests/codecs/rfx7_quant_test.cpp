/*
 * Pins down the arithmetic of the coefficient routines in Codecs: scaling by the ten quantisation
 * values, difference coding of the lowest band and subtraction of a reference plane. The routines
 * change a plane in place, so the tests run them on one and compare it with a kept copy or with
 * numbers worked out by hand. Random planes cover the full 16-bit range, which brings wrap-around
 * into the round trips.
 */
#include "codecs/rfx7.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace {

using Plane = std::array<std::int16_t, Codecs::TilePixels>;
using QuantValues = std::array<unsigned char, 10>;

constexpr int LL3 = 4032;

Plane randomPlane(unsigned seed)
{
    std::mt19937 random(seed);
    Plane plane;
    for (auto& c : plane)
        c = static_cast<std::int16_t>(random());
    return plane;
}

QuantValues allQuants(unsigned char q)
{
    QuantValues quants;
    quants.fill(q);
    return quants;
}

TEST(Rfx7Quantisation, StepOneLeavesEveryCoefficient)
{
    const Plane original = randomPlane(1);
    const QuantValues ones = allQuants(1);
    Plane plane = original;
    Codecs::dequant_default(plane.data(), ones.data());
    EXPECT_EQ(plane, original);
    Codecs::quant_default(plane.data(), ones.data());
    EXPECT_EQ(plane, original);
}

struct ValueCase {
    std::int16_t coefficient;
    unsigned char q;
    std::int16_t expected;
};

// The coefficient as the first of LL3, quantised with q there and 1 elsewhere.
std::int16_t onLowestBand(void (*routine)(std::int16_t*, const unsigned char*), const ValueCase& c)
{
    Plane plane{};
    plane[LL3] = c.coefficient;
    QuantValues quants = allQuants(1);
    quants[0] = c.q;
    routine(plane.data(), quants.data());
    return plane[LL3];
}

// A value q from 1 to 16 multiplies by 2^(q-1) and keeps the low 16 bits: 2000 with 6 gives 2000 *
// 32 = 64,000, and 64,000 - 65,536 = -1536. The cases with 0, 17 and 255 clear the coefficient.
TEST(Rfx7Quantisation, DequantisationShiftsModulo65536)
{
    const ValueCase cases[] = {
        {3, 6, 96},      {-3, 6, -96},        {2000, 6, -1536},  // 64,000 wraps
        {1, 16, -32768}, {-1, 16, -32768},    {3, 2, 6},
        {5, 1, 5},       {5, 0, 0},           {5, 17, 0},  // no step: the band becomes 0
        {-5, 255, 0},    {32767, 16, -32768},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(onLowestBand(Codecs::dequant_default, c), c.expected) << c.coefficient << " with q " << int(c.q);
}

// The results are those of adding half a step and then shifting right arithmetically by q - 1.
// With 6 the step is 32: 16 + 16 = 32 gives 1, -16 + 16 = 0 gives 0, and -17 + 16 = -1 stays -1.
TEST(Rfx7Quantisation, QuantisationRoundsToNearestWithTiesUpward)
{
    const ValueCase cases[] = {
        {16, 6, 1}, {15, 6, 0}, {-16, 6, 0}, {-17, 6, -1}, {32767, 16, 1},  // the sum 49,151 does not wrap
        {1, 2, 1},  {-1, 2, 0}, {3, 2, 2},   {-3, 2, -1},  {-32768, 16, -1}, {7, 1, 7},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(onLowestBand(Codecs::quant_default, c), c.expected) << c.coefficient << " with q " << int(c.q);
}

TEST(Rfx7Quantisation, EachValueGovernsExactlyItsSubBand)
{
    // Both ends belong to the band. The list follows the order of the quantisation values, which
    // differs from the order of the bands in the plane.
    struct Range {
        int first;
        int last;
    };
    // LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1
    const Range ranges[10] = {{4032, 4095}, {3904, 3967}, {3840, 3903}, {3968, 4031}, {3328, 3583},
                              {3072, 3327}, {3584, 3839}, {1024, 2047}, {0, 1023},    {2048, 3071}};
    for (int index = 0; index < 10; ++index) {
        SCOPED_TRACE(index);
        // 9 turns a 1 into 1 << 8 = 256, while 0 and 17 clear it, so a governed coefficient
        // differs from an untouched 1 in each case.
        for (unsigned char q : {9, 0, 17}) {
            Plane plane;
            plane.fill(1);
            QuantValues quants = allQuants(1);
            quants[index] = q;
            Codecs::dequant_default(plane.data(), quants.data());
            const std::int16_t inside = q == 9 ? 256 : 0;
            for (int i = 0; i < Codecs::TilePixels; ++i) {
                const bool governed = i >= ranges[index].first && i <= ranges[index].last;
                ASSERT_EQ(plane[i], governed ? inside : 1) << "coefficient " << i << " q " << int(q);
            }
        }
    }
}

TEST(Rfx7Prediction, DiffCodesTheLowestBandOnly)
{
    Plane plane = randomPlane(2);
    plane[LL3] = 10;
    plane[LL3 + 1] = 12;
    plane[LL3 + 2] = 11;
    const Plane original = plane;
    Codecs::diff_default(plane.data());
    EXPECT_EQ(plane[LL3], 10);
    EXPECT_EQ(plane[LL3 + 1], 2);
    EXPECT_EQ(plane[LL3 + 2], -1);
    for (int i = 0; i < LL3; ++i)
        ASSERT_EQ(plane[i], original[i]) << i;
}

TEST(Rfx7Prediction, UndiffFormsRunningSumsModulo65536)
{
    Plane plane{};
    plane[LL3] = 32767;
    plane[LL3 + 1] = 1;
    // The sum 32767 + 1 wraps to -32768, and the zeros after it carry that on to the last
    // coefficient. On the way back, -32768 - 32767 = -65,535 wraps to 1.
    Codecs::undiff_default(plane.data());
    EXPECT_EQ(plane[LL3], 32767);
    EXPECT_EQ(plane[LL3 + 1], -32768);
    EXPECT_EQ(plane[LL3 + 63], -32768);
    Codecs::diff_default(plane.data());
    EXPECT_EQ(plane[LL3 + 1], 1);
    EXPECT_EQ(plane[LL3 + 2], 0);
}

TEST(Rfx7Prediction, DiffAndUndiffAreExactInverses)
{
    for (unsigned seed = 3; seed < 8; ++seed) {
        const Plane original = randomPlane(seed);
        Plane plane = original;
        Codecs::diff_default(plane.data());
        Codecs::undiff_default(plane.data());
        EXPECT_EQ(plane, original);
        Codecs::undiff_default(plane.data());
        Codecs::diff_default(plane.data());
        EXPECT_EQ(plane, original);
    }
}

TEST(Rfx7Prediction, DeltaSubtractsTheReferenceModulo65536)
{
    const Plane original = randomPlane(9);
    Plane plane = original;
    Codecs::delta_default(plane.data(), original.data());
    EXPECT_EQ(plane, Plane{});

    Plane a{};
    Plane b{};
    // 5 + 32,768 = 32,773 wraps to -32,763, and -32,768 - 1 wraps to 32,767, at the first and the
    // last index of the plane.
    a[0] = 5;
    b[0] = -32768;
    a[4095] = -32768;
    b[4095] = 1;
    Codecs::delta_default(a.data(), b.data());
    EXPECT_EQ(a[0], -32763);
    EXPECT_EQ(a[4095], 32767);
}

}  // namespace
