/*
 * Turns tile coefficients into pixels and pixels into coefficients. On decoding, data passes
 * through the entropy decoder, undiff, dequant, idwt and a colour conversion; encoding runs the
 * colour conversion, dwt, quant and diff. The scalar routines in the reference namespace define
 * the results, and the *_default functions either call them directly or go through a table of
 * function pointers. That table is picked on first use from the CPU's features and an environment
 * variable, and is then kept for the life of the process. Wavelet and quantisation code share two
 * band tables, which must agree on where each band lies in the 4096-value plane.
 */
#include "codecs/rfx7.h"

#include "codecs/rfx7_kernels.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Codecs {

namespace {

// The reversed-alpha plane of a fully opaque tile.
constexpr std::array<unsigned char, TilePixels> ralpha_null{};

// ---------------------------------------------------------------------------
// Sub-band layout

struct SubBand {
    int first;  // index of the band's first value in the coefficient plane
    int size;   // the band is size x size values
    int row;    // top-left corner in the quadrant arrangement
    int column;
};

// In coefficient-plane order.
constexpr std::array<SubBand, 10> subBands{{
    {0, 32, 0, 32},      // HL1
    {1024, 32, 32, 0},   // LH1
    {2048, 32, 32, 32},  // HH1
    {3072, 16, 0, 16},   // HL2
    {3328, 16, 16, 0},   // LH2
    {3584, 16, 16, 16},  // HH2
    {3840, 8, 0, 8},     // HL3
    {3904, 8, 8, 0},     // LH3
    {3968, 8, 8, 8},     // HH3
    {4032, 8, 0, 0},     // LL3
}};

// A run of coefficients that shares one quantisation value, counted in values, not bytes. The ten
// runs below cover the plane exactly once: 4 x 64 + 3 x 256 + 3 x 1024 = 4096.
struct QuantRange {
    int first;
    int count;
};

// In the order of the quantisation values.
constexpr std::array<QuantRange, 10> quantRanges{{
    {4032, 64},    // LL3
    {3904, 64},    // LH3
    {3840, 64},    // HL3
    {3968, 64},    // HH3
    {3328, 256},   // LH2
    {3072, 256},   // HL2
    {3584, 256},   // HH2
    {1024, 1024},  // LH1
    {0, 1024},     // HL1
    {2048, 1024},  // HH1
}};

// LL3 is the last band of the plane and the only one stored as differences, so undiff and diff
// touch nothing below this index.
constexpr int LL3First = 4032;
constexpr int LL3Count = 64;

// ---------------------------------------------------------------------------
// One-dimensional lifting steps over s low and s high values

// L and H in, 2s values out (stored with wrap-around). Each even value is
// kept exact, in 17 bits, for its odd neighbours.
template <int s>
void inverseStep(const std::int16_t* low, const std::int16_t* high, std::int16_t* out, int outStride)
{
    // With H[-1] mirrored, the general term (H[-1] + H[0] + 1) >> 1 is exactly H[0].
    std::int32_t previousEven = low[0] - high[0];  // H[-1] = H[0]
    out[0] = wrap16(previousEven);
    // Each turn finds the next even value first, because the odd value before it needs both even
    // neighbours. For low 10, 20 and high 2, -3: the first even is 10 - 2 = 8, the next is 20 -
    // ((2 - 3 + 1) >> 1) = 20, and the odd one between them is 2 * 2 + ((8 + 20) >> 1) = 18.
    for (int n = 1; n < s; ++n) {
        const std::int32_t even = low[n] - ((high[n - 1] + high[n] + 1) >> 1);
        out[(2 * n - 1) * outStride] = wrap16(2 * high[n - 1] + ((previousEven + even) >> 1));
        out[2 * n * outStride] = wrap16(even);
        previousEven = even;
    }
    // The last odd value has no even neighbour on its right, so the left one is mirrored and the
    // average is that value itself. In the example above: 2 * -3 + 20 = 14.
    out[(2 * s - 1) * outStride] = wrap16(2 * high[s - 1] + previousEven);
}

// 2s values in, s low then s high values out.
template <int s>
void forwardStep(const std::int16_t* x, std::int16_t* out, int outStride)
{
    // Kept in 32 bits and complete before any low value is formed, since each low value needs the
    // high values on both sides.
    std::array<std::int32_t, s> high;
    for (int n = 0; n < s; ++n) {
        // Past the end, the last even value stands in for the missing x[2s], the same mirroring
        // the inverse uses.
        const std::int32_t next = x[n < s - 1 ? 2 * n + 2 : 2 * s - 2];
        // The prediction error is halved here and doubled in inverseStep, so its lowest bit is
        // lost: 8, 19, 20 gives (19 - 14) >> 1 = 2, which comes back as 2 * 2 + 14 = 18.
        high[n] = (x[2 * n + 1] - ((x[2 * n] + next) >> 1)) >> 1;
    }
    for (int n = 0; n < s; ++n) {
        const std::int32_t before = high[n > 0 ? n - 1 : 0];
        out[n * outStride] = wrap16(x[2 * n] + ((before + high[n]) >> 1));
    }
    // A difference of two 16-bit values fits 16 bits again once halved, so this cast loses
    // nothing; the low values above can exceed the range and need wrap16.
    for (int n = 0; n < s; ++n)
        out[(s + n) * outStride] = static_cast<std::int16_t>(high[n]);
}

// Both passes of one level read the rows of the 2s x 2s block of `from` and
// write each result row as a column of `to`: a transposing pass.
template <int s>
void inverseLevel(std::int16_t* a, std::int16_t* b)
{
    // The first pass undoes the horizontal step and leaves the block transposed in a; the second
    // undoes the vertical step and turns it upright again in b. Only the top-left 2s x 2s corner
    // of either array is touched, so the bands of larger levels stay intact in b.
    for (int r = 0; r < 2 * s; ++r)
        inverseStep<s>(b + r * TileSize, b + r * TileSize + s, a + r, TileSize);
    for (int r = 0; r < 2 * s; ++r)
        inverseStep<s>(a + r * TileSize, a + r * TileSize + s, b + r, TileSize);
}

// Expects b to hold the block transposed and leaves it transposed, ready for the next smaller
// level. The vertical step therefore runs first and the horizontal one second, the reverse of
// inverseLevel; the rounding in each step makes that order matter.
template <int s>
void forwardLevel(std::int16_t* a, std::int16_t* b)
{
    for (int r = 0; r < 2 * s; ++r)
        forwardStep<s>(b + r * TileSize, a + r, TileSize);
    for (int r = 0; r < 2 * s; ++r)
        forwardStep<s>(a + r * TileSize, b + r, TileSize);
}

// ---------------------------------------------------------------------------
// Colour

constexpr std::int32_t clampByte(std::int32_t v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Byte offsets of R, G and B within a pixel.
struct ByteOrder {
    int r;
    int g;
    int b;
};
constexpr ByteOrder rgbaOrder{0, 1, 2};
constexpr ByteOrder bgraOrder{2, 1, 0};

// Samples beyond about +-10350 take 32-bit intermediates out of range; they
// wrap modulo 2^32 here, as 32-bit vector lanes do.
void yccaToPixels(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, const unsigned char* ralpha,
                  unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                  ByteOrder order)
{
    for (int row = 0; row < height; ++row) {
        unsigned char* out = pixels + static_cast<std::size_t>(row) * stride;
        // The planes are packed at width values per row, not at TileSize, while pixel rows are
        // stride bytes apart.
        const int base = row * width;
        for (int column = 0; column < width; ++column) {
            const int i = base + column;
            // Samples are pixel values times 32, with luma shifted down by 4096. Adding that back
            // and scaling by 2^16 gives 2^21 per pixel step, which the shifts by 21 remove: y = 0
            // gives 4096 * 65536 >> 21 = 128.
            const auto luma = static_cast<std::uint32_t>(y[i] + 4096) << 16;
            // Negative chroma becomes a large unsigned number, but its product has the same low 32
            // bits as the signed one, and wrap32 recovers the sign.
            const auto blue = static_cast<std::uint32_t>(cb[i]);
            const auto red = static_cast<std::uint32_t>(cr[i]);
            const std::int32_t r = wrap32(luma + 91947u * red) >> 21;
            const std::int32_t g = wrap32(luma - 22544u * blue - 46792u * red) >> 21;
            const std::int32_t b = wrap32(luma + 115998u * blue) >> 21;
            out[order.r] = static_cast<unsigned char>(clampByte(r));
            out[order.g] = static_cast<unsigned char>(clampByte(g));
            out[order.b] = static_cast<unsigned char>(clampByte(b));
            // Alpha is stored reversed so that an all-zero plane means opaque.
            out[3] = static_cast<unsigned char>(255 - ralpha[i]);
            out += 4;
        }
    }
}

void pixelsToYcc(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                 std::int16_t* y, std::int16_t* cb, std::int16_t* cr, ByteOrder order)
{
    for (int row = 0; row < height; ++row) {
        const unsigned char* in = pixels + static_cast<std::size_t>(row) * stride;
        const int base = row * width;
        for (int column = 0; column < width; ++column) {
            const int i = base + column;
            const std::int32_t r = in[order.r];
            const std::int32_t g = in[order.g];
            const std::int32_t b = in[order.b];
            // The weights add up to 32768, so after the shift by 10 a pixel value is scaled by 32.
            // White gives 255 * 32 - 4096 = 4064 and black gives -4096.
            y[i] = static_cast<std::int16_t>(((9798 * r + 19235 * g + 3735 * b) >> 10) - 4096);
            // Both chroma weight sets add up to zero, so greys give 0. Pure blue would reach 16403
            // * 255 >> 10 = 4084, hence the limit at 4064; only the upper side is limited.
            cb[i] = static_cast<std::int16_t>(std::min((-5535 * r - 10868 * g + 16403 * b) >> 10, 4064));
            cr[i] = static_cast<std::int16_t>(std::min((16377 * r - 13714 * g - 2663 * b) >> 10, 4064));
            in += 4;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reference implementations

namespace reference {

namespace {

// Shared by both output widths: moves a fresh reader to startBit, then decodes exactly count
// values into out, which must have room for them whatever the data holds.
template <class T>
std::uint64_t decodeFrom(const unsigned char* data, std::size_t length, std::uint64_t startBit, T* out,
                         std::uint32_t count)
{
    ReadBitStream<const unsigned char*> reader(data, data + length);
    // A single read takes at most 64 bits, so 130 bits are skipped as 64, 64 and 2. The bitsLeft
    // test ends the loop when startBit lies beyond the data; otherwise a huge value would keep it
    // spinning on empty reads.
    while (startBit > 0 && reader.bitsLeft > 0) {
        const auto skip = static_cast<std::uint32_t>(std::min<std::uint64_t>(startBit, 64));
        reader.read<true>(skip);
        startBit -= skip;
    }
    // Running out of data is no error, and it does not produce plain zeros: with nothing left to
    // read, the adaptive rules yield 1, 0, 0, 1, 0, 0 and so on.
    decode_rlgr3(reader, out, count);
    // Counted from the start of the data, skipped bits included, so it can serve as startBit for a
    // stream that follows directly.
    return reader.bitsRead();
}

}  // namespace

std::uint64_t rlgr3(const unsigned char* data, std::size_t length, std::uint64_t startBit, std::int16_t* out,
                    std::uint32_t count)
{
    return decodeFrom(data, length, startBit, out, count);
}

// Values are stored modulo 256, so a decoded -1 becomes 255.
std::uint64_t rlgr3Bytes(const unsigned char* data, std::size_t length, std::uint64_t startBit, unsigned char* out,
                         std::uint32_t count)
{
    return decodeFrom(data, length, startBit, out, count);
}

// Multiplies each band by 2^(q - 1), modulo 2^16. With q = 7 the shift is 6: 3 becomes 192, while
// 600 becomes 38400 and wraps to -27136.
void dequant(std::int16_t* plane, const unsigned char* quant)
{
    for (std::size_t band = 0; band < quantRanges.size(); ++band) {
        const QuantRange range = quantRanges[band];
        // q = 0 wraps to a shift of 255: like every shift past 15 it leaves 0.
        const auto shift = static_cast<unsigned char>(quant[band] - 1);
        std::int16_t* c = plane + range.first;
        // Handled apart because shifting a 32-bit value by 32 or more is undefined, and shift can
        // be as high as 255.
        if (shift >= 16) {
            std::fill_n(c, range.count, std::int16_t{0});
            continue;
        }
        for (int i = 0; i < range.count; ++i)
            c[i] = wrap16(
                static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(c[i])) << shift));
    }
}

void quant(std::int16_t* plane, const unsigned char* quant)
{
    for (std::size_t band = 0; band < quantRanges.size(); ++band) {
        const QuantRange range = quantRanges[band];
        const int q = quant[band];
        std::int16_t* c = plane + range.first;
        // A step of 1 leaves the values as they are; it must be left out here because half would
        // need a shift by -1.
        if (q == 1)
            continue;
        // No step is defined for these; 0 matches what dequantisation makes of them.
        if (q == 0 || q > 16) {
            std::fill_n(c, range.count, std::int16_t{0});
            continue;
        }
        // Adding half a step rounds to nearest, with ties going up. For q = 7, half is 32: 96
        // becomes 128 >> 6 = 2 and -96 becomes -64 >> 6 = -1. The sum is formed in 32 bits, so it
        // cannot overflow.
        const std::int32_t half = std::int32_t{1} << (q - 2);
        for (int i = 0; i < range.count; ++i)
            c[i] = static_cast<std::int16_t>((c[i] + half) >> (q - 1));
    }
}

// A running sum: each value adds its left neighbour after that one has been restored, so the loop
// must go upwards. 10, 2, -3 becomes 10, 12, 9.
void undiff(std::int16_t* plane)
{
    std::int16_t* ll3 = plane + LL3First;
    for (int i = 1; i < LL3Count; ++i)
        ll3[i] = wrap16(ll3[i] + ll3[i - 1]);
}

void diff(std::int16_t* plane)
{
    std::int16_t* ll3 = plane + LL3First;
    // The plane is changed in place, so the undifferenced neighbour is carried along here; reading
    // ll3[i - 1] would give a difference instead.
    std::int16_t previous = ll3[0];
    for (int i = 1; i < LL3Count; ++i) {
        const std::int16_t current = ll3[i];
        ll3[i] = wrap16(current - previous);
        previous = current;
    }
}

void delta(std::int16_t* plane, const std::int16_t* reference)
{
    for (int i = 0; i < TilePixels; ++i)
        plane[i] = wrap16(plane[i] - reference[i]);
}

void idwt(std::int16_t* coefficients, std::int16_t* samples)
{
    // The bands must be laid out in samples first, because the levels below overwrite coefficients
    // as scratch. Together they fill the whole 64 x 64 square, so nothing of the old samples
    // remains.
    for (const SubBand& band : subBands) {
        for (int r = 0; r < band.size; ++r)
            std::memcpy(samples + (band.row + r) * TileSize + band.column, coefficients + band.first + r * band.size,
                        sizeof(std::int16_t) * band.size);
    }
    // Smallest level first: each one leaves its result in the top-left corner of samples, where
    // the next level expects its low band.
    inverseLevel<8>(coefficients, samples);
    inverseLevel<16>(coefficients, samples);
    inverseLevel<32>(coefficients, samples);
}

void dwt(std::int16_t* samples, std::int16_t* scratch)
{
    // Transposes the tile so that forwardLevel, which reads rows, starts on the image's columns.
    for (int r = 0; r < TileSize; ++r)
        for (int c = 0; c < TileSize; ++c)
            scratch[c * TileSize + r] = samples[r * TileSize + c];
    // Largest level first, since each level splits only the low quarter that the one before left
    // in the corner of scratch.
    forwardLevel<32>(samples, scratch);
    forwardLevel<16>(samples, scratch);
    forwardLevel<8>(samples, scratch);
    // scratch holds the quadrant arrangement transposed.
    for (const SubBand& band : subBands) {
        // samples is free to be overwritten now: every band's final values are in scratch, and
        // swapping the row and column indices undoes the transposition.
        for (int r = 0; r < band.size; ++r)
            for (int c = 0; c < band.size; ++c)
                samples[band.first + r * band.size + c] = scratch[(band.column + c) * TileSize + band.row + r];
    }
}

void ycca2rgba(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, const unsigned char* ralpha,
               unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride)
{
    yccaToPixels(y, cb, cr, ralpha, pixels, width, height, stride, rgbaOrder);
}

void ycca2bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, const unsigned char* ralpha,
               unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride)
{
    yccaToPixels(y, cb, cr, ralpha, pixels, width, height, stride, bgraOrder);
}

void rgba2ycc(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
              std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    pixelsToYcc(pixels, width, height, stride, y, cb, cr, rgbaOrder);
}

void bgra2ycc(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
              std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    pixelsToYcc(pixels, width, height, stride, y, cb, cr, bgraOrder);
}

// Undoes the alpha step of yccaToPixels: byte 3 of each pixel is reversed into a plane packed at
// width values per row. The colour bytes are not looked at, so the same routine serves both byte
// orders.
void xxxa2ralpha(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                 unsigned char* ralpha)
{
    for (int row = 0; row < height; ++row) {
        const unsigned char* in = pixels + static_cast<std::size_t>(row) * stride;
        for (int column = 0; column < width; ++column)
            ralpha[row * width + column] = static_cast<unsigned char>(255 - in[4 * column + 3]);
    }
}

}  // namespace reference

// ---------------------------------------------------------------------------
// Implementation tables

extern const Rfx7Kernels sse2Kernels;
// Namespace-scope constants are local to their file by default, so extern is what makes these
// names refer to tables defined elsewhere. Both are used only in the x86-64 branch below, so other
// targets need no definition.
extern const Rfx7Kernels avx2Kernels;

namespace {

constexpr Rfx7Kernels referenceTable{"reference",          reference::rlgr3,     reference::rlgr3Bytes,
                                     reference::undiff,    reference::dequant,   reference::idwt,
                                     reference::ycca2rgba, reference::ycca2bgra, reference::ycca2bgra};

#if defined(__x86_64__)
// The AVX2 file also uses BMI2 and LZCNT; every CPU with AVX2 has them in
// practice, but each is asked for. __builtin_cpu_supports knows no LZCNT in
// every compiler, so that bit comes from CPUID directly.
bool runsAvx2Kernels()
{
    // Fills in the CPU data that __builtin_cpu_supports reads, which matters if a static
    // initialiser gets here before the runtime has done so.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2"))
        return false;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    constexpr unsigned int lzcntBit = 1u << 5;  // of ECX in leaf 0x80000001
    // __get_cpuid returns 0 when the CPU lacks the leaf, and ecx is tested only after a successful
    // call.
    return __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & lzcntBit) != 0;
}
#endif

}  // namespace

const Rfx7Kernels& referenceKernels()
{
    return referenceTable;
}

std::vector<const Rfx7Kernels*> supportedKernels()
{
    // The order is part of the contract: chooseKernels takes the last entry as its default, so
    // faster tables go later. The reference table needs no CPU feature, so the list is never
    // empty.
    std::vector<const Rfx7Kernels*> tables{&referenceTable};
#if defined(__x86_64__)
    tables.push_back(&sse2Kernels);
    // Asked once; the initialisation of a local static is thread-safe.
    static const bool avx2 = runsAvx2Kernels();
    if (avx2)
        tables.push_back(&avx2Kernels);
#endif
    return tables;
}

// Picks a table by its exact, case-sensitive name; a null or empty request takes the last
// supported one. The returned reference outlives the local vector, which holds only pointers to
// tables with static storage.
const Rfx7Kernels& chooseKernels(const char* request)
{
    const std::vector<const Rfx7Kernels*> tables = supportedKernels();
    if (request == nullptr || *request == '\0')
        return *tables.back();
    for (const Rfx7Kernels* table : tables) {
        if (std::strcmp(table->name, request) == 0)
            return *table;
    }
    // An unknown name, or a table this CPU cannot run, is reported and replaced by the default
    // instead of stopping the program.
    std::fprintf(stderr, "varno: %s=%s is not a table of Rfx7 kernels this CPU runs; using %s\n", KernelsVariable,
                 request, tables.back()->name);
    return *tables.back();
}

// The environment is read on the first call only, so setting the variable later has no effect, and
// a bad name is reported once.
const Rfx7Kernels& defaultKernels()
{
    // Chosen once; the initialisation of a local static is thread-safe.
    static const Rfx7Kernels& chosen = chooseKernels(std::getenv(KernelsVariable));
    return chosen;
}

// ---------------------------------------------------------------------------
// Entry points

std::uint64_t decode_rlgr3_default(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                   std::int16_t* out, std::uint32_t count)
{
    return defaultKernels().rlgr3(data, length, startBit, out, count);
}

// The type of out selects the overload: bytes go through rlgr3Bytes, signed 16-bit values through
// rlgr3.
std::uint64_t decode_rlgr3_default(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                   unsigned char* out, std::uint32_t count)
{
    return defaultKernels().rlgr3Bytes(data, length, startBit, out, count);
}

void dequant_default(std::int16_t* plane, const unsigned char* quant)
{
    defaultKernels().dequant(plane, quant);
}

// Calls the reference directly, as do diff, delta, dwt, the conversions from pixels and the alpha
// extraction below, so the choice of table does not affect them.
void quant_default(std::int16_t* plane, const unsigned char* quant)
{
    reference::quant(plane, quant);
}

void undiff_default(std::int16_t* plane)
{
    defaultKernels().undiff(plane);
}

void diff_default(std::int16_t* plane)
{
    reference::diff(plane);
}

void delta_default(std::int16_t* plane, const std::int16_t* reference)
{
    // The parameter does not hide the namespace of the same name, because lookup before :: ignores
    // variables.
    reference::delta(plane, reference);
}

void idwt_default(std::int16_t* coefficients, std::int16_t* samples)
{
    defaultKernels().idwt(coefficients, samples);
}

// The inverse leaves its result in the second array and working values in the first, so the
// samples are copied back. The two arrays must not overlap.
void idwt_default_copy(std::int16_t* plane, std::int16_t* scratch)
{
    idwt_default(plane, scratch);
    std::memcpy(plane, scratch, sizeof(std::int16_t) * TilePixels);
}

void dwt_default(std::int16_t* samples, std::int16_t* scratch)
{
    reference::dwt(samples, scratch);
}

void ycca2rgba_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                       const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width, std::uint16_t height,
                       std::uint16_t stride)
{
    defaultKernels().ycca2rgba(y, cb, cr, ralpha, pixels, width, height, stride);
}

void ycca2bgra_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                       const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width, std::uint16_t height,
                       std::uint16_t stride)
{
    defaultKernels().ycca2bgra(y, cb, cr, ralpha, pixels, width, height, stride);
}

void ycc2rgba_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, unsigned char* pixels,
                      std::uint16_t width, std::uint16_t height, std::uint16_t stride)
{
    // The null plane has TilePixels zeros, each giving alpha 255 - 0 = 255. It is read at width *
    // height positions, so a larger area would run past its end.
    ycca2rgba_default(y, cb, cr, ralpha_null.data(), pixels, width, height, stride);
}

void ycc2bgra_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, unsigned char* pixels,
                      std::uint16_t width, std::uint16_t height, std::uint16_t stride)
{
    ycca2bgra_default(y, cb, cr, ralpha_null.data(), pixels, width, height, stride);
}

void rgba2ycc_default(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                      std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    reference::rgba2ycc(pixels, width, height, stride, y, cb, cr);
}

void bgra2ycc_default(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                      std::int16_t* y, std::int16_t* cb, std::int16_t* cr)
{
    reference::bgra2ycc(pixels, width, height, stride, y, cb, cr);
}

void xxxa2ralpha_default(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                         unsigned char* ralpha)
{
    reference::xxxa2ralpha(pixels, width, height, stride, ralpha);
}

}  // namespace Codecs
