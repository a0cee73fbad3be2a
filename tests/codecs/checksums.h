#pragma once

// Pseudo-random inputs and output checksums for comparing the codec with
// independent models of its stages: the models compute the same checksums
// over the same inputs, so a long golden vector fits in one number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace CodecChecksums {

// The classic ANSI C linear congruential generator; take the high half.
struct Lcg {
    std::uint32_t state;

    std::uint32_t next()
    {
        state = state * 1103515245u + 12345u;
        return state;
    }
};

// 4096 samples: the signed high half of successive states, shifted right.
inline std::array<std::int16_t, 4096> plane(Lcg& random, int shift)
{
    std::array<std::int16_t, 4096> values;
    for (auto& v : values) {
        const auto high = static_cast<std::uint16_t>(random.next() >> 16);
        const int signedHigh = high < 0x8000 ? high : high - 0x10000;
        v = static_cast<std::int16_t>(signedHigh >> shift);
    }
    return values;
}

// FNV-1a over each value's bytes, little-endian, as wide as the value type.
template <class Container>
std::uint32_t fnv1a(const Container& values)
{
    using T = std::decay_t<decltype(*std::begin(values))>;
    std::uint32_t hash = 2166136261u;
    for (const T v : values) {
        auto u = static_cast<std::make_unsigned_t<T>>(v);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            hash ^= static_cast<unsigned>(u & 0xFFu);
            hash *= 16777619u;
            u = static_cast<std::make_unsigned_t<T>>(u >> 8);
        }
    }
    return hash;
}

}  // namespace CodecChecksums
