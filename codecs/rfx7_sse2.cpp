// The SSE2 stages, which every x86-64 CPU runs, with the fast entropy decoder
// built for the baseline instruction set.
#include "codecs/rfx7_simd.h"

#include <emmintrin.h>

namespace Codecs {

namespace {

struct Sse2 {
    using V = __m128i;
    static constexpr int lanes = 8;

    static V load(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(std::int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V set1(std::int16_t v) { return _mm_set1_epi16(v); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    static V bitOr(V a, V b) { return _mm_or_si128(a, b); }
    static bool allEqual(V a, V b) { return _mm_movemask_epi8(_mm_cmpeq_epi16(a, b)) == 0xFFFF; }
    static V bitXor(V a, V b) { return _mm_xor_si128(a, b); }
    static V shiftRightLogical1(V a) { return _mm_srli_epi16(a, 1); }
    static V shiftRightArithmetic5(V a) { return _mm_srai_epi16(a, 5); }
    static V shiftLeft(V a, unsigned char n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static V averageUnsigned(V a, V b) { return _mm_avg_epu16(a, b); }
    static V lessThan(V a, V b) { return _mm_cmplt_epi16(a, b); }
    static V mulHigh(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V mulLow(V a, V b) { return _mm_mullo_epi16(a, b); }

    // Lane i gets lane i - 1 of cur; lane 0 gets lane 7 of prev.
    static V fromPrevious(V prev, V cur) { return _mm_or_si128(_mm_slli_si128(cur, 2), _mm_srli_si128(prev, 14)); }
    // Lane i gets lane i + 1 of cur; lane 7 gets lane 0 of next.
    static V fromNext(V cur, V next) { return _mm_or_si128(_mm_srli_si128(cur, 2), _mm_slli_si128(next, 14)); }
    static V repeatFirst(V v)
    {
        return _mm_or_si128(_mm_slli_si128(v, 2), _mm_and_si128(v, _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0)));
    }
    static V repeatLast(V v)
    {
        return _mm_or_si128(_mm_srli_si128(v, 2), _mm_and_si128(v, _mm_setr_epi16(0, 0, 0, 0, 0, 0, 0, -1)));
    }

    template <int s>
    static void liftRow(const std::int16_t* l, const std::int16_t* h, std::int16_t* out)
    {
        constexpr int chunks = s / 8;
        V low[chunks], high[chunks], even[chunks], odd[chunks];
        for (int j = 0; j < chunks; ++j) {
            low[j] = load(l + 8 * j);
            high[j] = load(h + 8 * j);
        }
        liftAlongRow<Sse2, chunks>(low, high, even, odd);
        for (int j = 0; j < chunks; ++j) {
            store(out + 16 * j, _mm_unpacklo_epi16(even[j], odd[j]));
            store(out + 16 * j + 8, _mm_unpackhi_epi16(even[j], odd[j]));
        }
    }

    template <int s>
    static void liftRows(const std::int16_t* ll, const std::int16_t* hl, const std::int16_t* lh, const std::int16_t* hh,
                         std::int16_t* lowOut, std::int16_t* highOut)
    {
        liftRow<s>(ll, hl, lowOut);
        liftRow<s>(lh, hh, highOut);
    }

    // Where non-temporal stores may write pixels, and the fence that orders
    // them before what follows.
    static constexpr std::uintptr_t streamAlignment = 16;
    static void fenceStreams() { _mm_sfence(); }

    template <bool Stream>
    static void storeVector(unsigned char* out, V v)
    {
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(out), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }

    // Eight pixels; c0, c1, c2 go to bytes 0, 1, 2 of each pixel.
    template <bool Stream>
    static void storePixels(unsigned char* out, V c0, V c1, V c2, const unsigned char* ralpha)
    {
        const V reversed = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ralpha));
        const V alpha = _mm_unpacklo_epi8(_mm_xor_si128(reversed, _mm_set1_epi8(-1)), _mm_setzero_si128());
        const V first = _mm_packus_epi16(c0, c2);         // c0 of pixels 0-7, then c2
        const V second = _mm_packus_epi16(c1, alpha);     // c1, then alpha
        const V low = _mm_unpacklo_epi8(first, second);   // c0 c1 pairs
        const V high = _mm_unpackhi_epi8(first, second);  // c2 alpha pairs
        storeVector<Stream>(out, _mm_unpacklo_epi16(low, high));
        storeVector<Stream>(out + 16, _mm_unpackhi_epi16(low, high));
    }
};

}  // namespace

extern const Rfx7Kernels sse2Kernels = vectorKernels<Sse2>("sse2");

}  // namespace Codecs
