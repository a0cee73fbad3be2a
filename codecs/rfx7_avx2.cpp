// The AVX2 stages and the fast entropy decoder built with BMI2 and LZCNT,
// chosen at run time on CPUs that have all three. Only this file is compiled
// with those instruction sets.
#include "codecs/rfx7_simd.h"

#include <immintrin.h>

namespace Codecs {

namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr int lanes = 16;

    static V load(const std::int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(std::int16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static V set1(std::int16_t v) { return _mm256_set1_epi16(v); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    static V bitOr(V a, V b) { return _mm256_or_si256(a, b); }
    static bool allEqual(V a, V b) { return _mm256_movemask_epi8(_mm256_cmpeq_epi16(a, b)) == -1; }
    static V bitXor(V a, V b) { return _mm256_xor_si256(a, b); }
    static V shiftRightLogical1(V a) { return _mm256_srli_epi16(a, 1); }
    static V shiftRightArithmetic5(V a) { return _mm256_srai_epi16(a, 5); }
    static V shiftLeft(V a, unsigned char n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static V averageUnsigned(V a, V b) { return _mm256_avg_epu16(a, b); }
    static V lessThan(V a, V b) { return _mm256_cmpgt_epi16(b, a); }
    static V mulHigh(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V mulLow(V a, V b) { return _mm256_mullo_epi16(a, b); }

    // Within each 128-bit half: lane i gets lane i - 1 of cur, lane 0 lane 7 of prev.
    static V fromPrevious(V prev, V cur) { return _mm256_alignr_epi8(cur, prev, 14); }
    // Within each 128-bit half: lane i gets lane i + 1 of cur, lane 7 lane 0 of next.
    static V fromNext(V cur, V next) { return _mm256_alignr_epi8(next, cur, 2); }
    static V repeatFirst(V v) { return _mm256_alignr_epi8(v, _mm256_slli_si256(v, 14), 14); }
    static V repeatLast(V v) { return _mm256_alignr_epi8(_mm256_srli_si256(v, 14), v, 2); }

    // Two rows at once: the L row in the low half, the H row in the high half.
    template <int s>
    static void liftRows(const std::int16_t* ll, const std::int16_t* hl, const std::int16_t* lh, const std::int16_t* hh,
                         std::int16_t* lowOut, std::int16_t* highOut)
    {
        constexpr int chunks = s / 8;
        V low[chunks], high[chunks], even[chunks], odd[chunks];
        for (int j = 0; j < chunks; ++j) {
            low[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(lh + 8 * j),
                                         reinterpret_cast<const __m128i*>(ll + 8 * j));
            high[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(hh + 8 * j),
                                          reinterpret_cast<const __m128i*>(hl + 8 * j));
        }
        liftAlongRow<Avx2, chunks>(low, high, even, odd);
        for (int j = 0; j < chunks; ++j) {
            const V first = _mm256_unpacklo_epi16(even[j], odd[j]);
            const V second = _mm256_unpackhi_epi16(even[j], odd[j]);
            store(lowOut + 16 * j, _mm256_permute2x128_si256(first, second, 0x20));
            store(highOut + 16 * j, _mm256_permute2x128_si256(first, second, 0x31));
        }
    }

    // Where non-temporal stores may write pixels, and the fence that orders
    // them before what follows.
    static constexpr std::uintptr_t streamAlignment = 32;
    static void fenceStreams() { _mm_sfence(); }

    template <bool Stream>
    static void storeVector(unsigned char* out, V v)
    {
        if constexpr (Stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    }

    // Sixteen pixels; c0, c1, c2 go to bytes 0, 1, 2 of each pixel.
    template <bool Stream>
    static void storePixels(unsigned char* out, V c0, V c1, V c2, const unsigned char* ralpha)
    {
        const __m128i reversed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ralpha));
        const V alpha = _mm256_cvtepu8_epi16(_mm_xor_si128(reversed, _mm_set1_epi8(-1)));
        // Per 128-bit half (pixels 0-7, then 8-15): c0 then c2, and c1 then alpha.
        const V first = _mm256_packus_epi16(c0, c2);
        const V second = _mm256_packus_epi16(c1, alpha);
        const V low = _mm256_unpacklo_epi8(first, second);
        const V high = _mm256_unpackhi_epi8(first, second);
        const V pixels03 = _mm256_unpacklo_epi16(low, high);  // pixels 0-3 and 8-11
        const V pixels47 = _mm256_unpackhi_epi16(low, high);  // pixels 4-7 and 12-15
        storeVector<Stream>(out, _mm256_permute2x128_si256(pixels03, pixels47, 0x20));
        storeVector<Stream>(out + 32, _mm256_permute2x128_si256(pixels03, pixels47, 0x31));
    }
};

}  // namespace

extern const Rfx7Kernels avx2Kernels = vectorKernels<Avx2>("avx2");

}  // namespace Codecs
