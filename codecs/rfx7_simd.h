#pragma once

// The vector forms of the decoding stages, written once over a traits class S
// that rfx7_sse2.cpp (128-bit) and rfx7_avx2.cpp (256-bit) provide. Like the
// fast entropy decoder everything here lives in an unnamed namespace, so each
// of those files compiles its own copy for its own instruction set.
//
// S gives a vector type V of S::lanes signed 16-bit lanes and the lane-wise
// operations below; its 256-bit form works on two independent 128-bit halves
// wherever values move between lanes (fromPrevious, fromNext, repeatFirst,
// repeatLast), exactly like the 128-bit form on each half.
//
// All arithmetic is exact modulo 2^16, as the scalar reference computes it.

#include "codecs/rfx7.h"
#include "codecs/rfx7_kernels.h"
#include "codecs/rfx7_rlgr3_fast.h"

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

namespace Codecs {
namespace {

// ---------------------------------------------------------------------------
// Quantisation and LL3 prediction

struct BandRange {
    int first;
    int count;
};

// In the order of the quantisation values: LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1.
constexpr BandRange dequantRanges[10] = {{4032, 64},  {3904, 64},  {3840, 64},   {3968, 64}, {3328, 256},
                                         {3072, 256}, {3584, 256}, {1024, 1024}, {0, 1024},  {2048, 1024}};

// Running sums of the 64 LL3 values, eight at a time: each vector's own
// prefix sums in three shifted additions, plus the last sum before it.
inline void undiffVector(std::int16_t* plane)
{
    std::int16_t* ll3 = plane + 4032;
    __m128i carry = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ll3 + i));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
        v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
        v = _mm_add_epi16(v, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ll3 + i), v);
        const __m128i last = _mm_shufflehi_epi16(v, 0xFF);
        carry = _mm_unpackhi_epi64(last, last);
    }
}

// Shifting 16-bit lanes by 16 or more leaves 0, which is exactly what the
// codec asks of q = 0 (a shift by 255) and q >= 17.
template <class S>
void dequantVector(std::int16_t* plane, const unsigned char* quant)
{
    for (int band = 0; band < 10; ++band) {
        const auto shift = static_cast<unsigned char>(quant[band] - 1);
        std::int16_t* c = plane + dequantRanges[band].first;
        const int count = dequantRanges[band].count;
        for (int i = 0; i < count; i += S::lanes)
            S::store(c + i, S::shiftLeft(S::load(c + i), shift));
    }
}

// ---------------------------------------------------------------------------
// Inverse wavelet
//
// One level turns LL, HL, LH and HH (s x s each, row-major) into its 2s x 2s
// block in one sweep down the rows: the rows of the horizontal pass are made
// two at a time, L from LL and HL, H from LH and HH, and each pair moves the
// vertical pass two output rows on. Nothing is transposed: the horizontal
// step works along a row with neighbouring lanes, the vertical step on whole
// rows.
//
// The even values of a step need 17 bits. They are kept as their low 16 bits
// e and their sign (all ones when negative), which is their bit 16: an even
// value L - A lies within -65535..65535, so it is negative exactly when its
// 17-bit two's complement has bit 16 set. The odd values need
// floor((E0 + E1) / 2) modulo 2^16, which is the floor average of e0 and e1
// as unsigned values plus 0x8000 when exactly one of the two is negative.

// (a + b + 1) >> 1 of signed values, exactly: the unsigned rounding average
// of the values moved up by 32768 gives the result moved up by 32768.
template <class S>
typename S::V roundedHalfSum(typename S::V a, typename S::V b)
{
    const auto bias = S::set1(-32768);
    return S::bitXor(S::averageUnsigned(S::bitXor(a, bias), S::bitXor(b, bias)), bias);
}

// floor((E0 + E1) / 2) modulo 2^16 of two 17-bit values.
template <class S>
typename S::V halfSum17(typename S::V e0, typename S::V sign0, typename S::V e1, typename S::V sign1)
{
    const auto floorAverage = S::add(S::bitAnd(e0, e1), S::shiftRightLogical1(S::bitXor(e0, e1)));
    return S::bitXor(floorAverage, S::bitAnd(S::bitXor(sign0, sign1), S::set1(-32768)));
}

// The horizontal step on C chunks of eight low and eight high values per
// 128-bit half: even[j] and odd[j] are X[2n] and X[2n + 1] for the chunk's n.
template <class S, int C>
void liftAlongRow(const typename S::V* low, const typename S::V* high, typename S::V* even, typename S::V* odd)
{
    using V = typename S::V;
    V sign[C];
    for (int j = 0; j < C; ++j) {
        // H[n - 1] beside H[n], with H[-1] taken as H[0].
        const V previous = j == 0 ? S::repeatFirst(high[0]) : S::fromPrevious(high[j - 1], high[j]);
        const V a = roundedHalfSum<S>(previous, high[j]);
        even[j] = S::sub(low[j], a);
        sign[j] = S::lessThan(low[j], a);
    }
    for (int j = 0; j < C; ++j) {
        // X[2n + 2] beside X[2n]; past the end X[2s - 2] itself, which makes
        // the last odd value 2 H[s - 1] + X[2s - 2].
        const V nextEven = j == C - 1 ? S::repeatLast(even[j]) : S::fromNext(even[j], even[j + 1]);
        const V nextSign = j == C - 1 ? S::repeatLast(sign[j]) : S::fromNext(sign[j], sign[j + 1]);
        odd[j] = S::add(S::add(high[j], high[j]), halfSum17<S>(even[j], sign[j], nextEven, nextSign));
    }
}

// One level of band size s; every input band has stride s, the output block
// stride 2s. S::liftRows<s> makes row n of the horizontal pass's L half (from
// LL and HL) and of its H half (from LH and HH).
template <class S, int s>
void inverseLevel(const std::int16_t* ll, const std::int16_t* hl, const std::int16_t* lh, const std::int16_t* hh,
                  std::int16_t* out)
{
    using V = typename S::V;
    constexpr int width = 2 * s;
    constexpr int vectors = width / S::lanes;
    alignas(32) std::int16_t lowRow[width];
    alignas(32) std::int16_t highRows[2][width];
    V even[vectors];
    V sign[vectors];

    // Row 0: H[-1] is H[0], so X[0] = L[0] - H[0].
    S::template liftRows<s>(ll, hl, lh, hh, lowRow, highRows[0]);
    for (int c = 0; c < vectors; ++c) {
        const V l = S::load(lowRow + c * S::lanes);
        const V h = S::load(highRows[0] + c * S::lanes);
        even[c] = S::sub(l, h);
        sign[c] = S::lessThan(l, h);
        S::store(out + c * S::lanes, even[c]);
    }
    for (int n = 1; n < s; ++n) {
        const std::int16_t* previousHigh = highRows[(n - 1) & 1];
        std::int16_t* high = highRows[n & 1];
        S::template liftRows<s>(ll + n * s, hl + n * s, lh + n * s, hh + n * s, lowRow, high);
        std::int16_t* oddRow = out + (2 * n - 1) * width;
        std::int16_t* evenRow = oddRow + width;
        for (int c = 0; c < vectors; ++c) {
            const V l = S::load(lowRow + c * S::lanes);
            const V hp = S::load(previousHigh + c * S::lanes);
            const V a = roundedHalfSum<S>(hp, S::load(high + c * S::lanes));
            const V e = S::sub(l, a);
            const V sg = S::lessThan(l, a);
            S::store(oddRow + c * S::lanes, S::add(S::add(hp, hp), halfSum17<S>(even[c], sign[c], e, sg)));
            S::store(evenRow + c * S::lanes, e);
            even[c] = e;
            sign[c] = sg;
        }
    }
    const std::int16_t* lastHigh = highRows[(s - 1) & 1];
    std::int16_t* lastRow = out + (width - 1) * width;
    for (int c = 0; c < vectors; ++c) {
        const V h = S::load(lastHigh + c * S::lanes);
        S::store(lastRow + c * S::lanes, S::add(S::add(h, h), even[c]));
    }
}

// True when every coefficient but LL3's is 0 and LL3's 64 are all equal: a
// flat plane, whose samples all take that value. Most planes fail on their
// first vector.
template <class S>
bool isFlatPlane(const std::int16_t* coefficients)
{
    static_assert(4032 % (4 * S::lanes) == 0, "whole groups of four vectors up to LL3");
    const auto zero = S::set1(0);
    for (int i = 0; i < 4032; i += 4 * S::lanes) {
        const auto any =
            S::bitOr(S::bitOr(S::load(coefficients + i), S::load(coefficients + i + S::lanes)),
                     S::bitOr(S::load(coefficients + i + 2 * S::lanes), S::load(coefficients + i + 3 * S::lanes)));
        if (!S::allEqual(any, zero))
            return false;
    }
    const auto first = S::set1(coefficients[4032]);
    for (int i = 4032; i < 4096; i += S::lanes)
        if (!S::allEqual(S::load(coefficients + i), first))
            return false;
    return true;
}

// The bands are read where the coefficient plane holds them; the two coarser
// results (LL2, LL1) wait in local blocks, so the coefficients stay as they
// were and the samples are written once.
template <class S>
void idwtVector(std::int16_t* coefficients, std::int16_t* samples)
{
    if (isFlatPlane<S>(coefficients)) {
        const auto value = S::set1(coefficients[4032]);
        for (int i = 0; i < 4096; i += S::lanes)
            S::store(samples + i, value);
        return;
    }
    alignas(32) std::int16_t ll2[16 * 16];
    alignas(32) std::int16_t ll1[32 * 32];
    const std::int16_t* c = coefficients;
    inverseLevel<S, 8>(c + 4032, c + 3840, c + 3904, c + 3968, ll2);
    inverseLevel<S, 16>(ll2, c + 3072, c + 3328, c + 3584, ll1);
    inverseLevel<S, 32>(ll1, c + 0, c + 1024, c + 2048, samples);
}

// ---------------------------------------------------------------------------
// Colour conversion
//
// The reference forms each channel in 32 bits modulo 2^32 and shifts right by
// 21. With every coefficient split into a multiple of 65536 and a part that
// fits a signed 16-bit multiplier, the 32-bit value is
//     (16-bit high part) x 65536 + (16-bit low part, 0..65535),
// and shifting it right by 21 is the high part shifted right by 5: the low
// part never reaches the result, except through a carry when two low parts
// are added (green). So each channel is exact in 16-bit lanes:
//     R = (y + 4096 + cr + hi(26411 cr)) >> 5             91947 = 65536 + 26411
//     B = (y + 4096 + 2 cb + hi(-15074 cb)) >> 5         115998 = 131072 - 15074
//     G = (y + 4096 - cr + hi(-22544 cb) + hi(18744 cr) + carry) >> 5
//                                                         -46792 = -65536 + 18744
// where hi() is the high half of the 32-bit product and the carry comes from
// adding the two low halves of green's products.
template <class S>
void yccToRgb(typename S::V y, typename S::V cb, typename S::V cr, typename S::V& r, typename S::V& g, typename S::V& b)
{
    const auto base = S::add(y, S::set1(4096));
    r = S::shiftRightArithmetic5(S::add(S::add(S::mulHigh(cr, S::set1(26411)), cr), base));
    b = S::shiftRightArithmetic5(S::add(S::add(S::mulHigh(cb, S::set1(-15074)), S::add(cb, cb)), base));

    const auto blueLow = S::mulLow(cb, S::set1(-22544));
    const auto redLow = S::mulLow(cr, S::set1(18744));
    const auto lowSum = S::add(blueLow, redLow);
    // All ones where the unsigned sum of the low halves passed 65535.
    const auto bias = S::set1(-32768);
    const auto carry = S::lessThan(S::bitXor(lowSum, bias), S::bitXor(blueLow, bias));
    const auto high = S::add(S::mulHigh(cb, S::set1(-22544)), S::mulHigh(cr, S::set1(18744)));
    g = S::shiftRightArithmetic5(S::sub(S::add(high, S::sub(base, cr)), carry));
}

// Rows of S::lanes pixels at a time; a row's last width % S::lanes pixels
// go through the reference. Streamed, the vectors' stores are non-temporal:
// `pixels` and `stride` must then lie on S::streamAlignment.
template <class S, bool Bgra, bool Stream = false>
void yccaToPixelsVector(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                        const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width, std::uint16_t height,
                        std::uint16_t stride)
{
    for (int row = 0; row < height; ++row) {
        const int base = row * width;
        unsigned char* out = pixels + static_cast<std::ptrdiff_t>(row) * stride;
        int column = 0;
        for (; column + S::lanes <= width; column += S::lanes) {
            const int i = base + column;
            typename S::V r, g, b;
            yccToRgb<S>(S::load(y + i), S::load(cb + i), S::load(cr + i), r, g, b);
            if (Bgra)
                S::template storePixels<Stream>(out + 4 * column, b, g, r, ralpha + i);
            else
                S::template storePixels<Stream>(out + 4 * column, r, g, b, ralpha + i);
        }
        if (column < width) {
            const int i = base + column;
            const auto rest = static_cast<std::uint16_t>(width - column);
            if (Bgra)
                reference::ycca2bgra(y + i, cb + i, cr + i, ralpha + i, out + 4 * column, rest, 1, stride);
            else
                reference::ycca2rgba(y + i, cb + i, cr + i, ralpha + i, out + 4 * column, rest, 1, stride);
        }
    }
}

// BGRA pixels around the caches where the pixels and the stride allow
// non-temporal stores, as the cached conversion otherwise.
template <class S>
void yccaToBgraUncached(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                        const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width, std::uint16_t height,
                        std::uint16_t stride)
{
    if ((reinterpret_cast<std::uintptr_t>(pixels) | stride) % S::streamAlignment != 0)
        return yccaToPixelsVector<S, true>(y, cb, cr, ralpha, pixels, width, height, stride);
    yccaToPixelsVector<S, true, true>(y, cb, cr, ralpha, pixels, width, height, stride);
    S::fenceStreams();
}

// The table of one instruction set: its vector stages and its build of the
// fast entropy decoder.
template <class S>
constexpr Rfx7Kernels vectorKernels(const char* name)
{
    return {name,
            decodeRlgr3Fast<std::int16_t>,
            decodeRlgr3Fast<unsigned char>,
            undiffVector,
            dequantVector<S>,
            idwtVector<S>,
            yccaToPixelsVector<S, false>,
            yccaToPixelsVector<S, true>,
            yccaToBgraUncached<S>};
}

}  // namespace
}  // namespace Codecs
