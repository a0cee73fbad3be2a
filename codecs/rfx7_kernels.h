#pragma once

// The decoding stages of the Rfx7 codec as one table per implementation: the
// scalar reference, SSE2 and AVX2. The Codecs::*_default entry points and the
// tile decoder use the best table for the CPU, chosen once, unless the
// environment variable VARNO_RFX7_KERNELS names another table the CPU runs
// (so that the slower tables can be run end to end on a fast machine); tests
// and benchmarks may pick any table the CPU supports and compare it with the
// reference. Every table gives exactly the reference's results.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Codecs {

struct Rfx7Kernels {
    using Rlgr3 = std::uint64_t (*)(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                    std::int16_t* out, std::uint32_t count);
    using Rlgr3Bytes = std::uint64_t (*)(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                         unsigned char* out, std::uint32_t count);
    using Colour = void (*)(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                            const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width,
                            std::uint16_t height, std::uint16_t stride);

    const char* name;
    // One RLGR3 stream of `count` values starting `startBit` bits into the
    // data; returns the bit position after the last bit read.
    Rlgr3 rlgr3;
    Rlgr3Bytes rlgr3Bytes;
    void (*undiff)(std::int16_t* plane);
    void (*dequant)(std::int16_t* plane, const unsigned char* quant);
    void (*idwt)(std::int16_t* coefficients, std::int16_t* samples);
    Colour ycca2rgba;
    Colour ycca2bgra;
    // The same bytes as ycca2bgra, written around the caches (non-temporal
    // stores) where the pixels and the stride lie on the vectors' size: for
    // a picture far larger than the caches, whose rows then need not be
    // fetched before they are overwritten.
    Colour ycca2bgraUncached;
};

inline constexpr const char* KernelsVariable = "VARNO_RFX7_KERNELS";

const Rfx7Kernels& referenceKernels();
// The table the decoder uses: chooseKernels() of VARNO_RFX7_KERNELS.
const Rfx7Kernels& defaultKernels();
// The table a request names ("reference", "sse2", "avx2") when this CPU runs
// it; the fastest table for no request (null or empty). A request this CPU
// cannot honour gets the fastest table and a warning on stderr.
const Rfx7Kernels& chooseKernels(const char* request);
// Every table this CPU runs, the reference first.
std::vector<const Rfx7Kernels*> supportedKernels();

}  // namespace Codecs
