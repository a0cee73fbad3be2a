/*
 * Turns a sequence of 16-bit values into one RLGR3 bit stream. encodeRlgr3 picks its mode by k:
 * above zero it codes a run of zeros together with the value that ends it, at zero it codes the
 * values in pairs. Both modes send their magnitudes through codeGR. The state in kp and krp adapts
 * to the values already coded, so an update has to come at the same point as in the decoder, or
 * the rest of the stream is misread.
 */
#include "tests/support/rfx7_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace TestSupport {

void BitWriter::put(bool bit)
{
    if (bits % 8 == 0)
        data.push_back(0);
    if (bit)
        data.back() = static_cast<char>(static_cast<unsigned char>(data.back()) | (0x80u >> (bits % 8)));
    ++bits;
}

void BitWriter::write(std::uint32_t value, unsigned count)
{
    for (unsigned i = count; i > 0; --i)
        put(((value >> (i - 1)) & 1u) != 0);
}

void BitWriter::writeRepeated(bool bit, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i)
        put(bit);
}

void BitWriter::append(const BitWriter& other)
{
    for (std::uint64_t i = 0; i < other.bits; ++i)
        put((static_cast<unsigned char>(other.data[i / 8]) & (0x80u >> (i % 8))) != 0);
}

void BitWriter::padTo(std::uint64_t bitCount)
{
    while (bits < bitCount)
        put(false);
}

namespace {

constexpr int LSGR = 3;
constexpr int KPMAX = 80;
constexpr int UP_GR = 4;
constexpr int DN_GR = 6;
constexpr int UQ_GR = 3;
constexpr int DQ_GR = 3;

void updateParameter(int& parameter, int change, int& derived)
{
    parameter = std::clamp(parameter + change, 0, KPMAX);
    derived = parameter >> LSGR;
}

// Golomb-Rice code of val with parameter krp, adapting krp.
void codeGR(BitWriter& out, int& krp, std::uint32_t val)
{
    // The low 3 bits of krp act as a fraction, so kr changes slowly. With krp 8, kr is 1 and val 5
    // goes out as 110 for the quotient 2, then 1 for the remainder, and krp becomes 10. A quotient
    // of 1 leaves krp alone.
    int kr = krp >> LSGR;
    const std::uint32_t quotient = val >> kr;
    out.writeRepeated(true, quotient);
    out.write(0, 1);
    if (kr > 0)
        out.write(val & ((1u << kr) - 1u), static_cast<unsigned>(kr));
    if (quotient == 0)
        updateParameter(krp, -2, kr);
    else if (quotient > 1)
        updateParameter(krp, static_cast<int>(std::min<std::uint32_t>(quotient, KPMAX)), kr);
}

// Folds the sign into the lowest bit: 3 becomes 6, -3 becomes 5, and 0 stays 0.
std::uint32_t twoMagnitudeSign(std::int32_t value)
{
    return value < 0 ? static_cast<std::uint32_t>(-2 * value - 1) : static_cast<std::uint32_t>(2 * value);
}

unsigned minBits(std::uint32_t value)
{
    unsigned bits = 0;
    for (; value != 0; value >>= 1)
        ++bits;
    return bits;
}

}  // namespace

BitWriter encodeRlgr3(const std::int16_t* values, std::size_t count)
{
    BitWriter out;
    int k = 1;
    int kp = 1 << LSGR;
    int krp = 1 << LSGR;
    std::size_t next = 0;
    while (next < count) {
        if (k > 0) {
            std::size_t zeros = 0;
            while (next < count && values[next] == 0) {
                ++zeros;
                ++next;
            }
            std::size_t runMax = std::size_t{1} << k;
            // From kp = 8, five zeros and a value give 0 (3 left, kp 12), 0 (1 left, kp 16, so k
            // is 2), then a closing 1 and the remainder as 01.
            while (zeros >= runMax) {
                out.write(0, 1);
                zeros -= runMax;
                updateParameter(kp, UP_GR, k);
                runMax = std::size_t{1} << k;
            }
            out.write(1, 1);
            out.write(static_cast<std::uint32_t>(zeros), static_cast<unsigned>(k));
            // At the end of the input the decoder still reads a sign and a code.
            const std::int32_t input = next < count ? values[next++] : 0;
            const std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(input));
            out.write(input < 0 ? 1 : 0, 1);
            // The value that ends a run inside the input is not zero, so its magnitude is sent
            // less one.
            codeGR(out, krp, magnitude > 0 ? magnitude - 1 : 0);
            updateParameter(kp, -DN_GR, k);
        } else {
            const std::uint32_t first = twoMagnitudeSign(values[next++]);
            // An odd count ends with a pair whose second value the decoder drops.
            const std::uint32_t second = next < count ? twoMagnitudeSign(values[next++]) : 0;
            const std::uint32_t sum = first + second;
            codeGR(out, krp, sum);
            // The decoder already has the sum, so first is enough to recover both. Values 1 and -1
            // fold to 2 and 1, the sum 3 needs two bits, and first goes out as 10. A zero sum
            // writes nothing here.
            out.write(first, minBits(sum));
            if (first != 0 && second != 0)
                updateParameter(kp, -2 * DQ_GR, k);
            else if (first == 0 && second == 0)
                updateParameter(kp, 2 * UQ_GR, k);
        }
    }
    return out;
}

}  // namespace TestSupport
