#pragma once

// The fast RLGR3 decoder: the reference's exact values and bit positions,
// read through a 64-bit window with count-leading-zeros instead of bit by bit.
//
// Everything here lives in an unnamed namespace: each instruction-set source
// file (rfx7_sse2.cpp, rfx7_avx2.cpp) compiles its own copy with its own
// instruction set, and no copy can stand in for another at link time. For the
// same reason nothing here calls a standard-library template.
//
// The window holds the next bits most significant first; `count` of them are
// loaded. The bits below those are either 0 or the very bits that will be
// loaded there next, so a refill may OR whole words over them. A refill loads
// 8 bytes at once only while 8 bytes remain, and single bytes after that: no
// load ever touches a byte at or past the end of the data.
//
// Every step first tries to find all its bits among the loaded ones; only a
// step that does not fit (a very long run or quotient, or the end of the data)
// takes the exact general path, which mirrors the reference reader's rules:
// a read near the end yields the bits that are left, right-aligned, and once
// nothing is left every read yields 0 and consumes nothing. What the steps
// after the last bit write is known in advance, and is written as a fill.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__LZCNT__)
#include <immintrin.h>
#endif

namespace Codecs {
namespace {

// The decoder's whole state must stay in registers, which needs every step
// inlined into the decoding loop.
#define VARNO_RLGR3_INLINE inline __attribute__((always_inline))

// With LZCNT a count of leading zeros is one instruction that is defined
// for 0 as well; without it the 0 case is folded in without a branch.
VARNO_RLGR3_INLINE std::uint32_t leadingZeros64(std::uint64_t v)
{
#if defined(__LZCNT__)
    return static_cast<std::uint32_t>(_lzcnt_u64(v));
#else
    return v == 0 ? 64u : static_cast<std::uint32_t>(__builtin_clzll(v));
#endif
}

VARNO_RLGR3_INLINE std::uint32_t significantBits32(std::uint32_t v)
{
#if defined(__LZCNT__)
    return 32u - _lzcnt_u32(v);
#else
    return (v != 0) * (32u - static_cast<std::uint32_t>(__builtin_clz(v | 1u)));
#endif
}

// The change of krp after a quotient q: down by 2 for 0, none for 1, up by
// q beyond (q is at most 80 here).
VARNO_RLGR3_INLINE std::int32_t golombRiceChange(std::uint32_t q)
{
    const auto up = static_cast<std::int32_t>(q);
    return q < 2 ? 2 * up - 2 : up;
}

VARNO_RLGR3_INLINE std::uint64_t loadBigEndian64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

VARNO_RLGR3_INLINE std::uint32_t clampParameter(std::int32_t parameter)
{
    parameter = parameter < 0 ? 0 : parameter;
    return static_cast<std::uint32_t>(parameter > 80 ? 80 : parameter);
}

class BitWindow {
public:
    // Longer data is read as its first MaxBytes bytes, like the reference.
    static constexpr std::size_t MaxBytes = (std::size_t{1} << 29) - 1;

    BitWindow(const unsigned char* data, std::size_t length, std::uint64_t startBit)
        : begin(data), end(data + (length < MaxBytes ? length : MaxBytes)), p(data)
    {
        const auto totalBits = 8 * static_cast<std::uint64_t>(end - begin);
        if (startBit >= totalBits) {
            p = end;
            return;
        }
        p = begin + startBit / 8;
        refill();
        consume(static_cast<std::uint32_t>(startBit % 8));
    }

    // Bits consumed, counted from the first bit of the data.
    std::uint64_t position() const { return 8 * static_cast<std::uint64_t>(p - begin) - count; }

    VARNO_RLGR3_INLINE bool canLoadWord() const { return end - p >= 8; }

    // A refill while canLoadWord(): afterwards 56 to 63 bits are loaded.
    VARNO_RLGR3_INLINE void refillWord()
    {
        window |= loadBigEndian64(p) >> count;
        p += (count ^ 63) >> 3;  // 63 - count
        count |= 56;
    }

    // count is at most 63 whenever a word can be loaded: 64 needs the
    // byte-wise refill, which only happens with fewer than 8 bytes left.
    VARNO_RLGR3_INLINE void refill()
    {
        if (canLoadWord())
            refillWord();
        else
            refillTail();
    }

    // n is 0 to 63 and at most count.
    VARNO_RLGR3_INLINE void consume(std::uint32_t n)
    {
        window <<= n;
        count -= n;
    }

    // The next n bits (0 to 32), which must be loaded.
    VARNO_RLGR3_INLINE std::uint32_t take(std::uint32_t n)
    {
        const auto v = static_cast<std::uint32_t>((window >> 1) >> (63 - n));
        consume(n);
        return v;
    }

    // The next min(n, bits left) bits, n from 0 to 32.
    VARNO_RLGR3_INLINE std::uint32_t read(std::uint32_t n)
    {
        if (count < n) {
            refill();
            if (count < n)
                n = count;  // only at the end of the data: count is every bit left
        }
        return take(n);
    }

    // Zero bits from here on; the one bit that ends them is consumed too.
    VARNO_RLGR3_INLINE std::uint32_t zerosAndTheirEnd()
    {
        const std::uint32_t zeros = leadingZeros64(window);
        if (zeros < count) {
            consumeUpTo64(zeros + 1);
            return zeros;
        }
        return equalBitsAndTheirEnd(0);
    }

    // One bits from here on; the zero bit that ends them is consumed too.
    VARNO_RLGR3_INLINE std::uint32_t onesAndTheirEnd() { return equalBitsAndTheirEnd(~std::uint64_t{0}); }

    // A Golomb-Rice code with parameter krp, adapting krp.
    VARNO_RLGR3_INLINE std::uint32_t golombRice(std::uint32_t& krp)
    {
        const std::uint32_t kr = krp >> 3;
        std::uint32_t q = leadingZeros64(~window);
        std::uint32_t length = q + 1 + kr;
        if (length > count) {
            refill();
            q = leadingZeros64(~window);
            length = q + 1 + kr;
        }
        std::uint32_t value;
        if (length <= count && length < 64) {
            value = (q << kr) | static_cast<std::uint32_t>(((window << (q + 1)) >> 1) >> (63 - kr));
            consume(length);
        } else {
            q = onesAndTheirEnd();
            value = (q << kr) | read(kr);
        }
        krp = clampParameter(static_cast<std::int32_t>(krp) + golombRiceChange(q < 80 ? q : 80));
        return value;
    }

private:
    VARNO_RLGR3_INLINE void refillTail()
    {
        while (count <= 56 && p < end) {
            window |= static_cast<std::uint64_t>(*p) << (56 - count);
            ++p;
            count += 8;
        }
    }

    // n is 1 to 64.
    VARNO_RLGR3_INLINE void consumeUpTo64(std::uint32_t n)
    {
        window = (window << (n - 1)) << 1;
        count -= n;
    }

    // Bits equal to the top bit of `flip` (all zeros or all ones), then the
    // bit that differs, if any bit is left.
    VARNO_RLGR3_INLINE std::uint32_t equalBitsAndTheirEnd(std::uint64_t flip)
    {
        std::uint32_t equal = 0;
        for (;;) {
            refill();
            if (count == 0)
                return equal;  // the data ended first
            const std::uint32_t same = leadingZeros64(window ^ flip);
            if (same < count) {
                consumeUpTo64(same + 1);
                return equal + same;
            }
            equal += count;
            consumeUpTo64(count);
        }
    }

    const unsigned char* begin;
    const unsigned char* end;
    const unsigned char* p;

public:
    // The loaded bits, for steps that take several fields at once.
    std::uint64_t window = 0;
    std::uint32_t count = 0;
};

// A Golomb-Rice magnitude of the pair mode as a signed value modulo 2^16:
// 0, 1, 2, 3, 4 stand for 0, -1, 1, -2, 2.
VARNO_RLGR3_INLINE std::uint32_t pairValue(std::uint32_t v)
{
    const std::uint32_t t = v & 0xFFFFu;
    return (t >> 1) ^ (0u - (t & 1u));
}

// Stores the low 16 (int16_t) or 8 (unsigned char) bits of a value.
template <class T>
VARNO_RLGR3_INLINE void storeValue(T* out, std::uint32_t value)
{
    *out = static_cast<T>(static_cast<std::uint16_t>(value));
}

// What a count of full runs does in run-length mode, for every kp from 0 to
// 80 and up to 20 full runs (enough to take any kp to 80): the zeros they
// stand for and the kp after them. Packed as zeros << 8 | kp.
struct FullRuns {
    static constexpr std::uint32_t MaxRuns = 20;
    std::uint32_t entry[81][MaxRuns + 1];

    constexpr FullRuns() : entry()
    {
        for (std::uint32_t kp0 = 0; kp0 <= 80; ++kp0) {
            std::uint32_t kp = kp0;
            std::uint32_t zeros = 0;
            for (std::uint32_t runs = 0; runs <= MaxRuns; ++runs) {
                entry[kp0][runs] = zeros << 8 | kp;
                zeros += 1u << (kp >> 3);
                kp = kp + 4 > 80 ? 80 : kp + 4;
            }
        }
    }
};
constexpr FullRuns fullRuns{};

// The decoder's adaptive state between steps.
template <class T>
struct Rlgr3State {
    T* out;  // the next value to write; the values are zeroed beforehand
    T* last;
    std::uint32_t kp;
    std::uint32_t krp;
};

// The end of a run-length step through the exact reader: the sign and the
// magnitude after a run of `run` zeros, with kp already raised by the runs.
template <class T>
VARNO_RLGR3_INLINE void exactRunValue(BitWindow& bits, Rlgr3State<T>& state, std::uint64_t run)
{
    const auto room = static_cast<std::uint64_t>(state.last - state.out);
    state.out += run < room ? run : room;
    const std::uint32_t sign = bits.read(1);
    const std::uint32_t magnitude = bits.golombRice(state.krp) + 1u;
    if (state.out < state.last) {
        storeValue(state.out, (magnitude ^ (0u - sign)) + sign);
        ++state.out;
    }
    state.kp = clampParameter(static_cast<std::int32_t>(state.kp) - 6);
}

// A run-length step through the exact reader once its full runs are read:
// `after` is their FullRuns entry.
template <class T>
VARNO_RLGR3_INLINE void exactRunRest(BitWindow& bits, Rlgr3State<T>& state, std::uint32_t runs, std::uint32_t after)
{
    state.kp = after & 0xFFu;
    // Past MaxRuns kp stays at 80: every further run is 2^10 zeros.
    std::uint64_t run = after >> 8;
    if (runs > FullRuns::MaxRuns)
        run += std::uint64_t{runs - FullRuns::MaxRuns} << 10;
    run += bits.read(state.kp >> 3);
    exactRunValue(bits, state, run);
}

// One step of either mode through the exact reader.
template <class T>
VARNO_RLGR3_INLINE void exactStep(BitWindow& bits, Rlgr3State<T>& state)
{
    bits.refill();
    if (state.kp >= 8) {
        // Run-length mode: full runs in unary, the rest of the run in k
        // bits, then a sign and a magnitude.
        const std::uint32_t runs = bits.zerosAndTheirEnd();
        exactRunRest(bits, state, runs, fullRuns.entry[state.kp][runs < FullRuns::MaxRuns ? runs : FullRuns::MaxRuns]);
    } else {
        // Golomb-Rice mode: two values from the sum of their magnitudes.
        const std::uint32_t sum = bits.golombRice(state.krp);
        const std::uint32_t first = bits.read(significantBits32(sum));
        const std::uint32_t second = sum - first;
        storeValue(state.out, pairValue(first));
        if (state.last - state.out >= 2) {
            storeValue(state.out + 1, pairValue(second));
            state.out += 2;
        } else {
            ++state.out;
        }
        // Both non-zero: down by 6; both zero: up by 6; else unchanged.
        const auto nonZero = static_cast<std::int32_t>(first != 0) + static_cast<std::int32_t>(second != 0);
        state.kp = clampParameter(static_cast<std::int32_t>(state.kp) + 6 - 6 * nonZero);
    }
}

// Stores the values of a pair of mapped magnitudes (pairValue of each), both
// 16-bit halves of one word at once.
template <class T>
VARNO_RLGR3_INLINE void storePair(T* out, std::uint32_t first, std::uint32_t second)
{
    const std::uint32_t both = (first & 0xFFFFu) | (second << 16);
    const std::uint32_t values = ((both >> 1) & 0x7FFF7FFFu) ^ ((both & 0x00010001u) * 0xFFFFu);
    if constexpr (sizeof(T) == 2) {
        std::memcpy(out, &values, sizeof values);
    } else {
        out[0] = static_cast<T>(values);
        out[1] = static_cast<T>(values >> 16);
    }
}

// kp after a pair in Golomb-Rice mode, where kp is below 8, by the number
// of non-zero magnitudes: up by 6, unchanged, down by 6 to no less than 0.
constexpr unsigned char kpAfterPair[8][3] = {{6, 0, 0},  {7, 1, 0},  {8, 2, 0},  {9, 3, 0},
                                             {10, 4, 0}, {11, 5, 0}, {12, 6, 0}, {13, 7, 1}};

// Once every bit is read, a step reads nothing, so the values that follow
// depend on kp alone: a run-length step (kp of 8 or more) writes the value 1
// and lowers kp by 6, a pair step writes 0, 0 and raises kp by 6. From any
// kp that settles, within 13 run-length steps and at most two pairs, into
// steps that repeat the values 0, 0, 1 for ever. Those are written as whole
// blocks instead of step by step, so that data that ends early (an empty
// tile, a cut one) costs a fill rather than a step for every value it lacks.
template <class T>
struct EndCycle {
    static constexpr std::size_t Values = 48;  // whole cycles, whole 16-byte vectors
    T values[Values];

    constexpr EndCycle() : values()
    {
        for (std::size_t i = 2; i < Values; i += 3)
            values[i] = 1;
    }
};
template <class T>
constexpr EndCycle<T> endCycle{};

// The rest of the values once the data is read to its end; the values are
// zeroed beforehand.
template <class T>
VARNO_RLGR3_INLINE void fillAfterTheEnd(Rlgr3State<T>& state)
{
    std::uint32_t kp = state.kp;
    // Up to where the cycle starts: a pair step with kp from 2 to 7 leads
    // to a run-length step that brings kp back.
    while (state.out < state.last && (kp >= 8 || kp < 2)) {
        if (kp >= 8) {
            storeValue(state.out, 1u);
            ++state.out;
            kp -= 6;
        } else {
            state.out += state.last - state.out >= 2 ? 2 : 1;
            kp += 6;
        }
    }
    auto left = static_cast<std::size_t>(state.last - state.out);
    for (; left >= EndCycle<T>::Values; left -= EndCycle<T>::Values) {
        std::memcpy(state.out, endCycle<T>.values, sizeof endCycle<T>.values);
        state.out += EndCycle<T>::Values;
    }
    std::memcpy(state.out, endCycle<T>.values, sizeof(T) * left);
    state.out += left;
}

// The decoder's own copies count no steps.
struct UncountedSteps {
    VARNO_RLGR3_INLINE void operator()() const {}
};

// Writes exactly n values and returns the bit position after the last bit
// read, counted from the start of the data.
//
// While 8 bytes can be loaded at once, each step checks once that the bits
// it needs are loaded and then takes them without further checks; a step
// that needs more (a very long run or quotient), and every step at the end
// of the values or of the data, goes through the exact reader's rules, until
// no bit is left and the rest is a fill.
//
// `step` is called once for every step of the decoding loop, the fill after
// the end counting as one: a test can hold the work to the data with it.
template <class T, class Step>
VARNO_RLGR3_INLINE std::uint64_t decodeRlgr3Steps(const unsigned char* data, std::size_t length, std::uint64_t startBit,
                                                  T* out, std::uint32_t n, Step step)
{
    // Zeroed first, a run of zeros costs no more than moving the pointer.
    if (n > 0)
        std::memset(out, 0, sizeof(T) * n);
    Rlgr3State<T> state{out, out + n, 8, 8};
    BitWindow bits(data, length, startBit);
    // Two values of room: a pair is stored without a check.
    T* const lastPair = n >= 2 ? state.last - 1 : state.out;
    while (state.out < lastPair && bits.canLoadWord()) {
        step();
        bits.refillWord();
        const std::uint64_t w = bits.window;
        const std::uint32_t kr = state.krp >> 3;
        if (state.kp >= 8) {
            const std::uint32_t runs = leadingZeros64(w);
            if (runs > 32) {
                exactStep(bits, state);
                continue;
            }
            const std::uint32_t after = fullRuns.entry[state.kp][runs < FullRuns::MaxRuns ? runs : FullRuns::MaxRuns];
            bits.consume(runs + 1);
            if (!bits.canLoadWord()) {
                // Finish the step exactly, from just after the full runs.
                exactRunRest(bits, state, runs, after);
                continue;
            }
            // The rest of the step: at most 10 + 1 + 34 + 1 + 10 = 56 bits,
            // and at least 56 are loaded after this.
            bits.refillWord();
            const std::uint64_t rest = bits.window;
            const std::uint32_t kp = after & 0xFFu;
            const std::uint32_t k = kp >> 3;  // at least 1 here
            std::uint64_t run = (after >> 8) + (rest >> (64 - k));
            if (runs > FullRuns::MaxRuns)
                run += std::uint64_t{runs - FullRuns::MaxRuns} << 10;
            const std::uint32_t sign = static_cast<std::uint32_t>((rest << k) >> 63);
            const std::uint64_t code = rest << (k + 1);
            const std::uint32_t q = leadingZeros64(~code);
            if (q > 34) {
                bits.consume(k);
                state.kp = kp;
                exactRunValue(bits, state, run);
                continue;
            }
            // After the q ones, a 0 and then the kr bits of the remainder.
            const std::uint32_t magnitude = ((q << kr) | static_cast<std::uint32_t>((code << q) >> (63 - kr))) + 1u;
            bits.consume(k + 1 + q + 1 + kr);
            state.krp = clampParameter(static_cast<std::int32_t>(state.krp) + golombRiceChange(q));
            const auto room = static_cast<std::uint64_t>(state.last - state.out);
            state.out += run < room ? run : room;
            if (state.out < state.last) {
                storeValue(state.out, (magnitude ^ (0u - sign)) + sign);
                ++state.out;
            }
            state.kp = kp - 6;  // kp is at least 8
        } else {
            const std::uint32_t q = leadingZeros64(~w);
            // With q at most 30 the sum stays below 2^15: the step takes at
            // most 30 + 1 + 10 + 15 = 56 bits, which are loaded.
            if (q > 30) {
                exactStep(bits, state);
                continue;
            }
            const std::uint32_t codeLength = q + 1 + kr;
            const std::uint32_t sum = (q << kr) | static_cast<std::uint32_t>((w << q) >> (63 - kr));
            const std::uint32_t b = significantBits32(sum);
            const std::uint32_t first = static_cast<std::uint32_t>(((w << codeLength) >> (63 - b)) >> 1);
            const std::uint32_t second = sum - first;
            bits.consume(codeLength + b);
            state.krp = clampParameter(static_cast<std::int32_t>(state.krp) + golombRiceChange(q));
            storePair(state.out, first, second);
            state.out += 2;
            state.kp = kpAfterPair[state.kp][(first != 0) + (second != 0)];
        }
    }
    while (state.out < state.last) {
        step();
        bits.refill();
        if (bits.count == 0) {
            fillAfterTheEnd(state);
            break;
        }
        exactStep(bits, state);
    }
    return bits.position();
}

template <class T>
std::uint64_t decodeRlgr3Fast(const unsigned char* data, std::size_t length, std::uint64_t startBit, T* out,
                              std::uint32_t n)
{
    return decodeRlgr3Steps(data, length, startBit, out, n, UncountedSteps{});
}

#undef VARNO_RLGR3_INLINE

}  // namespace
}  // namespace Codecs
