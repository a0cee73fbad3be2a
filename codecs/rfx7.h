#pragma once

// The Rfx7 tile codec's building blocks: the RLGR3 entropy decoder, the
// quantisation and LL3 prediction stages, the three-level 5/3 wavelet, the
// colour conversion, and the per-surface tile cache holder.
//
// Every plane routine exists twice: Codecs::reference::* is the exact scalar
// implementation, and Codecs::*_default is the entry point the decoder calls,
// which runs the fastest form this CPU supports (rfx7_kernels.h). Faster forms
// replace an entry point, never the reference, and give exactly the
// reference's values for every input.
//
// Coefficient arithmetic is modulo 2^16 throughout. C++17 leaves left shifts
// of negative values and signed overflow undefined, so the wrap-around is
// always computed on unsigned values (see wrap16) and never left to chance.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <type_traits>

namespace Codecs {

constexpr int TileSize = 64;
constexpr int TilePixels = TileSize * TileSize;   // values in one plane
constexpr int TileColourValues = 3 * TilePixels;  // Y, Cb and Cr planes in one run

// The low 16 bits of v as a signed value: two's complement wrap-around.
constexpr std::int16_t wrap16(std::int32_t v)
{
    const auto low = static_cast<std::uint16_t>(static_cast<std::uint32_t>(v));
    return low < 0x8000u ? static_cast<std::int16_t>(low) : static_cast<std::int16_t>(static_cast<int>(low) - 0x10000);
}

// The 32 bits of v as a signed value: two's complement wrap-around.
constexpr std::int32_t wrap32(std::uint32_t v)
{
    return v < 0x80000000u ? static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v - 0x80000000u) - 0x7FFFFFFF - 1;
}

// ---------------------------------------------------------------------------
// Entropy decoding

// Bit reader over a byte range, most significant bit of each byte first.
template <class It>
struct ReadBitStream {
    // bitsLeft is 32 bits wide; longer data is read as its first MaxBytes bytes
    // so that the count never wraps and never claims bits that are not there.
    static constexpr std::uint32_t MaxBytes = (1u << 29) - 1;

    It begin;
    It end;
    It pos;
    std::uint32_t bitsInByte = 8;  // unread bits of *pos, 1 to 8
    std::uint32_t bitsLeft = 0;    // unread bits of the whole range

    ReadBitStream(It first, It last)
        : begin(first)
        , end(first + static_cast<std::ptrdiff_t>(
                          std::min<std::uint64_t>(static_cast<std::uint64_t>(std::distance(first, last)), MaxBytes)))
        , pos(first)
        , bitsLeft(static_cast<std::uint32_t>(8 * std::distance(begin, end)))
    {
    }

    // The next min(n, bitsLeft, 64) bits as a right-aligned number. The tag
    // keeps the decision to clamp visible at the call site: there is no
    // unclamped read, because nothing read from a tile may be trusted.
    template <bool Clamped>
    std::uint64_t read(std::uint32_t n)
    {
        static_assert(Clamped, "reads are always clamped to the bits left");
        std::uint32_t m = std::min<std::uint32_t>({n, bitsLeft, 64u});
        if (m == 0)
            return 0;
        bitsLeft -= m;
        const std::uint32_t current = byteAt(pos);
        if (m < bitsInByte) {
            bitsInByte -= m;
            return (current >> bitsInByte) & ((1u << m) - 1u);
        }
        std::uint64_t value = current & ((1u << bitsInByte) - 1u);
        m -= bitsInByte;
        ++pos;
        for (; m >= 8; m -= 8) {
            value = (value << 8) | byteAt(pos);
            ++pos;
        }
        bitsInByte = 8;
        if (m > 0) {
            bitsInByte -= m;
            value = (value << m) | (byteAt(pos) >> bitsInByte);
        }
        return value;
    }

    std::uint32_t readOnce()
    {
        if (bitsLeft == 0)
            return 0;
        --bitsLeft;
        --bitsInByte;
        const std::uint32_t bit = (byteAt(pos) >> bitsInByte) & 1u;
        if (bitsInByte == 0) {
            ++pos;
            bitsInByte = 8;
        }
        return bit;
    }

    // Consumes the bits equal to `bit` from here on and returns their count;
    // the first differing bit stays unread. Whole bytes go in one step.
    std::uint32_t readRepeated(bool bit)
    {
        const std::uint32_t flip = bit ? 0xFFu : 0x00u;
        std::uint32_t count = 0;
        while (bitsLeft > 0) {
            // After the flip the bits being counted are zeros.
            const std::uint32_t unread = (byteAt(pos) ^ flip) & ((1u << bitsInByte) - 1u);
            if (unread == 0) {
                count += bitsInByte;
                bitsLeft -= bitsInByte;
                ++pos;
                bitsInByte = 8;
                continue;
            }
            const std::uint32_t same = bitsInByte - 1u - highestBit(unread);
            count += same;
            bitsLeft -= same;
            bitsInByte -= same;
            break;
        }
        return count;
    }

    std::uint64_t bitsRead() const
    {
        return 8 * static_cast<std::uint64_t>(std::distance(begin, pos)) + 8 - bitsInByte;
    }

private:
    static std::uint32_t byteAt(It it) { return static_cast<unsigned char>(*it); }
    static std::uint32_t highestBit(std::uint32_t v) { return 31u - static_cast<std::uint32_t>(__builtin_clz(v)); }
};

namespace Rlgr {
constexpr std::int32_t LSGR = 3;
constexpr std::int32_t KPMAX = 80;
constexpr std::int32_t UP_GR = 4;
constexpr std::int32_t DN_GR = 6;
constexpr std::int32_t UQ_GR = 3;
constexpr std::int32_t DQ_GR = 3;

constexpr std::int32_t clampParameter(std::int64_t value)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, 0, KPMAX));
}

constexpr std::uint32_t significantBits(std::uint32_t v)
{
    return v == 0 ? 0u : 32u - static_cast<std::uint32_t>(__builtin_clz(v));
}

// A Golomb-Rice magnitude of the pair mode as a signed value: 0, 1, 2, 3, 4
// stand for 0, -1, 1, -2, 2.
constexpr std::int32_t unmapMagnitude(std::uint32_t v)
{
    const std::int32_t t = static_cast<std::int32_t>(v & 0xFFFFu);
    return (t & 1) ? -((t + 1) / 2) : t / 2;
}

// Stores a decoded value modulo the width of the output element.
template <class Out>
void put(Out& out, std::uint32_t value)
{
    using T = std::remove_cv_t<std::remove_reference_t<decltype(*out)>>;
    static_assert(std::is_integral_v<T> && (sizeof(T) == 1 || sizeof(T) == 2), "8- or 16-bit output");
    if constexpr (sizeof(T) == 2 && std::is_signed_v<T>)
        *out = wrap16(static_cast<std::int32_t>(value & 0xFFFFu));
    else
        *out = static_cast<T>(value & (sizeof(T) == 1 ? 0xFFu : 0xFFFFu));
    ++out;
}
}  // namespace Rlgr

// One adaptive Golomb-Rice code; krp adapts to the quotient.
template <class Stream>
std::uint32_t read_GR_code(std::uint32_t& krp, Stream& reader)
{
    const std::uint32_t kr = krp >> Rlgr::LSGR;
    const std::uint32_t q = reader.readRepeated(true);
    reader.readOnce();
    if (q == 0)
        krp = static_cast<std::uint32_t>(Rlgr::clampParameter(std::int64_t{krp} - 2));
    else if (q > 1)
        krp = static_cast<std::uint32_t>(Rlgr::clampParameter(std::int64_t{krp} + q));
    return (q << kr) | static_cast<std::uint32_t>(reader.template read<true>(kr));
}

// Writes exactly n values; past the end of the data every read yields 0 and
// decoding goes on by the same rules.
template <class Stream, class Out>
void decode_rlgr3(Stream& reader, Out out, std::uint32_t n)
{
    using namespace Rlgr;
    std::int32_t kp = 1 << LSGR;
    std::int32_t k = kp >> LSGR;
    std::uint32_t krp = 1 << LSGR;
    using T = std::remove_cv_t<std::remove_reference_t<decltype(*out)>>;

    while (n > 0) {
        if (k > 0) {
            std::uint32_t fullRuns = reader.readRepeated(false);
            reader.readOnce();
            // A long zero stream holds billions of full runs: once kp is at
            // its limit every further run has the same length, so they are
            // counted at once, in 64 bits.
            std::uint64_t run = 0;
            for (; fullRuns > 0 && kp < KPMAX; --fullRuns) {
                run += std::uint64_t{1} << k;
                kp = clampParameter(std::int64_t{kp} + UP_GR);
                k = kp >> LSGR;
            }
            run += std::uint64_t{fullRuns} << k;
            run += reader.template read<true>(static_cast<std::uint32_t>(k));
            const auto zeros = static_cast<std::uint32_t>(std::min<std::uint64_t>(run, n));
            out = std::fill_n(out, zeros, T{0});
            n -= zeros;

            const auto sign = reader.template read<true>(1);
            const std::uint32_t magnitude = read_GR_code(krp, reader) + 1u;
            if (n > 0) {
                put(out, sign ? 0u - magnitude : magnitude);
                --n;
            }
            kp = clampParameter(std::int64_t{kp} - DN_GR);
            k = kp >> LSGR;
        } else {
            const std::uint32_t sum = read_GR_code(krp, reader);
            const auto first = static_cast<std::uint32_t>(reader.template read<true>(significantBits(sum)));
            const std::uint32_t second = sum - first;
            put(out, static_cast<std::uint32_t>(unmapMagnitude(first)));
            --n;
            if (n > 0) {
                put(out, static_cast<std::uint32_t>(unmapMagnitude(second)));
                --n;
            }
            if (first != 0 && second != 0)
                kp = clampParameter(std::int64_t{kp} - 2 * DQ_GR);
            else if (first == 0 && second == 0)
                kp = clampParameter(std::int64_t{kp} + 2 * UQ_GR);
            k = kp >> LSGR;
        }
    }
}

// ---------------------------------------------------------------------------
// Plane routines. Planes are 4096 signed 16-bit values; quantisation values
// are ten bytes in the order LL3, LH3, HL3, HH3, LH2, HL2, HH2, LH1, HL1, HH1.

namespace reference {
// decode_rlgr3 over a ReadBitStream from bit startBit of the data; returns
// the reader's bit position afterwards.
std::uint64_t rlgr3(const unsigned char* data, std::size_t length, std::uint64_t startBit, std::int16_t* out,
                    std::uint32_t count);
std::uint64_t rlgr3Bytes(const unsigned char* data, std::size_t length, std::uint64_t startBit, unsigned char* out,
                         std::uint32_t count);

void dequant(std::int16_t* plane, const unsigned char* quant);
void quant(std::int16_t* plane, const unsigned char* quant);
void undiff(std::int16_t* plane);
void diff(std::int16_t* plane);
void delta(std::int16_t* plane, const std::int16_t* reference);

void idwt(std::int16_t* coefficients, std::int16_t* samples);
void dwt(std::int16_t* samples, std::int16_t* scratch);

void ycca2rgba(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, const unsigned char* ralpha,
               unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride);
void ycca2bgra(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, const unsigned char* ralpha,
               unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride);
void rgba2ycc(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
              std::int16_t* y, std::int16_t* cb, std::int16_t* cr);
void bgra2ycc(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
              std::int16_t* y, std::int16_t* cb, std::int16_t* cr);
void xxxa2ralpha(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                 unsigned char* ralpha);
}  // namespace reference

// One RLGR3 stream of `count` values starting `startBit` bits into the data,
// with the values and the final bit position of decode_rlgr3; returns the bit
// position after the last bit read. Reads no byte outside the data.
std::uint64_t decode_rlgr3_default(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                   std::int16_t* out, std::uint32_t count);
std::uint64_t decode_rlgr3_default(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                   unsigned char* out, std::uint32_t count);

// Quantisation and LL3 prediction; a decoder runs undiff then dequant, an
// encoder quant then diff.
void dequant_default(std::int16_t* plane, const unsigned char* quant);
void quant_default(std::int16_t* plane, const unsigned char* quant);
void undiff_default(std::int16_t* plane);
void diff_default(std::int16_t* plane);
// plane -= reference, coefficient by coefficient: a progressive correction.
void delta_default(std::int16_t* plane, const std::int16_t* reference);

// Inverse wavelet: the coefficients are used as working storage, the samples
// land in the second array, whose prior contents are never read.
void idwt_default(std::int16_t* coefficients, std::int16_t* samples);
// In-place inverse: coefficients in, samples out of the same array; scratch
// holds the samples too afterwards.
void idwt_default_copy(std::int16_t* plane, std::int16_t* scratch);
// Forward wavelet in place; scratch is working storage.
void dwt_default(std::int16_t* samples, std::int16_t* scratch);

// Colour conversion. Stride counts bytes; bgra is QImage's ARGB32 in memory.
void ycca2rgba_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                       const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width, std::uint16_t height,
                       std::uint16_t stride);
void ycca2bgra_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr,
                       const unsigned char* ralpha, unsigned char* pixels, std::uint16_t width, std::uint16_t height,
                       std::uint16_t stride);
// Opaque variants, for at most 4096 pixels.
void ycc2rgba_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, unsigned char* pixels,
                      std::uint16_t width, std::uint16_t height, std::uint16_t stride);
void ycc2bgra_default(const std::int16_t* y, const std::int16_t* cb, const std::int16_t* cr, unsigned char* pixels,
                      std::uint16_t width, std::uint16_t height, std::uint16_t stride);
void rgba2ycc_default(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                      std::int16_t* y, std::int16_t* cb, std::int16_t* cr);
void bgra2ycc_default(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                      std::int16_t* y, std::int16_t* cb, std::int16_t* cr);
void xxxa2ralpha_default(const unsigned char* pixels, std::uint16_t width, std::uint16_t height, std::uint16_t stride,
                         unsigned char* ralpha);

// ---------------------------------------------------------------------------
// Progressive tile cache

// Every tile inside one 64x64 cell of a surface shares the cell's key.
constexpr unsigned int tileKey(std::uint16_t x, std::uint16_t y)
{
    return (static_cast<unsigned int>(y & 0xFFC0u) << 16) | (x & 0xFFC0u);
}

template <class T>
struct TileCacheSurface {
    std::map<unsigned int, T> tiles;
};

}  // namespace Codecs
